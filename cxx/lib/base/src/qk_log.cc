#include "qk_log.h"

#include "qk/log_proto.h"
#include "qk_caps.h"
#include "qk_ipc.h"

namespace Qk {

namespace {

// MR0 operation, MR1 byte count, the bytes from MR2.
constexpr size_t Log_piece = Log_max_write;
static_assert(2 + Log_piece / 4 <= Utcb_mrs);

}

void log_write(uint32_t log, char const *text, size_t len, uint32_t flags)
{
  Log_msg const m(utcb());
  while (len)
    {
      size_t n = len < Log_piece ? len : Log_piece;
      m.op() = Log_write;
      m.count() = n;
      unsigned char *bytes = m.write_bytes();
      for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(text[i]);
      // Send only: the log answers a write with a receive phase by waiting.
      // A failed send drops the rest: nothing further would get through.
      if (send_result(send(log, qk_msgtag_t(Proto_log, 2 + (n + 3) / 4, 0, flags))) < 0)
        return;
      text += n;
      len -= n;
    }
}

} // namespace Qk
