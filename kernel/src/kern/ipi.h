#pragma once
// Inter-processor interrupts: messages in mailbox 0 of the per-core local
// controller. This kernel sends only Request and Debugger_stop; the other
// two have handlers for a caller that needs them.

#include "per_cpu_data.h"
#include "types.h"

class Ipi
{
public:
  enum Message : unsigned
  {
    Cpu_call = 0,       // run the CPU-call queue
    Request = 1,        // look at the pending list and the requests
    Debugger_stop = 2,  // stop for the debugger
    Tick_work = 3,      // the per-CPU tick work
  };

  static constexpr unsigned None = 0xff;

  // The IPI record of a CPU.
  struct Stat
  {
    Unsigned32 sent = 0;      // by this CPU, counted by the sender
    Unsigned32 received = 0;  // counted by the handlers on this CPU
    Mword core_id = 0;        // MPIDR bits 0-23; bits 0-7 pick the registers
  };

  // Per-CPU set-up, once by each CPU's start path: the core id and the
  // mailbox-0 interrupt of the core.
  static void init_cpu(unsigned cpu);
  // Posts message m from CPU `from` in the mailbox of CPU `to`.
  static void send(Message m, unsigned from, unsigned to);
  // The highest pending message of the calling core, cleared; None when
  // nothing is pending.
  [[nodiscard]] static unsigned fetch();

  [[nodiscard]] static Stat &stat(unsigned cpu) { return _stat.cpu(cpu); }
  static void count_sent(unsigned cpu) { __atomic_fetch_add(&stat(cpu).sent, 1, __ATOMIC_RELAXED); }
  static void count_received(unsigned cpu) { ++stat(cpu).received; }
  static void init_per_cpu() { _stat.init(); }

private:
  static Per_cpu<Stat> _stat;
};
