/*
 * Forwards cases and summaries to Utest with the prefix STEST, and prints single lines in the same
 * style.
 */
#include "stest.h"

namespace Stest {

void run(char const *name, void (*test)(Case &))
{
  Utest::run(name, test, "STEST");
}

void summary(char const *program)
{
  Utest::summary(program, "STEST");
}

void say(char const *name, char const *text)
{
  Utest::Text line;
  line << "STEST: " << name << ": " << text;
  Utest::print_line(line);
}

} // namespace Stest
