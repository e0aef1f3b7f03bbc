/*
 * Stops the CPUs on a trap, runs the debugger's commands on CPU 0 and lets the others go again.
 * enter_kmon() is the trap handler behind it: a CPU marks itself in_kmon, then CPU 0 collects the
 * others with stop requests, while another CPU calls CPU 0 in and parks. Leaving reverses this,
 * with CPU 0 waiting until the parked CPUs have cleared their marks. remote_call() runs code on a
 * parked CPU through its own per-CPU record; call_on_cpu() reaches an online CPU through one
 * shared record and a stop request.
 */
#include "kmon.h"

#include "console_lock.h"
#include "cpu.h"
#include "delay.h"
#include "init_prio.h"
#include "ipi.h"
#include "kernel_console.h"
#include "kernel_exit.h"
#include "kmem_alloc.h"
#include "kmon_arch.h"
#include "kmon_format.h"
#include "kmon_input.h"
#include "kmon_screen.h"
#include "kmon_term.h"
#include "kstdio.h"
#include "kstring.h"
#include "proc.h"
#include "push_console.h"
#include "timer.h"
#include "trap_error.h"
#include "vector_page.h"

DEFINE_PER_CPU Per_cpu<Kmon_percpu> Kmon_percpu::cpus;

Mword (*Kmon::nested_trap_handler)(Trap_state *ts, unsigned cpu);
bool (*Kmon::debug_event_text)(unsigned cpu, String_buffer *text, Trap_state const *ts);
bool Kmon::direct_console = true;

namespace {

constexpr Mword Entry_stop = Trap_error::Kmon_stop;
constexpr unsigned Max_cpus = Per_cpu_data::Max_cpus;
constexpr unsigned Stop_polls = 1000;

// A call posted without waiting stays set until its CPU has taken it;
// that CPU then frees the record for the next call.
struct Ipi_call
{
  // Non-null marks a posted call. The CPU that takes it swaps in null, so the call runs once.
  void (*fn)(unsigned cpu, Mword arg);
  Mword arg;
  unsigned cpu;
  Mword done;
  Unsigned8 lock;
  Unsigned8 detached;
};

struct Kmon_state
{
  unsigned master_cpu;
  unsigned cpus_in_kmon;
  // Parked CPUs stay in park() while this is set.
  Unsigned8 hold_others;
  // Set while CPU 0 waits for the parked CPUs to go; those leaving and those arriving both wait
  // for it to clear.
  Unsigned8 releasing;
  // Tells a current stop request from one that arrives after the debugger was left.
  Unsigned8 active;
  Kmon::Handler *enter_handlers;
  Kmon::Handler *leave_handlers;
  Ipi_call ipi_call;
  // Frame of a trap inside the debugger, kept here because the stack that holds the original is
  // abandoned on resuming.
  Trap_state trap_frame_copy;
};

Kmon_state state;

// The acquire pairs with the release in store(): whoever sees a flag also sees the fields written
// before it.
template<typename T> T load(T const &v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
template<typename T> void store(T &v, T x) { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }

Kmon_percpu &kcpu(unsigned cpu) { return Kmon_percpu::cpus.cpu(cpu); }

void register_kmon_percpu()
{
  Kmon_percpu::cpus.init();
}
PER_CPU_REGISTRATION(register_kmon_percpu);

// The kernel console as the debugger's terminal.
class Kconsole_term final : public Kmon_term
{
public:
  int getchar() override { return Kconsole::get().getchar(false); }
  void write(char const *s, size_t len) override { ::putnstr(s, len); }
  void poll_input() override { Kconsole::get().poll_input(); }
};
Kconsole_term kconsole_term;

void delay_tick()
{
  Delay::delay(1);
}

// Asks the online CPUs other than 0 to stop and polls until they are in, at most Stop_polls times
// with a delay tick between. With try_nmi a second such round follows; after that the debugger
// goes on without the missing ones.
void wait_for_cpus(bool try_nmi)
{
  Mword const online = Cpu::online_mask();
  for (unsigned cpu = 1; cpu < Max_cpus; ++cpu)
    if ((online & (1u << cpu)) && !kcpu(cpu).in_kmon)
      Ipi::send(Ipi::Debugger_stop, 0, cpu);

  for (;;)
    {
      Mword missing = 0;
      for (unsigned round = 0; round < Stop_polls; ++round)
        {
          unsigned in = 0;
          missing = 0;
          for (unsigned cpu = 1; cpu < Max_cpus; ++cpu)
            if (online & (1u << cpu))
              {
                if (load(kcpu(cpu).in_kmon))
                  ++in;
                else
                  missing |= 1u << cpu;
              }
          store(state.cpus_in_kmon, in);
          if (!missing)
            return;
          Proc::pause();
          delay_tick();
        }
      for (unsigned cpu = 1; cpu < Max_cpus; ++cpu)
        if (missing & (1u << cpu))
          {
            printf("KMON: CPU%u: is not responding ... %s\n", cpu, try_nmi ? "trying NMI" : "");
            if (try_nmi)
              printf("NMI to %d, what's that?\n", int(cpu));
          }
      if (!try_nmi)
        return;
      try_nmi = false;
    }
}

// A CPU that arrives while the operator types is collected.
void collect_late_cpus()
{
  // One missing CPU is enough to call wait_for_cpus(), which asks again for whichever are missing.
  // A CPU that stays away therefore delays the key read by a full round of polls.
  Mword const online = Cpu::online_mask();
  for (unsigned cpu = 1; cpu < Max_cpus; ++cpu)
    if ((online & (1u << cpu)) && !load(kcpu(cpu).in_kmon))
      {
        wait_for_cpus(false);
        return;
      }
}

void unlock_ipi_call(Ipi_call &c)
{
  store(c.lock, Unsigned8(0));
  // The barrier completes the store before the event, so a CPU woken from wfe in call_on_cpu()
  // finds the lock free.
  Proc::dsb();
  Proc::sev();
}

// Runs the call posted for this CPU, once: a stale stop request, or one
// on another CPU, leaves it alone.
bool take_ipi_call(unsigned cpu)
{
  Ipi_call &c = state.ipi_call;
  using Fn = void (*)(unsigned, Mword);
  if (!load(c.fn) || c.cpu != cpu)
    return false;
  Fn const fn = __atomic_exchange_n(&c.fn, Fn(nullptr), __ATOMIC_ACQ_REL);
  if (!fn)
    return false;
  // Copied before the unlock, after which the next caller may overwrite the record.
  Mword const arg = c.arg;
  bool const detached = c.detached;
  if (detached)
    unlock_ipi_call(c);
  fn(cpu, arg);
  if (!detached)
    {
      // The waiting caller still owns the lock and frees the record itself once it sees this.
      store(c.done, Mword(1));
      Proc::sev();
    }
  return true;
}

void run_handlers(Kmon::Handler *h)
{
  for (; h; h = h->next)
    h->fn();
}

// Parks a CPU other than 0 until it is released, running the calls that
// the master posts. A trap inside a call abandons that call.
void park(unsigned cpu)
{
  Kmon_percpu &me = kcpu(cpu);
  while (load(state.hold_others))
    {
      Kmon_percpu::Call_fn const fn = load(me.call_fn);
      if (fn)
        {
          Mword const arg = me.call_arg;
          // The slot is emptied before the call so that the loop does not run it twice; call_busy
          // stays set until the call has ended, which is what callers wait for.
          store(me.call_fn, Kmon_percpu::Call_fn(nullptr));
          // Returns 0 when the context is saved and 1 when enter_kmon() resumes here after a trap
          // in fn. Either way call_busy is cleared below, so a waiting master does not hang on an
          // abandoned call.
          if (kmon_save_context(&me.recover) == 0)
            {
              me.recover_set = true;
              fn(arg, &cpu);
            }
          me.recover_set = false;
          Proc::dmb();
          store(me.call_busy, Unsigned8(0));
        }
      // Remote calls and the release signal an event.
      Proc::wfe();
    }
}

// False on a CPU other than 0 once it was released; true on the master.
// A CPU other than 0 that came by stop request only parks: `hold_others`
// belongs to the entry it answers, which the master may have left already
// while this CPU was on its way in. Setting it again then would park this
// CPU for good while the master waits for it with interrupts masked.
bool stop_all_cpus(unsigned cpu, bool by_request)
{
  if (cpu == 0)
    {
      store(state.hold_others, Unsigned8(1));
      wait_for_cpus(true);
      return true;
    }

  if (!by_request)
    {
      // Set before the request goes out, so that park() holds this CPU even if CPU 0 has not
      // arrived yet.
      store(state.hold_others, Unsigned8(1));
      Ipi::send(Ipi::Debugger_stop, cpu, 0);
      unsigned polls = 0;
      while (!load(kcpu(0).in_kmon) && polls++ < Stop_polls)
        {
          Proc::pause();
          delay_tick();
        }
      if (!load(kcpu(0).in_kmon))
        printf("NMI to %d, what's that?\n", 0);
    }

  park(cpu);

  // This is the mark that release_cpus() waits for. The CPU then stays until releasing drops, so
  // it does not run on while others are still being let go.
  store(kcpu(cpu).in_kmon, Unsigned8(0));
  __atomic_fetch_sub(&state.cpus_in_kmon, 1u, __ATOMIC_ACQ_REL);
  while (load(state.releasing))
    Proc::pause();
  return false;
}

void release_cpus()
{
  // Must come before hold_others drops: a freed CPU that found releasing still 0 would run on at
  // once and could enter again in the middle of the release.
  store(state.releasing, Unsigned8(1));
  store(state.hold_others, Unsigned8(0));
  for (;;)
    {
      bool left = false;
      for (unsigned cpu = 1; cpu < Max_cpus; ++cpu)
        {
          if (!Per_cpu_data::valid(cpu) || !load(kcpu(cpu).in_kmon))
            continue;
          left = true;
          Kmon_percpu &p = kcpu(cpu);
          // Drops a call that was posted but not taken, and frees those waiting for it. The event
          // is sent again on every pass, for a CPU that goes to sleep late.
          store(p.call_fn, Kmon_percpu::Call_fn(nullptr));
          store(p.call_busy, Unsigned8(0));
        }
      Proc::dsb();
      Proc::sev();
      if (!left)
        break;
      Proc::pause();
    }
  store(state.cpus_in_kmon, 0u);
  store(state.releasing, Unsigned8(0));
}

void enter(unsigned cpu, bool by_request)
{
  // A stop request finds `active` set by its sender; only the master
  // clears it, and a late copy must not set it again.
  if (!by_request)
    store(state.active, Unsigned8(1));
  console_lock_break();
  Kmon_arch::enter(cpu);
  if (cpu == 0)
    run_handlers(state.enter_handlers);
}

void leave(unsigned cpu)
{
  if (cpu == 0)
    {
      store(kcpu(0).in_kmon, Unsigned8(0));
      // Throws away input that is still waiting, so that it does not reach the next reader of the
      // console.
      while (Kconsole::get().getchar(false) != -1)
        ;
      Kconsole::get().change_state(Console::Direct, 0, ~Mword(0), Console::Outenabled);
      // Cleared before the release: a stop request that arrives from now on returns from
      // enter_kmon() without entering.
      store(state.active, Unsigned8(0));
      release_cpus();
      // The other CPUs have left park() by now, so leave handlers cannot count on them standing
      // still.
      run_handlers(state.leave_handlers);
    }
  else
    store(kcpu(cpu).in_kmon, Unsigned8(0));
  kcpu(cpu).recover_set = false;
  Kmon_arch::leave(cpu);
}

bool sequence_allowed(Kmon_cmd const *c)
{
  // The key must be exactly one character. The test for an empty key is needed because strchr()
  // also finds the terminating zero.
  return c->short_key && c->short_key[0] && !c->short_key[1]
         && strchr(Kmon::Sequence_keys, c->short_key[0]);
}

// Whether a CPU wants the debugger left at once.
bool leave_at_once(unsigned cpu)
{
  // Besides answering, this runs the command sequence that a CPU trapped with. Such a CPU agrees
  // to leave if its sequence ran to its end; one that merely answered a stop request agrees as
  // well.
  Trap_state const *ts = kcpu(cpu).entry_frame;
  if (ts->error == Entry_stop)
    return true;
  if (ts->error == Trap_error::Kmon_sequence)
    return Kmon::execute_sequence(reinterpret_cast<char const *>(ts->r[0]), ts->r[1]);
  return false;
}

bool fill_entry_text(unsigned cpu)
{
  Kmon_percpu &p = kcpu(cpu);
  Trap_state const *ts = p.entry_frame;
  p.entry_text.clear();
  char const *const text = reinterpret_cast<char const *>(ts->r[0]);
  // The hook may answer false for an event; if no CPU has anything to report, the command loop is
  // not opened.
  if (Kmon::is_debug_event(ts->error) && Kmon::debug_event_text)
    return Kmon::debug_event_text(cpu, &p.entry_text, ts);
  switch (ts->error)
    {
    case Trap_error::Kmon_text:
      p.entry_text.printf("%s", text ? text : "");
      break;
    case Trap_error::Kmon_text_len:
      // The low 8 bits of r[1] give the length, so 0x105 prints at most 5 characters; a null text
      // prints as empty.
      p.entry_text.printf("user \"%.*s\"", text ? int(ts->r[1] & 0xff) : 0, text ? text : "");
      break;
    case Entry_stop:
      p.entry_text.printf("IPI ENTRY");
      break;
    default:
      p.entry_text.printf("ENTRY");
      break;
    }
  return true;
}

void print_headline()
{
  static char const dashes[] =
    "--------------------------------------------------------------------------------"
    "--------------------------------------------------------------------------------";
  unsigned const w = Kmon_screen::width;
  // A width of 80 gives 69 dashes. On a very wide screen the precision may exceed the string,
  // which then simply ends.
  int const n = w > 11 ? int(w - 11) : 0;
  Kmon_screen::cursor(Kmon_screen::height, 1);
  Kmon::printf("\n%s%s    %.*s\e[m      \n", Kmon::input.prompt_color, "", n, dashes);
  Mword in = 0;
  for (unsigned cpu = 0; cpu < Max_cpus; ++cpu)
    {
      if (!Kmon::cpu_online(cpu))
        continue;
      if (!Kmon::cpu_in_kmon(cpu))
        {
          Kmon::printf("    CPU%2u: is not in KMON (not responding)\n", cpu);
          continue;
        }
      in |= 1u << cpu;
      Kmon_percpu const &p = kcpu(cpu);
      if (p.entry_frame->error != Entry_stop)
        Kmon::printf("    CPU%2u [%08lx]: %s\n", cpu,
                     static_cast<unsigned long>(p.entry_frame->pc), p.entry_text.text());
    }
  // Non-zero when at least two bits are set: CPUs 0 and 2 give 5 & 4 = 4, CPU 2 alone gives 4 & 3
  // = 0. The set includes CPUs that came by stop request and got no line above.
  if (in & (in - 1))
    {
      Kmon::putstr("    CPU(s) ");
      Kmon::print_cpu_set(in);
      Kmon::putstr(" entered KMON\n");
    }
  Kmon::input.headline_shown = true;
}

void report_trap(Trap_state const &ts)
{
  Kmon::printf("Trap in KMON: IP:%08lx PSR=%08lx ERR=%08lx\n", static_cast<unsigned long>(ts.pc),
               static_cast<unsigned long>(ts.psr), static_cast<unsigned long>(ts.error));
}

void command_loop(unsigned cpu)
{
  Kmon_percpu &me = kcpu(cpu);
  // Saving returns 0 and skips the body. A trap during a command comes back here with 1, is
  // reported, and the context is saved anew before the prompt returns.
  while (kmon_save_context(&me.recover) != 0)
    {
      Kconsole::get().select_all_but(Console::Gzip);
      report_trap(state.trap_frame_copy);
    }
  me.recover_set = true;

  Kmon::Prompt_ext::update_all();
  for (;;)
    {
      Kmon_screen::scroll_region(1, Kmon_screen::height);
      if (!Kmon::input.headline_shown)
        print_headline();
      Kmon::print_status_line(nullptr, nullptr, "_");
      if (!Kmon::read_and_execute())
        break;
    }
  Kmon_screen::scroll_region(1, 127);
  Kmon::printf("\e[%u;%uf", Kmon_screen::height, 1u);
  Kmon_screen::cursor(127, 1);
}

} // namespace

Kmon_percpu::Kmon_percpu(unsigned)
{
  // Allocated now: a trap may come while the allocator's lock is held.
  if (Kmem_alloc *const a = Kmem_alloc::allocator())
    if (void *const s = a->alloc(Trap_stack_size))
      {
        memset(s, 0, Trap_stack_size);
        // The stack grows down, so its top is the address just past the block.
        trap_stack_top = reinterpret_cast<Address>(s) + Trap_stack_size;
      }
}

bool Kmon::cpu_online(unsigned n)
{
  return n < Max_cpus && Cpu::online(n) && Per_cpu_data::valid(n);
}

bool Kmon::cpu_in_kmon(unsigned n)
{
  return cpu_online(n) && load(kcpu(n).in_kmon);
}

bool Kmon::this_cpu_in_kmon()
{
  unsigned const cpu = Cpu::current();
  return cpu < Max_cpus && Per_cpu_data::valid(cpu) && load(kcpu(cpu).in_kmon);
}

Unsigned8 Kmon::for_each_cpu(bool (*fn)(unsigned cpu), bool all)
{
  // fn stands on the left of && and ||, so it is called for every CPU in the debugger even once
  // the result is settled; callers rely on its side effects. With no such CPU the result is the
  // value of all.
  bool r = all;
  for (unsigned cpu = 0; cpu < Max_cpus; ++cpu)
    if (cpu_in_kmon(cpu))
      r = all ? (fn(cpu) && r) : (fn(cpu) || r);
  return r;
}

void Kmon::add_enter_handler(Handler *h)
{
  // The handler is linked in, not copied, so it must outlive its use and be added once: a second
  // time would close the list into a loop. The last one added runs first.
  h->next = state.enter_handlers;
  state.enter_handlers = h;
}

void Kmon::add_leave_handler(Handler *h)
{
  h->next = state.leave_handlers;
  state.leave_handlers = h;
}

Mword Kmon::enter_kmon(Trap_state *ts, unsigned cpu)
{
  Kmon_percpu &me = kcpu(cpu);
  if (ts->error == Entry_stop)
    {
      // A stop request may merely carry a call from call_on_cpu(); then the debugger is not
      // entered.
      if (take_ipi_call(cpu))
        return 0;
      if (!load(state.active))
        return 0;
    }

  if (load(me.in_kmon))
    {
      // A trap while this CPU runs debugger code: back to where it
      // resumes; the trap may have come with the console lock held.
      if (!me.recover_set)
        {
          // Without a saved context there is nowhere to go back to.
          report_trap(*ts);
          kernel_halt();
        }
      state.trap_frame_copy = *ts;
      // Resuming skips the decrement in handle_kernel_trap(). Nesting went from 1 to 2 for this
      // trap and must be 1 again, or the next entry from outside would not switch to the trap
      // stack.
      --me.trap_nesting;
      console_lock_break();
      kmon_resume_context(&me.recover, 1);
    }

  // A CPU arriving while the last entry still releases its CPUs waits.
  while (cpu != 0 && load(state.releasing))
    Proc::pause();

  Timer::enter_slow_tick();
  // Set before in_kmon, because CPU 0 reads the frame of each CPU that carries the mark.
  me.entry_frame = ts;
  store(me.in_kmon, Unsigned8(1));

  bool const by_request = ts->error == Entry_stop;
  enter(cpu, by_request);
  if (!stop_all_cpus(cpu, by_request))
    {
      leave(cpu);
      return 0;
    }
  if (!direct_console)
    Kconsole::get().change_state(Console::Direct, 0, ~Mword(Console::Outenabled), 0);

  state.master_cpu = cpu;
  // The debugger is left without a prompt only if every CPU in it agrees.
  if (!for_each_cpu(leave_at_once, true))
    {
      input.headline_shown = false;
      // One CPU with something to report is enough, but the text is filled in for each of them.
      if (for_each_cpu(fill_entry_text, false))
        command_loop(cpu);
    }

  leave(cpu);
  Timer::leave_slow_tick();
  return 0;
}

bool Kmon::execute_sequence(char const *text, size_t len)
{
  // The text is queued on a console of its own and read back below like typed keys. Reading stops
  // at len or at a zero byte, and a null text adds nothing.
  Push_console &push = Push_console::instance();
  for (size_t i = 0; text && i < len && text[i]; ++i)
    push.push(text[i]);
  push.push('_');

  Kconsole &k = Kconsole::get();
  // One command of the sequence; false ends the sequence. The break is
  // cleared before the command runs: a view it leaves with ESC sets it.
  auto run = [](Kmon_module::Found const &f, char const *args) {
    input.sequence_break = !(f.cmd && sequence_allowed(f.cmd));
    if (!input.sequence_break && execute_cmd(f.module, f.cmd, args, Key_none) == 3)
      input.sequence_break = true;
    return !input.sequence_break;
  };
  bool ended;
  for (;;)
    {
      k.change_state(0, 0, ~Mword(Console::Outenabled), 0);
      if (input.short_mode)
        {
          int const c = getchar();
          if (c == Key_lf || c == Key_cr || c == ' ')
            {
              ended = true;
              break;
            }
          // Only codes 1 to 0xff are looked up. Special keys and the -1 for no input find no
          // command, which ends the sequence with false.
          char const key[2] = { char(c), 0 };
          Kmon_module::Found const f = c > 0 && c <= 0xff ? Kmon_module::find_cmd(key, true)
                                                          : Kmon_module::Found{ nullptr, nullptr };
          if (!run(f, nullptr))
            {
              ended = false;
              break;
            }
        }
      else
        {
          Input_result const r = input_long(true);
          if (!r.found.cmd)
            {
              ended = !r.unknown;
              break;
            }
          // Long names reach no command that a key could not.
          if (!run(r.found, r.args))
            {
              ended = false;
              break;
            }
        }
    }
  // What is left after a break is dropped, or the prompt would take it for typed commands.
  push.flush();
  k.change_state(0, Console::Gzip, ~Mword(0), Console::Outenabled);
  return ended;
}

void Kmon::remote_call(unsigned cpu, Remote_call const &call, bool wait)
{
  if (!cpu_online(cpu))
    return;
  // The master does not park and so would not take a posted call; it runs fn directly.
  if (cpu == state.master_cpu)
    {
      call.fn(call.arg, &cpu);
      return;
    }
  Kmon_percpu &p = kcpu(cpu);
  // Only a parked CPU ever takes the call.
  if (!load(p.in_kmon))
    return;
  while (load(p.call_busy))
    Proc::pause();
  store(p.call_busy, Unsigned8(1));
  // The argument must be visible before call_fn, since park() reads it as soon as it sees the
  // function. Without wait, what arg points to has to last until wait_for_remote_calls() returns.
  p.call_arg = call.arg;
  Proc::dmb();
  store(p.call_fn, call.fn);
  Proc::dsb();
  Proc::sev();
  if (wait)
    while (load(p.call_busy))
      Proc::pause();
}

void Kmon::wait_for_remote_calls()
{
  for (unsigned cpu = 0; cpu < Max_cpus; ++cpu)
    if (cpu != state.master_cpu && cpu_in_kmon(cpu))
      while (load(kcpu(cpu).call_busy))
        Proc::pause();
}

bool Kmon::call_on_cpu(unsigned from, unsigned to, void (*fn)(unsigned cpu, Mword arg),
                       Mword arg, bool wait)
{
  // A CPU cannot wait for itself, so fn runs here without the shared record.
  if (from == to)
    {
      fn(from, arg);
      return true;
    }
  if (!cpu_online(to))
    return false;
  Proc::Status const s = Proc::cli_save();
  Ipi_call &c = state.ipi_call;
  // One record serves all callers; unlock_ipi_call() sends the event that ends this wait.
  while (__atomic_exchange_n(&c.lock, Unsigned8(1), __ATOMIC_ACQUIRE))
    Proc::wfe();
  c.arg = arg;
  c.cpu = to;
  c.detached = !wait;
  store(c.done, Mword(0));
  // Stored last, because take_ipi_call() treats a non-null fn as a complete record.
  store(c.fn, fn);
  Proc::dsb();
  Ipi::send(Ipi::Debugger_stop, from, to);
  if (wait)
    {
      // Interrupts stay masked on this CPU until fn has finished on the other.
      while (!load(c.done))
        Proc::pause();
      unlock_ipi_call(c);
    }
  Proc::sti_restore(s);
  return true;
}

// After the kernel console, the consoles and the kernel memory exist.
[[gnu::constructor(Init_prio::Kmon_first + 3)]] static void kmon_init()
{
  Kmon::init();
}

void Kmon::init()
{
  Kmon_term::term = &kconsole_term;
  key_read_hook = collect_late_cpus;
  unknown_key_hook = Kmon_arch::unknown_key;
  Kmon_screen::delay_1ms = delay_tick;
  Kconsole::get().register_console(&Push_console::instance(), 0);
  // Until this is set, handle_kernel_trap() panics on a trap, so the terminal and hooks are put in
  // place first.
  nested_trap_handler = enter_kmon;
  kernel_debugger_entry = kmon_enter_text;
}
