#include "kobject.h"

#include "kobject_hooks.h"
#include "proc.h"

bool kernel_threads_running;

Kobject_typeinfo const Kobject::typeinfo = Kobject_typeinfo::of<Kobject, Kobject_interface>();

void Kobject::initiate_deletion(Reap_list &reap)
{
  Proc::Status const s = Proc::cli_save();
  existence_lock.invalidate();
  reap.append(this);
  Proc::sti_restore(s);
}

// New lockers see "invalid"; a current holder finishes first. Before the
// kernel threads run no lock is held.
void Kobject::destroy(Reap_list &)
{
  existence_lock.invalidate();
  if (kernel_threads_running)
    existence_lock.wait_free();
}

void Reap_list::process()
{
  if (empty())
    return;

  Proc::sti();
  for (Kobject *o = _head; o; o = o->_reap_next)
    o->destroy(*this);

  Kobject_hooks::wait_for_grace_period();

  Proc::cli();
  for (Kobject *o = _head; o;)
    {
      Kobject *n = o->_reap_next;
      if (o->put())
        delete o;
      o = n;
    }
  _head = nullptr;
  _last = &_head;
}
