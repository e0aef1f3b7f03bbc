// The board parts of the exception path: reads of user memory that a
// fault cannot send to a pager, and the caches of the calling CPU.

#include "cpu_cache.h"
#include "mem_op.h"
#include "syscall_context.h"
#include "thread.h"

// An unprivileged load: the user's own rights apply. While mem_op_active
// is set the page-fault path notes a fault on it and skips the load.
bool Thread::read_user_guarded(Address a, unsigned width, Mword *value)
{
  Mword v = 0;
  set_guarded_access_faulted(false);
  set_mem_op_active(true);
  if (width == 1)
    asm volatile("ldrht %0, [%1]" : "+r"(v) : "r"(a) : "memory");
  else
    asm volatile("ldrt %0, [%1]" : "+r"(v) : "r"(a) : "memory");
  set_mem_op_active(false);
  if (guarded_access_faulted())
    return false;
  *value = v;
  return true;
}

// One unprivileged load or store of the datum in v at a. The address of
// label 2 is the recovery point: a fault that stays unresolved resumes
// there with ok still 0. Everything the resumed code needs lives in
// registers that the fault path keeps.
#define USER_ACCESS(insn, v, a, ok)                                   \
  asm volatile("adr %[ok], 2f\n\t"                                    \
               "str %[ok], [%[rp]]\n\t"                               \
               "mov %[ok], #0\n\t"                                    \
               insn " %[val], [%[addr]]\n\t"                          \
               "mov %[ok], #1\n"                                      \
               "2:"                                                   \
               : [ok] "=&r"(ok), [val] "+r"(v)                        \
               : [addr] "r"(a), [rp] "r"(&_user_access_recovery)      \
               : "memory")

bool Thread::access_user(Address addr, unsigned width, Mword *value, bool write)
{
  // Unaligned, it would fault on device memory whatever the pager does.
  if (width > 2 || (addr & ((Address(1) << width) - 1)))
    return false;

  Mword v = *value;
  Mword ok;
  switch (width * 2 + write)
    {
    case 0: USER_ACCESS("ldrbt", v, addr, ok); break;
    case 1: USER_ACCESS("strbt", v, addr, ok); break;
    case 2: USER_ACCESS("ldrht", v, addr, ok); break;
    case 3: USER_ACCESS("strht", v, addr, ok); break;
    case 4: USER_ACCESS("ldrt", v, addr, ok); break;
    default: USER_ACCESS("strt", v, addr, ok); break;
    }
  _user_access_recovery = 0;
  if (!ok)
    return false;
  *value = v;
  return true;
}

#undef USER_ACCESS

void Thread::cache_maint_user(Address start, Address end)
{
  Cpu_cache cache;
  Mem_op::cache_maint(*current_syscall_context(), cache, Mem_op::Op_coherent, start, end);
}
