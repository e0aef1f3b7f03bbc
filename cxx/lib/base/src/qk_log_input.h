#pragma once
// The log object beyond writing (qk_log.h): its terminal modes, reading
// the characters typed on the console, and its interrupt pin, which fires
// when typed input arrives while nothing is waiting to be read.

#include <stddef.h>
#include <stdint.h>

#include "qk_caps.h"
#include "qk_icu.h"
#include "qk_ipc.h"

namespace Qk {

enum Log_op : uint32_t { Log_write = 0, Log_read = 1, Log_set_attr = 2, Log_get_attr = 3 };

// The mode bits the kernel acts on (their values are the usual terminal
// flags).
enum : uint32_t
{
  Log_in_nl_to_cr = 0x40,
  Log_in_drop_cr = 0x80,
  Log_in_cr_to_nl = 0x100,
  Log_out_post = 0x4,
  Log_out_cr_to_nl = 0x8,
  Log_out_drop_cr = 0x20,
  Log_local_echo = 0x8,
};

struct Log_attr
{
  uint32_t input;
  uint32_t output;
  uint32_t local;
};

[[nodiscard]] inline int log_get_attr(uint32_t log, Log_attr *attr)
{
  Utcb *u = utcb();
  u->mr[0] = Log_get_attr;
  int r = result(call(log, qk_msgtag_t(Proto_log, 1, 0, 0)));
  if (r >= 0)
    *attr = { u->mr[1], u->mr[2], u->mr[3] };
  return r;
}

[[nodiscard]] inline int log_set_attr(uint32_t log, Log_attr const &attr)
{
  Utcb *u = utcb();
  u->mr[0] = Log_set_attr;
  u->mr[1] = attr.input;
  u->mr[2] = attr.output;
  u->mr[3] = attr.local;
  return result(call(log, qk_msgtag_t(Proto_log, 4, 0, 0)));
}

// Reads at most `max` (up to 248) typed characters into `buf`; *count gets
// their number and *drained whether no further character was waiting.
[[nodiscard]] inline int log_read(uint32_t log, char *buf, size_t max, size_t *count,
                                  bool *drained)
{
  Utcb *u = utcb();
  u->mr[0] = (static_cast<uint32_t>(max) << 16) | Log_read;
  int r = result(call(log, qk_msgtag_t(Proto_log, 1, 0, 0)));
  if (r < 0)
    return r;
  size_t n = u->mr[0] & 0x7fffffff;
  char const *bytes = reinterpret_cast<char const *>(&u->mr[1]);
  for (size_t i = 0; i < n && i < max; ++i)
    buf[i] = bytes[i];
  *count = n;
  *drained = u->mr[0] & 0x80000000;
  return r;
}

// Attaches the IRQ object in `irq` to the log object's one pin.
[[nodiscard]] inline int log_bind_irq(uint32_t log, uint32_t irq)
{ return icu_bind(log, 0, irq); }

} // namespace Qk
