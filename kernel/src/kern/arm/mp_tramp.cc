/*
 * Passes start parameters to the CPU trampoline and opens its start-up lock.
 */
#include "mp_tramp.h"

#include "proc.h"

extern "C" char _tramp_mp_entry[];
extern "C" Mp_tramp::Params _tramp_mp_init_sctlr;
extern "C" Mword _tramp_mp_startup_lock;

void Mp_tramp::set_params(Params const &p)
{
  _tramp_mp_init_sctlr = p;
}

Address Mp_tramp::entry()
{
  return reinterpret_cast<Address>(_tramp_mp_entry);
}

void Mp_tramp::release_startup_lock()
{
  __atomic_and_fetch(&_tramp_mp_startup_lock, ~Mword(2), __ATOMIC_RELEASE);
  // Completes the store before the event, so a woken waiter sees the bit cleared.
  Proc::dsb();
  Proc::sev();
}
