#include "log.h"

#include <string.h>

#include "qk_log.h"
#include "qk_utcb.h"

namespace Kado {

void log_write(uint32_t log, char const *text, size_t len)
{
  // Output may come in the middle of a request whose words are still needed.
  constexpr size_t Saved = 256;
  char saved[Saved];
  Qk::Utcb *u = Qk::utcb();
  memcpy(saved, u, Saved);
  Qk::log_write(log >> 12, text, len, qk_msgtag_t::QK_TAG_SCHEDULE);
  memcpy(u, saved, Saved);
}

}
