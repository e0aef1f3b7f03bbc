/*
 * Lets IRQ objects run against a fake thread: deliver_irq either takes the message at once or
 * queues the sender, and receive later takes the first one queued.
 */
#include "irq_object_fakes.h"

#include <new>

#include "irq_chip_soft.h"

Kobject_typeinfo const Fake_irq_thread::typeinfo =
  Kobject_typeinfo::of<Fake_irq_thread, Kobject>();

void Irq_object_fakes::ensure_sw_chip()
{
  // A stateless object: building it twice is harmless.
  new (Irq_chip_soft::sw_chip()) Irq_chip_soft();
}

namespace {

Irq_thread *(*saved_lookup)(Kobject_iface *);

Irq_thread *fake_thread_of(Kobject_iface *o)
{
  return kobject_cast<Fake_irq_thread>(o);
}

} // namespace

void Irq_object_fakes::install_thread_lookup()
{
  // The one saved hook is overwritten here, so each install needs its restore before the next
  // install.
  saved_lookup = Irq_thread::of_kobject;
  Irq_thread::of_kobject = fake_thread_of;
}

void Irq_object_fakes::restore_thread_lookup()
{
  Irq_thread::of_kobject = saved_lookup;
}

void Fake_irq_thread::deliver_irq(Irq_sender *irq)
{
  ++deliveries;
  if (waiting)
    {
      // One wait takes one message; the next IRQ queues unless waiting is set again.
      waiting = false;
      irq->ipc_send_msg(nullptr, false);
      return;
    }
  irq->sender_enqueue(&senders, 0);
}

bool Fake_irq_thread::remove_irq(Irq_sender *irq)
{
  if (on_remove)
    on_remove();
  // Checked after on_remove, which may itself have taken the IRQ off the list.
  if (!irq->in_sender_list())
    return false;
  irq->sender_dequeue(&senders);
  return true;
}

bool Fake_irq_thread::receive()
{
  Prio_list_elem *const e = senders.first();
  if (!e)
    return false;
  Sender *const s = Sender::of(e);
  s->sender_dequeue(&senders);
  s->ipc_send_msg(nullptr, false);
  return true;
}
