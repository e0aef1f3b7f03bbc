/*
 * Counts grace periods and receives in a shared state; only the arguments of the latest receive
 * are kept, and the wait returns once the observer has run.
 */
#include "kobject_hooks_fake.h"

#include "kobject_hooks.h"

void Kobject_hooks::wait_for_grace_period()
{
  ++Kobject_hooks_fake::state.grace_periods;
  if (Kobject_hooks_fake::state.during_grace_period)
    Kobject_hooks_fake::state.during_grace_period();
}

void Kobject_hooks::receive(Trap_state *f, Qk::Utcb *utcb, bool open_wait)
{
  ++Kobject_hooks_fake::state.receives;
  Kobject_hooks_fake::state.last_receive = {f, utcb, open_wait};
}
