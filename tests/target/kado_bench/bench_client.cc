// The root task's benchmark: a program in a task of its own, started with a
// region map of the root task as its pager, touches fresh pages of a
// dataspace attached there; each first touch is a page fault that the
// region map serves from the dataspace.
#include "bench_figure.h"
#include "client_thread.h"
#include "debug.h"
#include "env.h"
#include "loader.h"
#include "allocator.h"
#include "qk_caps.h"
#include "qk_factory.h"
#include "qk_ipc.h"
#include "qk_task.h"

namespace {

using namespace Qk;

constexpr int Proto_dataspace = 0x4000;
constexpr int Proto_rm = 0x4005;
constexpr unsigned Rounds = 16;
constexpr uint32_t Page = 0x1000;
constexpr uint32_t Ds_at = 0x10000000;
constexpr uint32_t Ds_size = (Bench::Runs + 1) * Rounds * Page;
constexpr uint32_t Attach_rw = 6;

uint32_t mem_slot;

// Words, at most one capability as a map item, and the slot for the
// capability of the answer.
[[nodiscard]] int call(uint32_t dest, int proto, std::initializer_list<uint32_t> words,
                       uint32_t item = 0, uint32_t rcv = 0)
{
  Utcb *u = utcb();
  unsigned n = 0;
  for (uint32_t w : words)
    u->mr[n++] = w;
  if (item)
    set_map_item(u, n, Qk_fpage::obj(item, 0, 0xf));
  u->bdr = 0;
  if (rcv)
    set_rcv_slot(u, 0, rcv);
  return result(Qk::call(dest, qk_msgtag_t(proto, n, item ? 1 : 0, 0)));
}

// The objects, at the same slots in the client's and the program's
// capability spaces.
uint32_t rm, ds;

// What the program measured and how far it got; the client prints it.
uint32_t volatile per_round[Bench::Runs];
int volatile attached = 1;  // 1 until the program has tried
bool volatile measured;

// In the program: the dataspace into its address space, then each run
// writes to the first word of fresh pages.
[[noreturn]] void program_main()
{
  attached = call(rm, Proto_rm, {0, Ds_at, Ds_size, Attach_rw, 0, 0, 0, ds}, ds);
  if (attached < 0)
    park();
  uint32_t page = Ds_at;
  for (unsigned run = 0; run <= Bench::Runs; ++run)
    {
      uint32_t const start = Bench::cycle_counter();
      for (unsigned i = 0; i < Rounds; ++i, page += Page)
        *reinterpret_cast<uint32_t volatile *>(page) = i;
      if (run)
        per_round[run - 1] = (Bench::cycle_counter() - start) / Rounds;
    }
  measured = true;
  park();
}

constexpr unsigned Program_stack = 2048;
alignas(8) char program_stack[Program_stack];

// The region map with the dataspace attached, the program's task with the
// root task's image, and its thread paged by the region map; answers 0 or
// the first error, with the step in *step.
[[nodiscard]] int start_program(char const **step)
{
  rm = Utest::new_slot();
  ds = Utest::new_slot();
  *step = "creating the region map";
  if (int r = call(mem_slot, Proto_factory, {uint32_t(Proto_rm)}, 0, rm))
    return r;
  *step = "creating the dataspace";
  if (int r = call(mem_slot, Proto_factory,
                   {uint32_t(Proto_dataspace), Factory_arg_int, Ds_size, Factory_arg_int, 0}, 0, ds))
    return r;
  *step = "creating the task";
  uint32_t const task = Utest::new_slot();
  if (int r = create_task(Cap_factory, task, Qk_fpage::mem(0xbfff0000, 12, 0)))
    return r;
  *step = "mapping the image";
  if (long r = Kado_test::map_image(task))
    return static_cast<int>(r);
  *step = "mapping the objects";
  for (uint32_t slot : {rm, ds})
    if (int r = task_map(task, Cap_own_task, Qk_fpage::obj(slot, 0, 0xf), slot << 12))
      return r;
  *step = "starting the program";
  uint32_t thread;
  return Utest::start_thread({.entry = program_main, .prio = 1, .handler = rm, .pager = rm,
                              .task = task, .utcb = 0xbfff0000,
                              .stack = reinterpret_cast<uint32_t>(program_stack + Program_stack)},
                             &thread);
}

void client_main()
{
  Utest::Text what;
  what << "page fault kado region map";
  char const *step = "";
  if (int r = start_program(&step))
    {
      Utest::Text t;
      Utest::print_line(t << "BENCH: FAIL " << what << ": " << step << " answered " << r);
    }
  else
    {
      for (unsigned i = 0; i < 300 && !measured && attached >= 0; ++i)
        Utest::sleep_ms(10);
      if (!measured)
        {
          Utest::Text t;
          if (attached < 0)
            Utest::print_line(t << "BENCH: FAIL " << what << ": attaching the dataspace answered "
                                << attached);
          else
            Utest::print_line(t << "BENCH: FAIL " << what << ": the program did not finish");
        }
      else
        {
          uint32_t v[Bench::Runs];
          for (unsigned i = 0; i < Bench::Runs; ++i)
            v[i] = per_round[i];
          Bench::report(what, "first write to a page of a dataspace", Rounds, v);
        }
    }
  Utest::Text t;
  Utest::print_line(t << "BENCH: done");
  park();
}

} // namespace

namespace Kado {

void start_loader(Cmdline::Word, Cmdline::Word)
{
  mem_slot = Allocator::root().obj_cap() >> 12;
  Kado_test::start_client_thread(client_main);
}

} // namespace Kado
