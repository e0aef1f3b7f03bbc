#pragma once
// The sender part of a thread or an IRQ: what a receiver's sender list
// holds while the sender waits for the receiver to take its message.

#include "prio_list.h"
#include "types.h"

class Thread;
namespace Qk { struct Utcb; }

class Sender : public Prio_list_elem
{
public:
  // Answers of abort_send.
  enum Abort_result : unsigned
  {
    Abort_not_queued = 0, // in no list: the receiver took the message before
    Abort_removed = 1,    // taken out of the receiver's list
    Abort_being_taken = 2 // the receiver is just taking this message
  };

  // The receiver takes the message (open_wait: it gives a reply capability).
  virtual void ipc_send_msg(Thread *receiver, bool open_wait) = 0;
  // The receiver went away while the sender waited for it.
  virtual void ipc_receiver_aborted() = 0;
  // Applies n label rules of four words each {test mask, test value,
  // delete mask, add bits} to the sender's label.
  virtual void modify_label(Mword const *rules, int n) = 0;

  // Queues the sender in a receiver's list at prio (below 256); the
  // sender waits for that list from now on.
  void sender_enqueue(Prio_list *list, unsigned prio);
  // Leaves the list it is in, if any, and waits for no receiver.
  void sender_dequeue(Prio_list *list);
  // The sender's priority changed while queued.
  void sender_update_prio(Prio_list *list, unsigned prio);

  [[nodiscard]] bool in_sender_list() const { return in_list(); }
  [[nodiscard]] Prio_list *wait_queue() const { return _wait_queue; }
  void set_wait_queue(Prio_list *q) { _wait_queue = q; }

  // A sender whose wait ended by timeout or cancel leaves its receiver's
  // list; run on the receiver's CPU with interrupts disabled.
  // being_taken: the receiver is in a receive of this sender's message.
  [[nodiscard]] Abort_result abort_send(Prio_list *list, bool being_taken);

  // The first part of a thread sender's aborted notification: it waits no
  // more and its send is cancelled (error word 6 in its UTCB).
  void receiver_aborted(Qk::Utcb *utcb);

  // The label after the first of the n rules whose test matches it.
  [[nodiscard]] static Mword modified_label(Mword label, Mword const *rules, int n);

  // The receiver dies: every queued sender leaves the list, highest
  // priority first, and is notified; window runs after each (an interrupt
  // window, so a long list does not block interrupts).
  static void abort_senders(Prio_list *list, void (*window)());

  // The sender as an element of a sender list.
  [[nodiscard]] static Sender *of(Prio_list_elem *e) { return static_cast<Sender *>(e); }

protected:
  Sender() = default;
  ~Sender() = default;

private:
  Prio_list *_wait_queue = nullptr;
};
