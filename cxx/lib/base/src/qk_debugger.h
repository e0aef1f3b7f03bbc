#pragma once
// The debugger object: names for kernel objects and entering the debugger.

#include <stdint.h>

#include "qk/kmon.h"
#include "qk_caps.h"
#include "qk_ipc.h"

namespace Qk {

// Gives the object behind the capability in `slot` a name in the debugger.
// A name of 243 characters or more, or one that leaves no room for the
// item, answers -1002 without a call.
[[nodiscard]] inline int set_debugger_name(uint32_t debugger, uint32_t slot, char const *name)
{
  unsigned len = 0;
  while (name[len])
    ++len;
  unsigned const words = 1 + (len + 1 + 3) / 4;
  if (len >= 243 || words + 2 > Utcb_mrs)
    return -QK_EMSGTOOLONG;
  Utcb *u = utcb();
  u->mr[0] = Kmon_protocol::op_word(Kmon_protocol::Group_object, Kmon_protocol::Op_set_name);
  u->mr[words - 1] = 0;
  char *bytes = reinterpret_cast<char *>(&u->mr[1]);
  for (unsigned i = 0; i <= len; ++i)
    bytes[i] = name[i];
  set_map_item(u, words, Qk_fpage::obj(slot, 0, Qk_fpage::RWX));
  return result(call(debugger, qk_msgtag_t(Kmon_protocol::Label, words, 1, 0)));
}

// Enters the kernel debugger, which shows the text (at most 244 bytes).
inline void enter_debugger(uint32_t debugger, char const *text)
{
  unsigned len = 0;
  while (text[len] && len < 244)
    ++len;
  Utcb *u = utcb();
  u->mr[0] = Kmon_protocol::op_word(Kmon_protocol::Group_console, Kmon_protocol::Op_enter);
  u->mr[1] = len;
  char *bytes = reinterpret_cast<char *>(&u->mr[2]);
  for (unsigned i = 0; i < len; ++i)
    bytes[i] = text[i];
  (void)call(debugger, qk_msgtag_t(Kmon_protocol::Label, 2 + (len + 3) / 4, 0, 0));
}

} // namespace Qk
