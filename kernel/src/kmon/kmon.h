#pragma once
// The debugger's entry and command loop: the first CPU to arrive stops
// and parks every other CPU; CPU 0 runs the loop and releases them again.

#include "per_cpu_data.h"
#include "string_buffer.h"
#include "trap_state.h"
#include "types.h"

// Callee-saved registers, stack pointer and return address: where a CPU
// resumes after a trap inside the debugger.
struct Kmon_context
{
  Mword r4_r11[8];
  Mword sp;
  Mword lr;
};

extern "C" {
// 0 when saving; the value given to kmon_resume_context when resumed.
int kmon_save_context(Kmon_context *c) __attribute__((returns_twice));
[[noreturn]] void kmon_resume_context(Kmon_context const *c, int value);
}

class Kmon_percpu
{
public:
  using Call_fn = void (*)(Mword arg, unsigned const *cpu);
  static constexpr unsigned Trap_stack_size = 4096;

  explicit Kmon_percpu(unsigned cpu);

  Unsigned8 in_kmon = 0;
  Mword call_arg = 0;
  Call_fn call_fn = nullptr;
  Unsigned8 call_busy = 0;
  Trap_state *entry_frame = nullptr;
  String_buf<81> entry_text;

  // The kernel trap entry's nesting count and the top of its stack (0:
  // none could be allocated, the current stack is used).
  unsigned trap_nesting = 0;
  Address trap_stack_top = 0;

  // Where this CPU resumes after a trap while it is in the debugger.
  Kmon_context recover;
  bool recover_set = false;

  static Per_cpu<Kmon_percpu> cpus;
};

namespace Kmon {

struct Remote_call
{
  Kmon_percpu::Call_fn fn;
  Mword arg;
};

struct Handler
{
  void (*fn)();
  Handler *next;
};

void init();
Mword enter_kmon(Trap_state *ts, unsigned cpu);
// Runs fn(cpu, arg) on a CPU outside the debugger through the stop IPI.
// Without waiting the call stays posted until that CPU has taken it; a
// next call waits for that.
bool call_on_cpu(unsigned from, unsigned to, void (*fn)(unsigned cpu, Mword arg), Mword arg,
                 bool wait);
// Runs call.fn(call.arg, &cpu) on a parked CPU (directly on the master).
void remote_call(unsigned cpu, Remote_call const &call, bool wait);
[[nodiscard]] Unsigned8 for_each_cpu(bool (*fn)(unsigned cpu), bool all);
[[nodiscard]] bool cpu_online(unsigned n);
[[nodiscard]] bool cpu_in_kmon(unsigned n);
// Runs a command sequence; true when it ended by itself.
[[nodiscard]] bool execute_sequence(char const *text, size_t len);

void add_enter_handler(Handler *h);
void add_leave_handler(Handler *h);

// The calling CPU's number for the trap entry; CPU 0 when unknown.
[[nodiscard]] unsigned trap_cpu();
// Whether the calling CPU is inside the debugger (a trap there recovers).
[[nodiscard]] bool this_cpu_in_kmon();

// Waits until every parked CPU has run the calls posted to it.
void wait_for_remote_calls();
// Whether an entry code is a debug event (break- or watchpoint).
[[nodiscard]] constexpr bool is_debug_event(Mword code)
{ return (code & 0xe8000000) == 0x80000000 && (code & 0x3f) == 0x22; }
// Writes the text of a debug event on cpu; false: do not stop for it.
extern bool (*debug_event_text)(unsigned cpu, String_buffer *text, Trap_state const *ts);

// The entry hook the kernel calls through (null until init).
extern Mword (*nested_trap_handler)(Trap_state *ts, unsigned cpu);
extern bool direct_console;
}
