// The command "b": hardware break- and watchpoints on every CPU in the
// debugger, their list, the debug unit's description, and the text of a
// debug event.
#include "arm/debug_regs.h"
#include "init_prio.h"
#include "kmon.h"
#include "kmon_bp.h"
#include "kmon_cmd.h"
#include "kmon_term.h"
#include "proc.h"
#include "thread.h"
#include "trap_error.h"

namespace {

using Debug_regs::Bank;

// One register write for every CPU: reg = (reg & keep) | set.
struct Reg_write
{
  Bank bank;
  unsigned n;
  // A keep of 0 replaces the whole register; a keep of ~Enable with a set of 0 clears the enable
  // bit and leaves the rest.
  Mword keep;
  Mword set;
};

// Runs on the CPU whose register is to change, since each core has its own debug registers. arg
// points to a Reg_write on the requesting CPU's stack, which has to stay alive until the call is
// done.
void do_write(Mword arg, unsigned const *)
{
  auto const *const w = reinterpret_cast<Reg_write const *>(arg);
  Debug_regs::write(w->bank, w->n, (Debug_regs::read(w->bank, w->n) & w->keep) | w->set);
}

void do_init(Mword, unsigned const *)
{
  Debug_regs::enable_monitor_mode();
  Kmon_bp::Debug_id const id = Kmon_bp::debug_id(Debug_regs::didr());
  for (unsigned i = 0; i < id.watchpoints; ++i)
    {
      // The control register is cleared before the value register, so the slot is off while its
      // address changes.
      Debug_regs::write(Bank::Wcr, i, 0);
      Debug_regs::write(Bank::Wvr, i, 0);
    }
  for (unsigned i = 0; i < id.breakpoints; ++i)
    {
      Debug_regs::write(Bank::Bcr, i, 0);
      Debug_regs::write(Bank::Bvr, i, 0);
    }
}

void do_info(Mword, unsigned const *)
{
  Kmon_bp::Debug_id const id = Kmon_bp::debug_id(Debug_regs::didr());
  char const *const v = Kmon_bp::version_name(id.version);
  Kmon::printf("pCPU%d: Watchpoints=%ld Breakpoints=%ld Ctx_cmp=%ld \"%s\" variant=%lx rev=%lx\n",
               int(Proc::cpu_phys_id() & 0xff), long(id.watchpoints), long(id.breakpoints), long(id.ctx_cmp),
               v ? v : "reserved", static_cast<unsigned long>(id.variant),
               static_cast<unsigned long>(id.revision));
}

// Runs fn(arg) on every CPU in the debugger and waits for all.
void on_all_cpus(Kmon_percpu::Call_fn fn, Mword arg)
{
  // The calls are posted without waiting, so the CPUs can work side by side. The wait at the end
  // is what lets callers pass the address of a local variable as arg.
  for (unsigned cpu = 0; cpu < Per_cpu_data::Max_cpus; ++cpu)
    if (Kmon::cpu_in_kmon(cpu))
      Kmon::remote_call(cpu, { fn, arg }, false);
  Kmon::wait_for_remote_calls();
}

void write_all(Bank b, unsigned n, Mword keep, Mword set)
{
  Reg_write const w{ b, n, keep, set };
  on_all_cpus(do_write, reinterpret_cast<Mword>(&w));
}

// Switches off what caused a hit: breakpoints at addr, the watchpoints
// whose bytes hold it.
void disable_at(Mword arg, unsigned const *)
{
  // hit[0] is the kind and hit[1] the address. The scan does not stop at the first match, because
  // several slots can hold the same address. A breakpoint left enabled would match again as soon
  // as the CPU returned to that instruction. Clearing the enable bit also makes the slot free for
  // first_free.
  auto const *const hit = reinterpret_cast<Mword const *>(arg);
  Kmon_bp::Debug_id const id = Kmon_bp::debug_id(Debug_regs::didr());
  if (hit[0] == 'b')
    {
      for (unsigned i = 0; i < id.breakpoints; ++i)
        if (Debug_regs::read(Bank::Bvr, i) == hit[1])
          Debug_regs::write(Bank::Bcr, i, Debug_regs::read(Bank::Bcr, i) & ~Mword(Kmon_bp::Enable));
      return;
    }
  for (unsigned i = 0; i < id.watchpoints; ++i)
    if (Kmon_bp::watch_covers(Debug_regs::read(Bank::Wvr, i), Debug_regs::read(Bank::Wcr, i),
                              hit[1]))
      Debug_regs::write(Bank::Wcr, i, Debug_regs::read(Bank::Wcr, i) & ~Mword(Kmon_bp::Enable));
}

// What the event on the calling CPU was: {kind, address}; kind 0: none.
struct Event
{
  // kind and addr are results, text and ts are inputs. kind is set only after the text is written,
  // so a call cut short by a fault leaves it 0.
  Mword kind;
  Mword addr;
  String_buffer *text;
  Trap_state const *ts;
};

// Must run on the CPU that took the event, because the method of entry and the control registers
// it reads belong to that core.
void describe_event(Mword arg, unsigned const *)
{
  auto *const e = reinterpret_cast<Event *>(arg);
  Trap_state const *const ts = e->ts;
  // 1 means a breakpoint and 10 a watchpoint; any other value is replaced according to the data
  // abort bit in ts->error.
  unsigned moe = Debug_regs::method_of_entry();
  bool const data = ts->error & 0x10000000;
  // A core that leaves the method open still tells the abort's kind.
  if (moe != 1 && moe != 10)
    moe = data ? 10 : 1;
  if (moe == 1)
    {
      e->text->printf("Break");
      e->kind = 'b';
      e->addr = ts->pc;
      return;
    }
  // The data address is the abort's own fault address, which this core
  // reports for watchpoints; the instruction is the one that returns.
  Mword const addr = ts->pfa;
  // A read that faults ends this call (the debugger recovers).
  Mword const value = *reinterpret_cast<Mword const volatile *>(addr & ~Mword(3));
  // The longest text is a blank, two brackets and eight hex digits, 11 characters, which leaves
  // one for the terminator.
  char val[12];
  String_buffer(val, sizeof(val)).printf(" [%lx]", static_cast<unsigned long>(value));
  // A watchpoint for one kind of access says what the access was; for
  // both, the abort's write bit does.
  bool write = ts->error & Trap_error::Error_write;
  Kmon_bp::Debug_id const id = Kmon_bp::debug_id(Debug_regs::didr());
  // Only watchpoints that cover the address and watch a single kind of access override the abort's
  // bit. A control value with access bits 2 gives "wr", one with 1 gives "rd".
  for (unsigned i = 0; i < id.watchpoints; ++i)
    {
      Mword const c = Debug_regs::read(Bank::Wcr, i);
      if (Kmon_bp::watch_covers(Debug_regs::read(Bank::Wvr, i), c, addr)
          && ((c >> 3) & 3) != Kmon_bp::Access_any)
        write = ((c >> 3) & 3) == Kmon_bp::Access_store;
    }
  e->text->printf("Break on %s at %lx%s", write ? "wr" : "rd", static_cast<unsigned long>(addr),
                  val);
  e->kind = 'w';
  e->addr = addr;
}

// A thread's debug event is the debugger's when one of its enabled break-
// or watchpoints on this CPU matches it.
bool claims_event(Trap_state const *ts)
{
  // Reads the debug registers directly, so it has to be called on the CPU that took the event.
  // With a reserved version it answers false before it touches any break- or watchpoint register.
  Kmon_bp::Debug_id const id = Kmon_bp::debug_id(Debug_regs::didr());
  if (!Kmon_bp::version_name(id.version))
    return false;
  if (ts->error & 0x10000000)
    {
      for (unsigned i = 0; i < id.watchpoints; ++i)
        if (Kmon_bp::watch_covers(Debug_regs::read(Bank::Wvr, i), Debug_regs::read(Bank::Wcr, i),
                                  ts->pfa))
          return true;
      return false;
    }
  // The value registers are set to word-aligned addresses, so the pc is rounded down before the
  // comparison: 0x8002 is looked up as 0x8000.
  for (unsigned i = 0; i < id.breakpoints; ++i)
    if ((Debug_regs::read(Bank::Bcr, i) & Kmon_bp::Enable)
        && Debug_regs::read(Bank::Bvr, i) == (ts->pc & ~Mword(3)))
      return true;
  return false;
}

// First has the CPU concerned describe its event, waiting because e lives on this stack. The hit
// is then switched off on every CPU in the debugger, since write_all sets each point on all of
// them. It never declines a stop: the result is true even when no kind was found.
bool entry_text(unsigned cpu, String_buffer *text, Trap_state const *ts)
{
  Event e{ 0, 0, text, ts };
  Kmon::remote_call(cpu, { describe_event, reinterpret_cast<Mword>(&e) }, true);
  if (e.kind)
    {
      Mword const hit[2] = { e.kind, e.addr };
      on_all_cpus(disable_at, reinterpret_cast<Mword>(hit));
    }
  return true;
}

class Kmon_bp_module final : public Kmon_table_module<1>
{
public:
  Kmon_bp_module() : Kmon_table_module("DEBUGGING", Cmds) {}

  int action(int, void *&args, char const *&fmt, int &) override;

private:
  static void list();
  static void list_break(unsigned i);
  static void list_watch(unsigned i);
  [[nodiscard]] static int first_free(Bank control, unsigned count);

  // Static because one command spans several calls of action: each call finds here what the parser
  // stored for the earlier ones. The member addresses also tell action which argument has just
  // been read.
  struct Args
  {
    char cmd;
    char kind;
    unsigned nr;
    unsigned len;
    Mword addr;
  };
  static Args _a;
  // Set after the first "b" command has cleared all slots; clearing them again on a later command
  // would lose the points already set.
  static bool _set_up;
  // The slot picked when the command key is read, kept until address and length have arrived; -1
  // when the bank is full.
  static int _index;

  static constexpr Kmon_cmd Cmds[] = {
    { 0, "b", "bp", "%c",
      "b{i|a|r|w}<addr>\tset breakpoint on insn/access/read/write access\n"
      "b-{b|w}<nr>\tdisable breakpoint\nbl\tlist breakpoints\nbI\tshow info on hw debugging",
      &_a.cmd },
  };
};

Kmon_bp_module::Args Kmon_bp_module::_a;
bool Kmon_bp_module::_set_up;
int Kmon_bp_module::_index;

// Looks only at the calling CPU's registers and relies on write_all having given the other CPUs
// the same contents.
int Kmon_bp_module::first_free(Bank control, unsigned count)
{
  for (unsigned i = 0; i < count; ++i)
    if (!(Debug_regs::read(control, i) & Kmon_bp::Enable))
      return int(i);
  return -1;
}

void Kmon_bp_module::list_break(unsigned i)
{
  Mword const c = Debug_regs::read(Bank::Bcr, i);
  if (!(c & Kmon_bp::Enable))
    {
      Kmon::printf("B#%d: disabled\n", int(i));
      return;
    }
  Kmon::printf("B#%d: addr=%08lx type=%ld LBN=%ld mask=%lx\n", int(i),
               static_cast<unsigned long>(Debug_regs::read(Bank::Bvr, i)), long((c >> 20) & 0xf),
               long((c >> 16) & 0xf), static_cast<unsigned long>((c >> 24) & 0x1f));
}

void Kmon_bp_module::list_watch(unsigned i)
{
  Mword const c = Debug_regs::read(Bank::Wcr, i);
  if (!(c & Kmon_bp::Enable))
    {
      Kmon::printf("W#%d: disabled\n", int(i));
      return;
    }
  static char const *const access[] = { "?", "rd", "wr", "all" };
  char bas[16];
  // The shift leaves higher control bits in place; format_bas cuts the value down to eight bits
  // itself.
  Kmon_bp::format_bas(bas, c >> 5);
  Kmon::printf("W#%d: addr=%08lx type=%s bas=%s priv= WT=%ld LBN=%ld mask=%lx\n", int(i),
               static_cast<unsigned long>(Debug_regs::read(Bank::Wvr, i)), access[(c >> 3) & 3],
               bas, long((c >> 20) & 1), long((c >> 16) & 0xf), static_cast<unsigned long>(c & 1));
}

void Kmon_bp_module::list()
{
  Kmon_bp::Debug_id const id = Kmon_bp::debug_id(Debug_regs::didr());
  Kmon::putchar('\n');
  for (unsigned i = 0; i < id.breakpoints; ++i)
    list_break(i);
  for (unsigned i = 0; i < id.watchpoints; ++i)
    list_watch(i);
}

// Works as a chain of steps, with args naming the one just finished. For "bw" the steps are the
// command key, the address and the length, then the registers are written. For "b-" they are the
// key, the type and the number. Each step before the last sets fmt and args for the next input and
// returns More_input.
int Kmon_bp_module::action(int, void *&args, char const *&fmt, int &)
{
  Kmon_bp::Debug_id const id = Kmon_bp::debug_id(Debug_regs::didr());
  if (args == &_a.cmd)
    {
      if (!Kmon_bp::version_name(id.version))
        {
          Kmon::printf("\nNo hardware debugging support available.\n");
          return Done;
        }
      if (!_set_up)
        {
          on_all_cpus(do_init, 0);
          _set_up = true;
        }
      switch (_a.cmd)
        {
        case 'i': case 'a': case 'r': case 'w':
          {
            bool const brk = _a.cmd == 'i';
            // The slot is chosen before the address is asked for, so a full bank is reported at
            // once. Nothing is written yet, and giving up at a prompt leaves the slot free.
            _index = brk ? first_free(Bank::Bcr, id.breakpoints)
                         : first_free(Bank::Wcr, id.watchpoints);
            if (_index < 0)
              {
                Kmon::printf("\nNo more %spoints available.\n", brk ? "break" : "watch");
                return Done;
              }
            fmt = " addr=%8x";
            args = &_a.addr;
            return More_input;
          }
        case '-': case '+': case '*':
          fmt = " type (b or w)=%C";
          args = &_a.kind;
          return More_input;
        case 'l':
          list();
          return Done;
        case 'I':
          // One CPU after the other: their lines must not mix.
          Kmon::putchar('\n');
          for (unsigned cpu = 0; cpu < Per_cpu_data::Max_cpus; ++cpu)
            if (Kmon::cpu_in_kmon(cpu))
              Kmon::remote_call(cpu, { do_info, 0 }, true);
          return Done;
        default:
          return Abort;
        }
    }

  if (args == &_a.kind)
    {
      if (_a.kind != 'b' && _a.kind != 'w')
        return Done;
      Kmon::putchar(_a.kind);
      fmt = " nr=%2x";
      args = &_a.nr;
      return More_input;
    }

  if (args == &_a.nr)
    {
      if (_a.cmd != '-')
        {
          Kmon::printf("'%c' not yet handled\n", _a.cmd);
          return Done;
        }
      bool const brk = _a.kind == 'b';
      // Numbers start at 0, so with six breakpoints 5 is the last one accepted. A larger number
      // would name a register the core does not have.
      if (_a.nr >= (brk ? id.breakpoints : id.watchpoints))
        return Done;
      write_all(brk ? Bank::Bcr : Bank::Wcr, _a.nr, ~Mword(Kmon_bp::Enable), 0);
      Kmon::putchar('\n');
      brk ? list_break(_a.nr) : list_watch(_a.nr);
      return Done;
    }

  if (args == &_a.addr)
    {
      if (_a.cmd != 'i')
        {
          fmt = " len (1, 2, 4, ...)=%1x";
          args = &_a.len;
          return More_input;
        }
      // Breakpoints have no length prompt. Setting the length here keeps an old value from an
      // earlier watchpoint command from failing the check below.
      _a.len = 4;
    }

  // One hex digit can be as large as 15. A length of 0 passes here and is turned down by
  // watch_encoding.
  if (_a.len > 8)
    return Done;
  Kmon::putchar('\n');
  unsigned const n = unsigned(_index);
  if (_a.cmd == 'i')
    {
      // The address goes in while the slot is still disabled, and the control value switches it on
      // last. In the other order the point would be active for a moment with a stale address.
      write_all(Bank::Bvr, n, 0, _a.addr & ~Mword(3));
      write_all(Bank::Bcr, n, 0, Kmon_bp::Break_control);
      list_break(n);
      return Done;
    }
  Mword const access = _a.cmd == 'r' ? Kmon_bp::Access_load
                       : _a.cmd == 'w' ? Kmon_bp::Access_store : Kmon_bp::Access_any;
  Kmon_bp::Watch w;
  // Four bytes at 0x1006 fail here: offset 6 plus length 4 is 10, past the end of the doubleword.
  if (!Kmon_bp::watch_encoding(_a.addr, _a.len, access, &w))
    {
      Kmon::printf("The bytes to watch must lie in one aligned doubleword.\n");
      return Done;
    }
  write_all(Bank::Wvr, n, 0, w.value);
  write_all(Bank::Wcr, n, 0, w.control);
  list_watch(n);
  return Done;
}

// Runs after the categories are built, so the module finds DEBUGGING. The two hooks connect it to
// the debugger's entry and to thread traps.
[[gnu::constructor(Init_prio::Kmon_first + 2)]] void init_bp_module()
{
  kmon_construct_static<Kmon_bp_module>();
  Kmon::debug_event_text = entry_text;
  Thread::debugger_claims_event = claims_event;
}

}
