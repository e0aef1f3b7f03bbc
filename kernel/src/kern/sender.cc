/*
 * Keeps a sender's place in a receiver's priority list in step with its wait-queue pointer, ends
 * waits from either side, and rewrites labels by rule.
 */
#include "sender.h"

#include "qk/utcb.h"

void Sender::sender_enqueue(Prio_list *list, unsigned prio)
{
  assert(prio < 256);
  _wait_queue = list;
  list->enqueue(this, prio);
}

void Sender::sender_dequeue(Prio_list *list)
{
  list->dequeue(this);
  _wait_queue = nullptr;
}

void Sender::sender_update_prio(Prio_list *list, unsigned prio)
{
  assert(prio < 256);
  list->requeue(this, prio);
}

Sender::Abort_result Sender::abort_send(Prio_list *list, bool being_taken)
{
  if (in_sender_list())
    {
      sender_dequeue(list);
      return Abort_removed;
    }
  return being_taken ? Abort_being_taken : Abort_not_queued;
}

void Sender::receiver_aborted(Qk::Utcb *utcb)
{
  assert(wait_queue());
  _wait_queue = nullptr;
  utcb->error = Qk::Ipc_send_canceled;
}

Mword Sender::modified_label(Mword label, Mword const *rules, int n)
{
  // Rule {0xf0, 0x10, 0xff, 0x2} turns label 0x15 into 0x2; later rules are not tried.
  for (int i = 0; i < n; ++i, rules += 4)
    if ((label & rules[0]) == rules[1])
      return (label & ~rules[2]) | rules[3];
  return label;
}

void Sender::abort_senders(Prio_list *list, void (*window)())
{
  while (Prio_list_elem *e = list->first())
    {
      Sender *s = of(e);
      // Not sender_dequeue(): receiver_aborted() asserts that the wait queue is still set and
      // clears it itself.
      list->dequeue(s);
      s->ipc_receiver_aborted();
      window();
    }
}
