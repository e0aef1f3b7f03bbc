/*
 * Hands the stored reply capability and its rights out once, leaving none behind.
 */
#include "syscall_context_fake.h"

Kobject_iface *Fake_syscall_context::take_reply_cap(Mword *rights)
{
  Kobject_iface *o = reply_obj;
  *rights = reply_rights;
  reply_obj = nullptr;
  reply_rights = 0;
  return o;
}
