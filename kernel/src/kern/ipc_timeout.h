#pragma once
// IPC timeouts: the 16-bit timeout word of the system call turned into a
// deadline on the KIP clock, and the timeout object that ends the wait of
// an IPC operation. The object lives in the operation's frame on the
// waiting thread's kernel stack, so its owner is the context whose block
// holds it; it is queued only on the CPU that armed it.

#include "qk/utcb.h"
#include "timeout.h"
#include "types.h"

class Context;

// What a timeout word asks of a wait.
struct Ipc_deadline
{
  enum Kind : Unsigned8
  {
    Forever, // no limit
    No_wait, // give up at once
    At,      // wait until the KIP clock reaches at
  };

  Kind kind;
  Unsigned64 at;

  // Relative timeouts count from now; absolute ones read the deadline from
  // the invoking thread's buffer registers.
  [[nodiscard]] static Ipc_deadline of(Qk::Timeout t, Unsigned64 now, Qk::Utcb const *utcb);

  [[nodiscard]] bool operator==(Ipc_deadline const &) const = default;
};

class Ipc_timeout final : public Timeout
{
public:
  // Dequeues t on cpu, which holds it, by running t->dequeue() there;
  // returns when that is done. Set by the cross-CPU request layer.
  using Remote_dequeue = void (*)(Ipc_timeout *t, unsigned cpu);
  static Remote_dequeue remote_dequeue;

  Ipc_timeout() = default;
  // The owner no longer has an armed timeout; unqueued if still queued.
  ~Ipc_timeout();

  // The waiting context: the one whose block holds the timeout.
  [[nodiscard]] Context *owner() const;

  // Queues the timeout on the current CPU as the owner's armed timeout.
  void arm(Unsigned64 deadline);
  // After its owner moved here: queued again on this CPU with the deadline
  // it had.
  void move_here();
  // Unqueues the timeout (on the CPU whose queue holds it) and clears the
  // owner's armed timeout.
  void dequeue();
  // The same for c's armed timeout, if it has one.
  static void dequeue_armed(Context *c);

  // Wakes the owner with its timeout bit unless it is not in an IPC wait
  // or a sender already transfers to it; true: the owner should preempt.
  bool expired() override;

  [[nodiscard]] unsigned cpu() const { return _cpu; }

private:
  unsigned _cpu = 0;
};
