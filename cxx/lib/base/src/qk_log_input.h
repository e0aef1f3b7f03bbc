#pragma once
// The log object beyond writing (qk_log.h): its terminal modes, reading
// the characters typed on the console, and its interrupt pin, which fires
// when typed input arrives while nothing is waiting to be read.

#include <stddef.h>
#include <stdint.h>

#include "qk/log_proto.h"
#include "qk_caps.h"
#include "qk_icu.h"
#include "qk_ipc.h"

namespace Qk {

struct Log_attr
{
  uint32_t input;
  uint32_t output;
  uint32_t local;
};

[[nodiscard]] inline int log_get_attr(uint32_t log, Log_attr *attr)
{
  Log_msg const m(utcb());
  m.op() = Log_get_attr;
  int r = result(call(log, qk_msgtag_t(Proto_log, 1, 0, 0)));
  if (r >= 0)
    *attr = { m.input(), m.output(), m.local() };
  return r;
}

[[nodiscard]] inline int log_set_attr(uint32_t log, Log_attr const &attr)
{
  Log_msg const m(utcb());
  m.op() = Log_set_attr;
  m.input() = attr.input;
  m.output() = attr.output;
  m.local() = attr.local;
  return result(call(log, qk_msgtag_t(Proto_log, 4, 0, 0)));
}

// Reads at most `max` (up to 248) typed characters into `buf`; *count gets
// their number and *drained whether no further character was waiting.
[[nodiscard]] inline int log_read(uint32_t log, char *buf, size_t max, size_t *count,
                                  bool *drained)
{
  Log_msg const m(utcb());
  m.op() = log_read_op(static_cast<uint32_t>(max));
  int r = result(call(log, qk_msgtag_t(Proto_log, 1, 0, 0)));
  if (r < 0)
    return r;
  size_t n = m.read_count() & ~Log_read_drained;
  unsigned char const *bytes = m.read_bytes();
  for (size_t i = 0; i < n && i < max; ++i)
    buf[i] = static_cast<char>(bytes[i]);
  *count = n;
  *drained = m.read_count() & Log_read_drained;
  return r;
}

// Attaches the IRQ object in `irq` to the log object's one pin.
[[nodiscard]] inline int log_bind_irq(uint32_t log, uint32_t irq)
{ return icu_bind(log, 0, irq); }

} // namespace Qk
