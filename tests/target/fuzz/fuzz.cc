// The system-call fuzzer in the root task's slot. Seeded from the console
// ("<seed> <cpus> <invocations>" and Return), a controller thread creates,
// invokes and deletes kernel objects with random and mutated messages,
// while worker threads on the chosen CPUs invoke them too, fault, spin and
// get cancelled, moved and killed by the controller; a server thread
// answers their page faults and exceptions in random ways. Each round ends
// with every object deleted and a count of the tasks and gates that kernel
// memory still holds, which must not shrink from round to round.

#include "fuzz_support.h"

#include "env.h"
#include "layout.h"
#include "qk_factory.h"
#include "qk_gate.h"
#include "qk_icu.h"
#include "qk_log.h"
#include "qk_log_input.h"
#include "qk_scheduler.h"
#include "qk_semaphore.h"
#include "qk_task.h"
#include "qk_thread.h"

using namespace Qk;
using namespace Fuzz;

// Every thread of the fuzzer starts here: the stack top is in its UTCB's
// second user word, the function to run in the third. An exception handler
// that resumes a thread here restarts it whatever its registers held, as
// long as it ran ARM code: a new ip keeps the T bit of the frame.
extern "C" void fuzz_thread_entry();
asm(".pushsection .text.fuzz_thread_entry, \"ax\"\n"
    ".globl fuzz_thread_entry\n"
    ".type fuzz_thread_entry, %function\n"
    "fuzz_thread_entry:\n"
    "  mrc p15, 0, r0, c13, c0, 2\n"
    "  ldr sp, [r0, #0x1f8]\n"
    "  ldr r1, [r0, #0x1fc]\n"
    "  bx r1\n"
    ".popsection\n");

namespace {


// Capability slots. The system slots below Slot_server are never sent,
// granted or unmapped by the random operations.
enum : uint32_t
{
  Slot_server = 0x20,
  Slot_server_gate = 0x21,
  Slot_main_handler = 0x22,  // the controller's exceptions: a fault of the fuzzer
  Slot_foreign_gate = 0x23,  // pager and handler of the table tasks' threads
  Slot_empty = 0x2f,         // never holds a capability
  Slot_workers = 0x30,   // one per worker
  Slot_table = 0x100,    // the random objects
  Slot_scratch = 0x800,  // capability receive windows, 2^11 slots
  Scratch_order = 11,
  Slot_probe_tasks = 0x1000,
  Slot_probe_gates = 0x2000,
  Probe_order = 12,
};

// Memory: receive windows and map destinations in the fuzzer's own space
// lie in a scratch area that nothing else uses.
constexpr uint32_t Scratch_mem = 0x40000000;
constexpr unsigned Scratch_mem_order = 20;
constexpr uint32_t Ku_area = 0xbffe0000;  // the UTCBs of the fuzzer's threads (set up by Utest::setup)
constexpr uint32_t Foreign_utcbs = 0xbfff0000;  // the UTCB page of every table task

constexpr uint32_t Own_label = 0x5e;
constexpr uint32_t Foreign_label = 0xf0;
constexpr uint32_t Main_handler_label = 0x3a1;
constexpr unsigned Table_size = 48;
constexpr unsigned Round_ops = 600;  // controller operations per round
constexpr unsigned Main_prio = 20;
constexpr unsigned Server_prio = 15;
constexpr unsigned Max_worker_prio = 10;
constexpr unsigned Stack_size = 4096;
constexpr uint32_t Exr_cancel = 0x10000;
constexpr uint32_t Exr_trigger = 0x20000;
constexpr unsigned Exc_words = 22, Exc_pc = 18, Exc_psr = 19;
// J, T, E, the If-Then bits and bit 20 (which the emulator takes for the
// illegal-state bit): a handler may set them, but a worker restarted with
// them runs its ARM code as other code, unpredictably or not at all, and
// with a stack pointer gone astray it writes over the fuzzer's own code.
constexpr uint32_t Psr_state_bits = 0x0710fe20;

enum Kind : uint8_t { None, Task_obj, Thread_obj, Gate_obj, Irq_obj, Semaphore_obj, Factory_obj, Kinds };

struct Obj
{
  Kind volatile kind;
};

Obj table[Table_size];
bool worker_running[Max_workers];
unsigned workers = 8;
uint32_t cpu_mask = 1;
uint32_t seed;

alignas(8) char stacks[Max_workers + 2][Stack_size];
// Pages the server maps for faults in the scratch area.
alignas(4096) char share_page[4096];

[[nodiscard]] uint32_t table_slot(unsigned i) { return Slot_table + i; }
[[nodiscard]] uint32_t worker_slot(unsigned i) { return Slot_workers + i; }
[[nodiscard]] uint32_t utcb_of(unsigned index) { return Ku_area + index * sizeof(Utcb); }

// A table entry of the kind, or -1.
int find(Random &r, Kind k)
{
  unsigned const start = r.below(Table_size);
  for (unsigned n = 0; n < Table_size; ++n)
    {
      // No division: workers look here too (see Random::below).
      unsigned const i = start + n < Table_size ? start + n : start + n - Table_size;
      if (table[i].kind == k)
        return static_cast<int>(i);
    }
  return -1;
}

// ---- random message parts ----

[[nodiscard]] unsigned small_order(Random &r, unsigned max)
{
  return r.one_in(8) ? r.below(max + 1) : r.below(max < 3 ? max + 1 : 3);
}

// A flexpage that cannot reach the fuzzer's own system capabilities or its
// stacks' and code's mapping rights beyond what the pager restores.
uint32_t safe_fpage(Random &r)
{
  unsigned const rights = r.below(16);
  switch (r.below(6))
    {
    case 0:
      {
        unsigned o = small_order(r, 8);
        return Qk_fpage::obj(Slot_table + (r.below(Table_size) & ~((1u << o) - 1)), o, rights).raw;
      }
    case 1:
      {
        unsigned o = small_order(r, Scratch_order);
        return Qk_fpage::obj(Slot_scratch + (r.below(1u << Scratch_order) & ~((1u << o) - 1)), o,
                             rights).raw;
      }
    case 2:
      {
        // The fuzzer's own memory goes out without the write right: other
        // tasks' threads run anywhere in their spaces.
        unsigned o = 12 + small_order(r, 8);
        uint32_t a = Utest::Roottask_lo + (r.below(Utest::Roottask_hi - Utest::Roottask_lo));
        return Qk_fpage::mem(a & ~((1u << o) - 1), o, rights & ~Qk_fpage::W).raw;
      }
    case 3:
      {
        unsigned o = 12 + small_order(r, Scratch_mem_order - 12);
        uint32_t a = Scratch_mem + r.below(1u << Scratch_mem_order);
        return Qk_fpage::mem(a & ~((1u << o) - 1), o, rights).raw;
      }
    case 4:
      // Kernel addresses and the top pages: never mappable.
      return Qk_fpage::mem(0xc0000000u + (r.below(0x40000) << 12), r.below(64), rights).raw;
    default:
      // The special kinds: the whole space, I/O, anything with type 0. The
      // whole space holds the fuzzer's own memory: never writable.
      return (r.next() & 0xfc0) | (r.below(3) == 0 ? 0x20 : 0) | (rights & ~Qk_fpage::W);
    }
}

// Capabilities go out as uncounted references (send-word bit 4): a counted
// copy in a table task of that task itself, or of two tasks each in the
// other, would keep them alive once the fuzzer has deleted its own
// capabilities, out of its reach and holding their memory, as they rightly
// may.
constexpr uint32_t Send_uncounted = 0x10;

uint32_t uncounted_caps(uint32_t control, uint32_t fp)
{
  return Qk_fpage(fp).type() == Qk_fpage::Obj ? control | Send_uncounted : control;
}

// A typed item at MR[mr]: map or grant of a safe flexpage.
void set_item(Random &r, Utcb *u, unsigned mr)
{
  uint32_t const fp = safe_fpage(r);
  uint32_t w0 = (r.word() & ~0xfffu) | QK_ITEM_TYPE_MAP;
  if (r.one_in(4))
    w0 |= QK_ITEM_COMPOUND;
  if (r.one_in(6))
    w0 |= QK_ITEM_GRANT;
  if (r.one_in(16))
    w0 = r.word();  // not a map item at all
  u->mr[mr] = uncounted_caps(w0, fp);
  u->mr[mr + 1] = fp;
}


// Receive buffers inside the scratch areas, or none.
void set_buffers(Random &r, Utcb *u)
{
  if (r.one_in(4))
    {
      // No buffer at all: with the descriptor 0 a factory would take its
      // window from a buffer register left by an earlier call, the
      // controller's last creation into a table slot, and put a new object
      // of any kind there behind the controller's back.
      u->bdr = 0;
      u->br[0] = 0;
      return;
    }
  unsigned const mo = 12 + r.below(Scratch_mem_order - 12 + 1);
  set_rcv_window(u, 0, Qk_fpage::mem(Scratch_mem + (r.below(1u << Scratch_mem_order) & ~((1u << mo) - 1)),
                                     mo, r.below(8)));
  if (r.one_in(2))
    set_rcv_slot(u, 2, Slot_scratch + r.below(1u << Scratch_order), r.below(16));
  else
    {
      unsigned const oo = r.below(Scratch_order + 1);
      set_rcv_window(u, 2, Qk_fpage::obj(Slot_scratch + (r.below(1u << Scratch_order) & ~((1u << oo) - 1)),
                                         oo, r.below(16)));
    }
  u->br[4] = 0;  // ends the list
  u->bdr = buffer_descriptor(0, 0, 2) | (r.one_in(4) ? QK_BDR_FPU : 0);
}

// Relative timeouts of at most 16 ms, zero, or a deadline in the past (in
// BR56 and BR57).
uint16_t finite_timeout(Random &r)
{
  switch (r.below(4))
    {
    case 0: return Timeout::Zero;
    case 1:
      {
        Utcb *u = utcb();
        u->br[56] = 0;
        u->br[57] = 0;
        return static_cast<uint16_t>(Timeout::Absolute | 56);
      }
    default: return static_cast<uint16_t>((1 + r.below(1023)) | (r.below(5) << 10));
    }
}

uint32_t finite_timeouts(Random &r)
{
  return timeouts(finite_timeout(r), finite_timeout(r));
}

// Any timeout, never included: for the workers, whom the controller ends.
uint32_t any_timeouts(Random &r)
{
  return r.one_in(16) ? r.next() & 0x7fff7fff : r.one_in(12) ? 0 : finite_timeouts(r);
}

int label_of(Random &r)
{
  static int const labels[] = {
    0, Proto_irq, Proto_page_fault, Proto_exception, Proto_kobject, Proto_task, Proto_thread,
    Proto_log, Proto_scheduler, Proto_factory, Proto_semaphore, -3, -4, -16, -17, -18, -19,
  };
  return r.one_in(8) ? static_cast<int16_t>(r.next()) : r.pick(labels);
}

// A message of random words, typed items and buffers; answers its tag.
qk_msgtag_t random_message(Random &r, Utcb *u, int label, bool printable = false)
{
  unsigned items = r.one_in(3) ? r.below(4) : 0;
  unsigned words = r.below(r.one_in(4) ? 64 : 8);
  if (words + 2 * items > Utcb_mrs)
    items = 0;
  for (unsigned i = 0; i < words; ++i)
    u->mr[i] = printable ? 0x20202020u | (r.next() & 0x3f3f3f3fu) : r.word();
  if (r.one_in(2) && words)
    u->mr[0] = r.below(r.one_in(4) ? 0x20 : 8) | (r.one_in(4) ? r.word() & 0xffff0000u : 0);
  for (unsigned i = 0; i < items; ++i)
    set_item(r, u, words + 2 * i);
  set_buffers(r, u);
  uint32_t flags = r.one_in(8) ? (r.next() & 0x7000) : 0;
  return qk_msgtag_t(label, words, items, flags);
}

// An address where a write cannot hit the fuzzer's own state: the shared
// page, the scratch area, the kernel's half, the lowest pages.
uint32_t hostile_address(Random &r)
{
  static uint32_t const places[] = {reinterpret_cast<uint32_t>(share_page), Scratch_mem,
                                    0xc0000000u, 0xfffff000u, 0};
  return r.pick(places) + r.below(0x1000);
}

// The same for a worker's pc, but never the shared page: the fuzzer's own
// mapping of it is executable, and its random words run as code would
// store anywhere, the fuzzer's own state included.
uint32_t hostile_pc(Random &r)
{
  static uint32_t const places[] = {Scratch_mem, 0xc0000000u, 0xfffff000u, 0};
  return r.pick(places) + r.below(0x1000);
}

// A stack pointer whose pushes cannot hit the fuzzer's own state either:
// the stack grows down, so in the shared page it starts from the top.
uint32_t hostile_stack(Random &r)
{
  uint32_t const a = hostile_address(r);
  uint32_t const share = reinterpret_cast<uint32_t>(share_page);
  return a - share < sizeof(share_page) ? share + sizeof(share_page) - ((a - share) & 0xff8) / 4
                                        : a;
}

// Cache maintenance over any range; user reads and writes (0x10, 0x11)
// where they cannot hit the fuzzer's own state.
void random_mem_op(Random &r)
{
  uint32_t const op = r.below(r.one_in(4) ? 0x20 : 6);
  uint32_t a = r.word();
  if (op & 0x10)
    a = hostile_address(r);
  uint32_t const b = r.one_in(2) ? a + r.below(0x100000) : r.word();
  Ring_entry &e = note("mem op", op, a);
  mem_op(op, a, b);
  e.result = b;
}

// ---- the server: page faults and exceptions of the workers ----

void print(Utest::Text const &t)
{
  Utest::Text line;
  line << "FUZZ: " << t << "\n";
  Qk::log_write(Cap_log, line.data(), line.size());
}


// `own`: a fault that came through the workers' gate. Any other may be a
// table task's thread, which must never get the fuzzer's memory, or a
// worker whose pager was changed; neither gets a page where the fuzzer's
// own code and data lie.
qk_msgtag_t serve_page_fault(Random &r, Utcb *u, bool own)
{
  uint32_t const page = u->mr[0] & ~0xfffu;
  bool const program = page >= Utest::Roottask_lo && page < Utest::Roottask_hi;
  if (own && program && !r.one_in(16))
    {
      // Mapped 1:1, as the root pager does.
      (void)*reinterpret_cast<uint32_t volatile *>(page);
      set_map_item(u, 0, Qk_fpage::mem(page, 12, Qk_fpage::RWX), page);
      return qk_msgtag_t(0, 0, 1, 0);
    }
  switch (r.below(program ? 2 : 4))
    {
    case 0: return qk_msgtag_t(-1, 0, 0, 0);  // refused: an exception
    case 1: return qk_msgtag_t(0, 0, 0, 0);   // no page: the access repeats
    default:
      // Touched first: an unmap may have taken it from the own space.
      (void)*reinterpret_cast<char volatile *>(share_page);
      set_map_item(u, 0, Qk_fpage::mem(reinterpret_cast<uint32_t>(share_page), 12,
                                       r.one_in(2) ? Qk_fpage::RW : Qk_fpage::R), page);
      return qk_msgtag_t(0, 0, 1, 0);
    }
}

qk_msgtag_t serve_exception(Random &r, Utcb *u, qk_msgtag_t req)
{
  if (r.one_in(12))
    return qk_msgtag_t(-1, 0, 0, 0);
  if (req.words() >= Exc_words)
    {
      u->mr[Exc_pc] = reinterpret_cast<uint32_t>(fuzz_thread_entry);
      if (r.one_in(8))
        {
          // Even the psr word; but in plain ARM state (besides, the
          // emulator, not the board, stops on Thumb code across a page
          // boundary). Not the pc: run anywhere in the fuzzer's own code,
          // a worker would wreck the fuzzer's own state.
          unsigned const i = r.below(Exc_words);
          if (i != Exc_pc)
            u->mr[i] = i == Exc_psr ? r.word() & ~Psr_state_bits : r.word();
        }
    }
  return qk_msgtag_t(0, Exc_words, 0, r.one_in(8) ? uint32_t(qk_msgtag_t::QK_TAG_FPU) : 0u);
}

[[noreturn]] void server_loop()
{
  Random r(seed ^ 0x5e4e4e4e);
  Utcb *u = utcb();
  for (;;)
    {
      u->bdr = 0;
      Invoke_result m = Fuzz::invoke(qk_msgtag_t(), Dest_wait, Timeouts_never);
      while (!m.tag.has_error())
        {
          qk_msgtag_t answer;
          if (m.label == Main_handler_label)
            {
              // The controller itself faulted: the fuzzer is broken, not
              // the kernel; say where and stop.
              Utest::Text t;
              t << "FAIL controller exception " << Utest::hex(u->mr[1]) << " at pc "
                << Utest::hex(u->mr[Exc_pc]) << " address " << Utest::hex(u->mr[0]);
              print(t);
              print_ring();
              park();
            }
          if (m.tag.label() == Proto_page_fault && m.tag.words() >= 2)
            answer = serve_page_fault(r, u, m.label == Own_label);
          else if (m.tag.label() == Proto_exception)
            answer = serve_exception(r, u, m.tag);
          else if (r.one_in(3))
            break;  // no answer at all
          else
            answer = random_message(r, u, static_cast<int16_t>(r.next()));
          m = Fuzz::invoke(answer, Dest_reply_and_wait, timeouts(Timeout::Zero, Timeout::Never));
        }
    }
}

// ---- workers ----

// A read that may fault; the worker goes on after it like after any
// other operation (a handler that restarts the worker starts it afresh).
void touch(uint32_t addr)
{
  (void)*reinterpret_cast<uint32_t volatile *>(addr);
}

void worker_op(Random &r, Utcb *u)
{
  switch (r.below(14))
    {
    case 0: case 1: case 2:
      {
        unsigned i = r.below(Table_size);
        Kind const k = table[i].kind;
        qk_msgtag_t tag = random_message(r, u, k == Irq_obj ? Proto_irq : label_of(r),
                                         false);
        (void)Fuzz::invoke(tag, dest(table_slot(i), r.one_in(4) ? r.below(16) : Op_call),
                           any_timeouts(r), r.word());
        break;
      }
    case 3:
      {
        set_buffers(r, u);
        Invoke_result m = Fuzz::invoke(qk_msgtag_t(), Dest_wait, any_timeouts(r));
        if (!m.tag.has_error() && !r.one_in(4))
          (void)Fuzz::invoke(random_message(r, u, label_of(r)), Dest_reply,
                             timeouts(Timeout::Zero, Timeout::Never));
        break;
      }
    case 4:
      {
        int i = find(r, Semaphore_obj);
        if (i >= 0)
          {
            u->mr[0] = Semaphore_down;
            (void)Fuzz::invoke(qk_msgtag_t(Proto_semaphore, 1, 0, 0), dest(table_slot(i), Op_call),
                               any_timeouts(r));
          }
        break;
      }
    case 5:
      {
        int i = r.one_in(2) ? find(r, Irq_obj) : find(r, Semaphore_obj);
        if (i >= 0)
          (void)Fuzz::invoke(qk_msgtag_t(Proto_irq, 0, 0, 0), dest(table_slot(i), QK_OP_SEND),
                             timeouts(Timeout::Zero, Timeout::Zero));
        break;
      }
    case 6:
      // Faults: the scratch area, unaligned words, kernel memory.
      switch (r.below(7))
        {
        case 0: touch(Scratch_mem + r.below(1u << Scratch_mem_order)); break;
        case 1: touch(reinterpret_cast<uint32_t>(share_page) + 1 + r.below(3)); break;
        case 2: touch(0xc0000000u + r.below(0x3fffffff)); break;
        case 3:
          {
            static uint32_t const targets[] = {0xc0008000u, 0xfffff004u, Scratch_mem, 0u};
            reinterpret_cast<void (*)()>(r.pick(targets))();
            break;
          }
        case 4: asm volatile(".word 0xe7f000f0"); break;  // undefined
        case 5: asm volatile("svc #0"); break;            // not from the system-call page
        default: asm volatile("bkpt #0"); break;
        }
      break;
    case 7:
      random_mem_op(r);
      break;
    case 8:
      {
        // Spins, so that it is caught running by cancels, moves and kills.
        for (unsigned n = r.below(20000); n; --n)
          asm volatile("" ::: "memory");
        break;
      }
    case 9:
      {
        static uint32_t const ops[] = {3, 6, 0x10};
        u->mr[0] = r.pick(ops);
        u->mr[1] = r.word();
        (void)Fuzz::invoke(qk_msgtag_t(Proto_thread, 1 + r.below(3), 0, 0),
                           dest(Cap_own_thread, Op_call), finite_timeouts(r));
        break;
      }
    case 10:
      (void)Fuzz::invoke(random_message(r, u, Proto_log, true), dest(Cap_log, QK_OP_SEND),
                         finite_timeouts(r));
      break;
    case 11:
      {
        int i = find(r, Gate_obj);
        if (i >= 0)
          (void)Fuzz::invoke(random_message(r, u, label_of(r)), dest(table_slot(i), Op_call),
                             any_timeouts(r));
        break;
      }
    default:
      (void)Fuzz::invoke(qk_msgtag_t(), Dest_self_receive, timeouts(0, finite_timeout(r)));
      break;
    }
}

void worker_loop()
{
  Utcb *u = utcb();
  unsigned const i = me();
  Random r(seed ^ (i * 0x9e3779b9u) ^ counts[i]);
  for (;;)
    worker_op(r, u);
}

// ---- the controller ----

// Starts a thread of the own task at fuzz_thread_entry; answers 0 or the
// first error.
int start(uint32_t slot, unsigned index, void (*fn)(), uint32_t pager, uint32_t handler,
          unsigned prio, uint32_t cpus)
{
  int r = create_thread(Cap_factory, slot);
  if (r)
    return r;
  Utcb *const u = reinterpret_cast<Utcb *>(utcb_of(index));
  r = thread_control(slot, Cap_own_task, utcb_of(index), pager, handler);
  if (r)
    return r;
  u->user[0] = index;
  u->user[1] = reinterpret_cast<uint32_t>(stacks[index] + Stack_size);
  u->user[2] = reinterpret_cast<uint32_t>(fn);
  r = run_thread(Cap_scheduler, slot, prio, 0, cpus);
  if (r)
    return r;
  return thread_ex_regs(slot, reinterpret_cast<uint32_t>(fuzz_thread_entry), 0);
}

uint32_t random_cpus(Random &r)
{
  uint32_t c = r.next() & cpu_mask;
  return c ? c : cpu_mask;
}

class Controller
{
public:
  explicit Controller(uint32_t seed) : _r(seed) {}

  void round();
  void cleanup();
  // The tasks and gates that kernel memory still holds.
  void measure(unsigned *tasks, unsigned *gates);

private:
  void one_op();
  void create();
  void remove();
  void invoke_raw();
  void bind(uint32_t slot, char const *what);
  void gate_op(unsigned i);
  void irq_op(unsigned i);
  void thread_op(unsigned i);
  void task_op(unsigned i);
  void worker_op();
  void system_op();

  static void done(Ring_entry &e, int r) { e.result = static_cast<uint32_t>(r); }

  Random _r;
};

uint32_t total_invocations()
{
  uint32_t n = 0;
  for (uint32_t c : counts)
    n += c;
  return n;
}


void Controller::round()
{
  for (unsigned n = 1; n <= Round_ops; ++n)
    {
      one_op();
      if (n % 50 == 0)
        {
          Utest::Text t;
          t << "progress " << total_invocations();
          Ring_entry &e = note("progress", n, 0);
          print(t);
          done(e, 0);
        }
    }
}

void Controller::one_op()
{
  uint32_t const choice = _r.below(16);
  done(note("step", choice, 0), 0);
  switch (choice)
    {
    case 0: case 1: create(); break;
    case 2: remove(); break;
    case 3: case 4: invoke_raw(); break;
    case 5: case 6: case 7: worker_op(); break;
    case 8: system_op(); break;
    default:
      {
        unsigned i = _r.below(Table_size);
        switch (table[i].kind)
          {
          case Gate_obj: gate_op(i); break;
          case Irq_obj: case Semaphore_obj: irq_op(i); break;
          case Thread_obj: thread_op(i); break;
          case Task_obj: task_op(i); break;
          default: invoke_raw(); break;
          }
      }
    }
}

void Controller::create()
{
  unsigned const i = _r.below(Table_size);
  uint32_t const slot = table_slot(i);
  int f = find(_r, Factory_obj);
  uint32_t const factory = f >= 0 && _r.one_in(3) ? table_slot(f) : Cap_factory;
  Kind k = static_cast<Kind>(1 + _r.below(Kinds - 1));
  Ring_entry &e = note("create", slot, k);
  int res;
  switch (k)
    {
    case Task_obj:
      res = create_task(factory, slot, _r.one_in(8) ? Qk_fpage(_r.word())
                                                     : Qk_fpage::mem(Foreign_utcbs, 12, 0));
      if (!res)
        // Its pager and exception handler in slot 4: the server, through
        // a gate of its own.
        (void)task_map(slot, Cap_own_task, Qk_fpage::obj(Slot_foreign_gate, 0, Qk_fpage::RWX),
                       Cap_pager << QK_CAP_SHIFT);
      break;
    case Thread_obj: res = create_thread(factory, slot); break;
    case Gate_obj:
      res = create_gate(factory, slot, _r.one_in(2) ? worker_slot(_r.below(workers)) : 0,
                        _r.word());
      break;
    case Irq_obj: res = create_irq(factory, slot); break;
    case Semaphore_obj: res = create_semaphore(factory, slot); break;
    case Factory_obj:
      res = create_factory(factory, slot, _r.one_in(4) ? _r.word() : _r.below(0x40000));
      break;
    default:
      // A kind of the factory's own choosing: random words.
      utcb()->mr[0] = static_cast<uint32_t>(label_of(_r));
      utcb()->mr[1] = Factory_arg_int;
      utcb()->mr[2] = _r.word();
      res = factory_invoke(factory, slot, 3, 0);
      break;
    }
  done(e, res);
  if (!res)
    table[i].kind = k;
}

void Controller::remove()
{
  unsigned const i = _r.below(Table_size);
  if (_r.one_in(4))
    {
      // A range of the table, with random rights and flags.
      unsigned o = _r.below(6);
      uint32_t base = table_slot(i) & ~((1u << o) - 1);
      uint32_t mask = (_r.one_in(2) ? Unmap_own : 0) | (_r.one_in(2) ? Unmap_delete : 0)
                      | _r.below(16);
      Ring_entry &e = note("unmap", base | o << 24, mask);
      done(e, task_unmap(Cap_own_task, Qk_fpage::obj(base, o, _r.below(16)), mask));
      for (unsigned j = 0; j < (1u << o); ++j)
        if (base + j >= Slot_table && base + j < Slot_table + Table_size
            && !task_cap_valid(Cap_own_task, base + j))
          table[base + j - Slot_table].kind = None;
      return;
    }
  Ring_entry &e = note("delete", table_slot(i), table[i].kind);
  done(e, delete_cap(table_slot(i)));
  table[i].kind = None;
}

void Controller::invoke_raw()
{
  static uint32_t const systems[] = {Cap_icu, Cap_scheduler, Cap_log, Cap_factory};
  Utcb *u = utcb();
  uint32_t slot;
  int label;
  if (_r.one_in(6))
    {
      slot = _r.pick(systems);
      label = _r.one_in(4) ? label_of(_r) : slot == Cap_icu ? Proto_irq
                                          : slot == Cap_scheduler ? Proto_scheduler
                                          : slot == Cap_log ? Proto_log : Proto_factory;
    }
  else
    {
      slot = table_slot(_r.below(Table_size));
      label = label_of(_r);
    }
  qk_msgtag_t tag = random_message(_r, u, label, slot == Cap_log);
  // The interrupt controller's reboot would end the run.
  if (slot == Cap_icu && label == 0 && u->mr[0] == 1)
    u->mr[1] = 0;
  if (slot == Cap_factory)
    set_rcv_slot(u, 2, Slot_scratch + _r.below(1u << Scratch_order));
  uint32_t const ops = _r.one_in(4) ? _r.below(16) : Op_call;
  Ring_entry &e = note("raw", dest(slot, ops), tag.raw);
  done(e, static_cast<int>(Fuzz::invoke(tag, dest(slot, ops), finite_timeouts(_r),
                                          _r.word()).tag.raw));
}

// A gate or IRQ bound to a worker or the server, with any label.
void Controller::bind(uint32_t slot, char const *what)
{
  uint32_t t = _r.one_in(4) ? Slot_server : worker_slot(_r.below(workers));
  Ring_entry &e = note(what, slot, t);
  done(e, bind_thread(slot, t, _r.word()));
}

void Controller::gate_op(unsigned i)
{
  uint32_t const slot = table_slot(i);
  switch (_r.below(3))
    {
    case 0:
      bind(slot, "gate bind");
      break;
    case 1:
      {
        uint32_t label;
        Ring_entry &e = note("gate info", slot, 0);
        done(e, gate_info(slot, &label));
        break;
      }
    default:
      {
        qk_msgtag_t tag = random_message(_r, utcb(), label_of(_r));
        Ring_entry &e = note("gate call", slot, tag.raw);
        done(e, static_cast<int>(
                    Fuzz::invoke(tag, dest(slot, Op_call), finite_timeouts(_r)).tag.raw));
      }
    }
}

void Controller::irq_op(unsigned i)
{
  uint32_t const slot = table_slot(i);
  switch (_r.below(6))
    {
    case 0:
      bind(slot, "irq bind");
      break;
    case 1:
      {
        Ring_entry &e = note("irq trigger", slot, 0);
        done(e, irq_trigger(slot));
        break;
      }
    case 2:
      {
        // Interrupt numbers around the controller's range, the log's pin.
        uint32_t nr = _r.one_in(8) ? _r.word() : _r.below(80);
        uint32_t icu = _r.one_in(4) ? Cap_log : Cap_icu;
        Icu_op op = static_cast<Icu_op>(_r.below(7));
        Ring_entry &e = note("icu", nr, op);
        // Mask and unmask have no answer: a call waits out its timeout.
        Utcb *u = utcb();
        u->mr[0] = op;
        u->mr[1] = nr;
        set_map_item(u, 2, Qk_fpage::obj(slot, 0, Qk_fpage::RWX));
        done(e, Qk::result(Fuzz::invoke(qk_msgtag_t(Proto_irq, 2, 1, 0), dest(icu, Op_call),
                                        finite_timeouts(_r))));
        break;
      }
    case 3:
      {
        Ring_entry &e = note("down", slot, 0);
        done(e, semaphore_down(slot, finite_timeouts(_r)));
        break;
      }
    case 4:
      {
        Ring_entry &e = note("irq recv", slot, 0);
        done(e, Qk::result(Fuzz::invoke(qk_msgtag_t(), dest(slot, QK_OP_RECV),
                                         finite_timeouts(_r))));
        break;
      }
    default:
      {
        Ring_entry &e = note("detach", slot, 0);
        utcb()->mr[0] = 1;
        done(e, Qk::result(Fuzz::invoke(qk_msgtag_t(Proto_irq, 1, 0, 0), dest(slot, Op_call),
                                         finite_timeouts(_r))));
      }
    }
}

// A thread of the table: bound to a table task, placed, started anywhere.
void Controller::thread_op(unsigned i)
{
  uint32_t const slot = table_slot(i);
  Utcb *u = utcb();
  switch (_r.below(5))
    {
    case 0:
      {
        int t = find(_r, Task_obj);
        if (t < 0)
          return;
        Ring_entry &e = note("bind", slot, table_slot(t));
        done(e, thread_control(slot, table_slot(t), Foreign_utcbs + _r.below(8) * sizeof(Utcb),
                               Cap_pager, Cap_pager));
        break;
      }
    case 1:
      {
        Ring_entry &e = note("run", slot, 0);
        done(e, run_thread(Cap_scheduler, slot, 1 + _r.below(Max_worker_prio), _r.below(4) * 1000,
                           random_cpus(_r)));
        break;
      }
    case 2:
      {
        uint32_t flags = _r.one_in(2) ? Exr_cancel : 0;
        if (_r.one_in(3))
          flags |= Exr_trigger;
        Ring_entry &e = note("exregs", slot, flags);
        u->mr[0] = Thread_ex_regs | flags;
        u->mr[1] = _r.word();
        u->mr[2] = _r.word();
        done(e, Qk::result(Fuzz::invoke(qk_msgtag_t(Proto_thread, 3, 0, 0), dest(slot, Op_call),
                                        finite_timeouts(_r))));
        break;
      }
    default:
      invoke_raw();
    }
}

// A table task: memory and capabilities of the fuzzer mapped in and out,
// kernel-user memory added, slots tested.
void Controller::task_op(unsigned i)
{
  uint32_t const slot = table_slot(i);
  switch (_r.below(4))
    {
    case 0:
      {
        uint32_t fp = safe_fpage(_r);
        Ring_entry &e = note("map", slot, fp);
        done(e, task_map(slot, Cap_own_task, Qk_fpage(fp), uncounted_caps(_r.word(), fp)));
        break;
      }
    case 1:
      {
        uint32_t fp = _r.one_in(2) ? _r.word() : safe_fpage(_r);
        Ring_entry &e = note("task unmap", slot, fp);
        done(e, task_unmap(slot, Qk_fpage(fp), _r.word()));
        break;
      }
    case 2:
      {
        uint32_t fp = _r.word();
        Ring_entry &e = note("ku mem", slot, fp);
        done(e, task_add_ku_mem(slot, Qk_fpage(fp)));
        break;
      }
    default:
      {
        // Back into the scratch area of the own task.
        uint32_t fp = _r.one_in(2) ? Qk_fpage::obj(_r.below(0x40), _r.below(4), _r.below(16)).raw
                                   : Qk_fpage::mem(_r.word(), 12 + _r.below(4), _r.below(16)).raw;
        uint32_t base = Qk_fpage(fp).type() == Qk_fpage::Obj
                          ? (Slot_scratch + _r.below(1u << Scratch_order)) << QK_CAP_SHIFT
                          : Scratch_mem + _r.below(1u << Scratch_mem_order);
        Ring_entry &e = note("map back", slot, fp);
        done(e, task_map(Cap_own_task, slot, Qk_fpage(fp), base));
      }
    }
}

// The workers: started, cancelled, restarted, moved, rebound and deleted
// wherever they are.
void Controller::worker_op()
{
  unsigned const w = _r.below(workers);
  uint32_t const slot = worker_slot(w);
  Utcb *u = utcb();
  if (!worker_running[w])
    {
      uint32_t pager = _r.one_in(4) ? uint32_t(Cap_pager) : uint32_t(Slot_server_gate);
      Ring_entry &e = note("start", slot, pager);
      int r = start(slot, w, worker_loop, pager, Slot_server_gate, 1 + _r.below(Max_worker_prio),
                    random_cpus(_r));
      done(e, r);
      if (r)
        (void)delete_cap(slot);
      else
        worker_running[w] = true;
      return;
    }
  switch (_r.below(8))
    {
    case 0:
      {
        Ring_entry &e = note("kill", slot, 0);
        done(e, delete_cap(slot));
        worker_running[w] = false;
        break;
      }
    case 1: case 2:
      {
        Ring_entry &e = note("move", slot, 0);
        done(e, run_thread(Cap_scheduler, slot, 1 + _r.below(Max_worker_prio), _r.below(3) * 500,
                           random_cpus(_r)));
        break;
      }
    case 3: case 4:
      {
        uint32_t flags = _r.one_in(2) ? Exr_cancel : 0;
        if (_r.one_in(3))
          flags |= Exr_trigger;
        // Elsewhere than the fuzzer's own code, which would wreck its state.
        uint32_t ip = _r.one_in(4) ? hostile_pc(_r)
                                   : reinterpret_cast<uint32_t>(fuzz_thread_entry);
        Ring_entry &e = note("exregs", slot, flags | (ip & 0xfff));
        u->mr[0] = Thread_ex_regs | flags;
        u->mr[1] = _r.one_in(3) ? ~0u : ip;
        u->mr[2] = _r.one_in(2) ? ~0u : hostile_stack(_r);
        done(e, Qk::result(Fuzz::invoke(qk_msgtag_t(Proto_thread, 3, 0, 0), dest(slot, Op_call),
                                        finite_timeouts(_r))));
        break;
      }
    case 5:
      {
        // The server, the root pager or nothing. The reply to a page fault
        // or an exception may map anywhere in the fuzzer's own space, where
        // a worker would answer with random items; an object that answers
        // at once with an error makes the faulting worker spin for ever,
        // which starves the lower priorities of its CPU and every request
        // that waits for them.
        uint32_t pager = _r.pick({uint32_t(Cap_pager), uint32_t(Slot_server_gate),
                                  uint32_t(Slot_server), uint32_t(Slot_empty)});
        uint32_t handler = _r.pick({uint32_t(Slot_server_gate), uint32_t(Slot_server_gate),
                                    uint32_t(Slot_server), uint32_t(Slot_empty)});
        Ring_entry &e = note("control", slot, pager);
        u->mr[0] = Thread_control | Control_set_pager | Control_set_handler;
        u->mr[1] = pager << QK_CAP_SHIFT;
        u->mr[2] = handler << QK_CAP_SHIFT;
        u->mr[3] = 0;
        u->mr[4] = 0;
        u->mr[5] = 0;
        done(e, Qk::result(Fuzz::invoke(qk_msgtag_t(Proto_thread, 6, 0, 0), dest(slot, Op_call),
                                        finite_timeouts(_r))));
        break;
      }
    case 6:
      {
        int i = find(_r, Irq_obj);
        if (i < 0)
          return;
        Ring_entry &e = note("del irq", slot, table_slot(i));
        done(e, thread_register_del_irq(slot, table_slot(i)));
        break;
      }
    default:
      {
        // Thread operations with random words: stats, switch, vCPU,
        // senders, TPIDRURO and unknown ones.
        static uint32_t const ops[] = {3, 6, 0x10, 8, 0x7fff};
        unsigned words = 1 + _r.below(6);
        for (unsigned k = 0; k < words; ++k)
          u->mr[k] = _r.word();
        u->mr[0] = _r.pick(ops) | (_r.one_in(4) ? _r.word() & 0xffff0000u : 0);
        Ring_entry &e = note("thread op", slot, u->mr[0]);
        done(e, Qk::result(Fuzz::invoke(qk_msgtag_t(Proto_thread, words, 0, 0),
                                        dest(slot, Op_call), finite_timeouts(_r))));
      }
    }
}

// The objects every program holds: scheduler, interrupt controller, log,
// memory operations, the own task's slot tests.
void Controller::system_op()
{
  switch (_r.below(6))
    {
    case 0:
      {
        Sched_cpus c;
        uint32_t set = _r.word();
        Ring_entry &e = note("sched info", set, 0);
        done(e, scheduler_info(Cap_scheduler, set, &c));
        break;
      }
    case 1:
      {
        uint64_t us;
        uint32_t set = _r.word();
        Ring_entry &e = note("idle time", set, 0);
        done(e, idle_time(Cap_scheduler, set, _r.word(), &us));
        break;
      }
    case 2:
      {
        Icu_properties p;
        Ring_entry &e = note("icu info", 0, 0);
        done(e, icu_info(_r.one_in(2) ? Cap_icu : Cap_log, &p));
        break;
      }
    case 3:
      {
        random_mem_op(_r);
        break;
      }
    case 4:
      {
        uint32_t s = _r.word() >> QK_CAP_SHIFT;
        Ring_entry &e = note("cap test", s, 0);
        done(e, task_cap_valid(Cap_own_task, s));
        break;
      }
    default:
      {
        Log_attr a;
        Ring_entry &e = note("log attr", 0, 0);
        done(e, log_get_attr(Cap_log, &a));
      }
    }
}

void Controller::cleanup()
{
  for (unsigned w = 0; w < Max_workers; ++w)
    if (worker_running[w])
      {
        Ring_entry &e = note("kill", worker_slot(w), 0);
        done(e, delete_cap(worker_slot(w)));
        worker_running[w] = false;
      }
  Ring_entry &e = note("clear", 0, 0);
  done(e, task_unmap(Cap_own_task, Qk_fpage::obj(Slot_table, 8, 0xf), Unmap_own | Unmap_delete));
  (void)task_unmap(Cap_own_task, Qk_fpage::obj(Slot_scratch, Scratch_order, 0xf),
                   Unmap_own | Unmap_delete);
  (void)task_unmap(Cap_own_task, Qk_fpage::mem(Scratch_mem, Scratch_mem_order, Qk_fpage::RWX),
                   Unmap_own);
  for (Obj &o : table)
    o.kind = None;
}

void Controller::measure(unsigned *tasks, unsigned *gates)
{
  unsigned t = 0, g = 0;
  while (t < (1u << Probe_order) && !create_task(Cap_factory, Slot_probe_tasks + t, Qk_fpage()))
    ++t;
  while (g < (1u << Probe_order) && !create_gate(Cap_factory, Slot_probe_gates + g, 0, 0))
    ++g;
  for (uint32_t base : {uint32_t(Slot_probe_gates), uint32_t(Slot_probe_tasks)})
    (void)task_unmap(Cap_own_task, Qk_fpage::obj(base, Probe_order, 0xf), Unmap_own | Unmap_delete);
  *tasks = t;
  *gates = g;
}

// Reads "<seed> <cpus> <invocations>" from the console.
void read_settings(uint32_t *invocations)
{
  say("ready");
  char line[64];
  unsigned len = 0;
  for (;;)
    {
      char buf[16];
      size_t n = 0;
      bool drained;
      if (log_read(Cap_log, buf, sizeof(buf), &n, &drained) < 0 || !n)
        {
          Utest::sleep_ms(10);
          continue;
        }
      for (size_t i = 0; i < n; ++i)
        {
          if (buf[i] == '\r' || buf[i] == '\n')
            {
              uint32_t v[3] = {};
              unsigned k = 0;
              bool digits = false;
              for (unsigned j = 0; j < len && k < 3; ++j)
                if (line[j] >= '0' && line[j] <= '9')
                  {
                    v[k] = v[k] * 10 + (line[j] - '0');
                    digits = true;
                  }
                else if (digits)
                  {
                    ++k;
                    digits = false;
                  }
              if (digits)
                ++k;
              if (k == 3 && (v[1] == 1 || v[1] == 4))
                {
                  seed = v[0];
                  cpu_mask = v[1] == 1 ? 1 : 0xf;
                  *invocations = v[2];
                  return;
                }
              say("expected: <seed> <cpus 1 or 4> <invocations>");
              len = 0;
            }
          else if (len < sizeof(line))
            line[len++] = buf[i];
        }
    }
}

} // namespace

extern "C" void qk_main(uint32_t)
{
  utcb()->user[0] = Main_index;
  Utest::Case setup;
  Utest::setup(setup);
  if (setup.failed())
    {
      Utest::Text t;
      t << "FAIL setup: " << setup.detail();
      print(t);
      park();
    }
  uint32_t target;
  read_settings(&target);
  {
    Utest::Text t;
    t << "seed " << seed << " cpus " << (cpu_mask == 1 ? 1 : 4) << " target " << target
      << " ring " << Utest::hex(reinterpret_cast<uint32_t>(ring)) << " " << Ring_size;
    print(t);
  }

  int r = run_thread(Cap_scheduler, Cap_own_thread, Main_prio, 0, 1);
  if (!r)
    r = start(Slot_server, Server_index, server_loop, Cap_pager, 0, Server_prio,
              1u << (31 - __builtin_clz(cpu_mask)));
  if (!r)
    r = create_gate(Cap_factory, Slot_server_gate, Slot_server, Own_label);
  if (!r)
    r = create_gate(Cap_factory, Slot_foreign_gate, Slot_server, Foreign_label);
  if (!r)
    r = create_gate(Cap_factory, Slot_main_handler, Slot_server, Main_handler_label);
  if (!r)
    {
      Utcb *u = utcb();
      u->mr[0] = Thread_control | Control_set_handler;
      u->mr[1] = 0;
      u->mr[2] = Slot_main_handler << QK_CAP_SHIFT;
      u->mr[3] = u->mr[4] = u->mr[5] = 0;
      r = Qk::result(call(Cap_own_thread, qk_msgtag_t(Proto_thread, 6, 0, 0)));
    }
  if (r)
    {
      Utest::Text t;
      t << "FAIL start: " << r;
      print(t);
      park();
    }

  Controller c(seed);
  for (unsigned round = 0;; ++round)
    {
      c.round();
      c.cleanup();
      // Deletions end after grace periods, on every CPU.
      Utest::sleep_ms(100);
      unsigned tasks, gates;
      c.measure(&tasks, &gates);
      uint32_t const n = total_invocations();
      Utest::Text t;
      t << "round " << round << " invocations " << n << " tasks " << tasks << " gates " << gates;
      print(t);
      if (n >= target)
        {
          Utest::Text d;
          d << "done " << n << " invocations, " << round + 1 << " rounds";
          print(d);
          park();
        }
    }
}
