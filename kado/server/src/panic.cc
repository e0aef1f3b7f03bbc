/*
 * Logs through env(), so init_env() must have run, then exits.
 */
#include "panic.h"

#include <stdlib.h>
#include <string.h>

#include "own_env.h"
#include "log.h"

void panic_exit(char const *text)
{
  Kado::log_write(Kado::env().log, text, strlen(text));
  exit(1);
}
