#include "syscall_context_fake.h"

#include <cstdio>

Kobject_iface *Fake_syscall_context::take_reply_cap(Mword *rights)
{
  Kobject_iface *o = reply_obj;
  *rights = reply_rights;
  reply_obj = nullptr;
  reply_rights = 0;
  return o;
}

bool Fake_syscall_context::access_user(Address addr, unsigned width, Mword *value, bool write)
{
  char buf[64];
  if (write)
    snprintf(buf, sizeof(buf), "w %lx %u %lx", static_cast<unsigned long>(addr), width,
             static_cast<unsigned long>(*value));
  else
    snprintf(buf, sizeof(buf), "r %lx %u", static_cast<unsigned long>(addr), width);
  accesses.emplace_back(buf);
  if (!access_resolves)
    return false;
  if (!write)
    *value = user_datum;
  return true;
}
