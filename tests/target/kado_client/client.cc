// The client of the root task's objects: a thread of the root task's own
// task started where the program loader would be, that reaches the root
// objects only through their gates and prints one line per test.
#include <string.h>

#include "allocator.h"
#include "client_thread.h"
#include "debug.h"
#include "exceptions.h"
#include "env.h"
#include "loader.h"
#include "qk_caps.h"
#include "qk_factory.h"
#include "qk_ipc.h"
#include "qk_task.h"
#include "utest.h"

namespace {

using Utest::Case;
using namespace Qk;

// The selector of the root allocator's gate, as the name space hands it out.
uint32_t mem_slot;

constexpr int Proto_meta = -21;
constexpr int Proto_dataspace = 0x4000;
constexpr int Proto_debug = -32768;

[[nodiscard]] int call_words(uint32_t slot, int proto, std::initializer_list<uint32_t> words)
{
  Utcb *u = utcb();
  unsigned n = 0;
  for (uint32_t w : words)
    u->mr[n++] = w;
  return result(call(slot, qk_msgtag_t(proto, n, 0, 0)));
}

// A factory request to `alloc`: MR0 the kind, then typed integer arguments;
// the new capability into `slot`.
[[nodiscard]] int create(uint32_t alloc, uint32_t slot, int kind,
                         std::initializer_list<uint32_t> ints)
{
  Utcb *u = utcb();
  unsigned n = 0;
  u->mr[n++] = static_cast<uint32_t>(kind);
  for (uint32_t v : ints)
    {
      u->mr[n++] = Factory_arg_int;
      u->mr[n++] = v;
    }
  u->bdr = 0;
  set_rcv_slot(u, 0, slot);
  return result(call(alloc, qk_msgtag_t(Proto_factory, n, 0, 0)));
}

void meta_protocol(Case &c)
{
  Utcb *u = utcb();
  c.expect_eq("number of interfaces", call_words(mem_slot, Proto_meta, { 0 }), 1);
  if (c.expect_eq("interface 0", call_words(mem_slot, Proto_meta, { 1, 0 }), 0))
    {
      c.expect_eq("its protocol", u->mr[0], uint32_t(Proto_factory));
      char const *name = reinterpret_cast<char const *>(&u->mr[2]);
      c.expect_eq("name length", u->mr[1], strlen(name) + 1);
      c.expect("a name", strlen(name) > 0);
    }
  c.expect_eq("interface 1", call_words(mem_slot, Proto_meta, { 1, 1 }), uint32_t(-34));
  struct Supports { int proto; uint32_t answer; };
  for (Supports s : { Supports{ Proto_factory, 1 }, Supports{ Proto_debug, 1 },
                      Supports{ 0, 0 }, Supports{ Proto_dataspace, 0 } })
    c.expect_eq("supports", call_words(mem_slot, Proto_meta, { 2, uint32_t(s.proto) }), s.answer);
  c.expect_eq("unknown meta op", call_words(mem_slot, Proto_meta, { 7 }), uint32_t(-38));
  c.expect_eq("meta without words", call_words(mem_slot, Proto_meta, {}), uint32_t(-1001));
  c.expect_eq("unknown protocol", call_words(mem_slot, 0x1234, {}), uint32_t(-39));
  c.expect_eq("meta op 1 without index", call_words(mem_slot, Proto_meta, { 1 }), uint32_t(-1001));
}

void server_loop(Case &c)
{
  // A gate to the root task's thread whose label names no object.
  uint32_t const gate = Utest::new_slot();
  if (c.expect_eq("gate of label 0", create_gate(Cap_factory, gate, Cap_own_thread, 0), 0))
    c.expect_eq("no object", call_words(gate, Proto_meta, { 0 }), uint32_t(-2));
  // An exception message is never answered.
  Utcb *u = utcb();
  u->mr[0] = 0;
  Invoke_result r = call(mem_slot, qk_msgtag_t(Proto_exception, 1, 0, 0),
                         timeouts(timeout_us(1000000), timeout_us(200000)));
  c.expect_eq("exception unanswered", result(r), uint32_t(ipc_error_number(Ipc_recv_timeout)));
  // The loop serves on.
  c.expect_eq("served after it", call_words(mem_slot, Proto_meta, { 0 }), 1);
}

void allocator_errors(Case &c)
{
  uint32_t const slot = Utest::new_slot();
  c.expect_eq("unknown kind", create(mem_slot, slot, 0x7777, {}), uint32_t(-19));
  c.expect_eq("no words", call_words(mem_slot, Proto_factory, {}), uint32_t(-1001));
  c.expect_eq("dataspace of size 0", create(mem_slot, slot, Proto_dataspace, { 0 }), uint32_t(-34));
  c.expect_eq("dataspace without size", create(mem_slot, slot, Proto_dataspace, {}), uint32_t(-22));
  c.expect_eq("allocator of limit 0", create(mem_slot, slot, Proto_factory, { 0 }), uint32_t(-22));
  // An argument that claims more bytes than the message holds.
  Utcb *u = utcb();
  u->mr[0] = static_cast<uint32_t>(Proto_factory);
  u->mr[1] = 0x00100001;
  c.expect_eq("argument beyond the message", result(call(mem_slot, qk_msgtag_t(Proto_factory, 2, 0, 0))),
              uint32_t(-1001));
  // The same capability without the right to create (use and W only).
  uint32_t const weak = Utest::new_slot();
  if (c.expect_eq("copy without S", task_map(Cap_own_task, Cap_own_task,
                                             Qk_fpage::obj(mem_slot, 0, 5), weak << 12), 0))
    c.expect_eq("create without S", create(weak, slot, Proto_factory, { 4096 }), uint32_t(-1));
  c.expect_eq("debug", call_words(mem_slot, Proto_debug, { 0 }), 0);
}

void child_allocators(Case &c)
{
  uint32_t const child = Utest::new_slot();
  uint32_t const grandchild = Utest::new_slot();
  if (!c.expect_eq("child of 64 KiB", create(mem_slot, child, Proto_factory, { 0x10000 }), 0))
    return;
  c.expect_eq("its meta info", call_words(child, Proto_meta, { 2, uint32_t(Proto_factory) }), 1);
  c.expect_eq("grandchild beyond the limit", create(child, grandchild, Proto_factory, { 0x10001 }),
              uint32_t(-12));
  c.expect_eq("grandchild within it", create(child, grandchild, Proto_factory, { 0x8000 }), 0);
  c.expect_eq("second grandchild beyond what is left",
              create(child, Utest::new_slot(), Proto_factory, { 0x8000 }), uint32_t(-12));
}

// The size and flags that the dataspace's info operation answers.
[[nodiscard]] bool ds_info(Case &c, uint32_t ds, uint32_t *size)
{
  if (!c.expect_eq("info", call_words(ds, Proto_dataspace, { 2 }), 0))
    return false;
  *size = utcb()->mr[0];
  return true;
}

void dataspaces(Case &c)
{
  struct Kind { char const *what; uint32_t flags; };
  for (Kind k : { Kind{ "non-contiguous", 0 }, Kind{ "contiguous", 1 }, Kind{ "2 MiB pages", 5 } })
    {
      uint32_t const ds = Utest::new_slot();
      if (!c.expect_eq(k.what, create(mem_slot, ds, Proto_dataspace, { 0x10000, k.flags }), 0))
        continue;
      c.expect_eq("its protocol", call_words(ds, Proto_meta, { 2, uint32_t(Proto_dataspace) }), 1);
      uint32_t size;
      if (ds_info(c, ds, &size))
        c.expect_eq("its size", size, 0x10000);
      c.expect_eq("unknown op", call_words(ds, Proto_dataspace, { 0x55 }), uint32_t(-38));
    }
  uint32_t const slot = Utest::new_slot();
  c.expect_eq("negative non-contiguous", create(mem_slot, slot, Proto_dataspace, { uint32_t(-4096), 0 }),
              uint32_t(-34));
  c.expect_eq("alignment beyond 31", create(mem_slot, slot, Proto_dataspace, { 4096, 1, 32 }),
              uint32_t(-34));
  c.expect_eq("flags of another type", [&] {
    Utcb *u = utcb();
    u->mr[0] = Proto_dataspace;
    u->mr[1] = Factory_arg_int;
    u->mr[2] = 4096;
    u->mr[3] = 0x40002;  // a string where the flags belong
    u->mr[4] = 0;
    u->bdr = 0;
    set_rcv_slot(u, 0, slot);
    return result(call(mem_slot, qk_msgtag_t(Proto_factory, 5, 0, 0)));
  }(), uint32_t(-22));
}

void other_kinds(Case &c)
{
  struct Kind { char const *what; int proto; int base; };
  for (Kind k : { Kind{ "name space", 0x4001, 0x4001 }, Kind{ "region map", 0x4005, -8 } })
    {
      uint32_t const slot = Utest::new_slot();
      if (c.expect_eq(k.what, create(mem_slot, slot, k.proto, {}), 0))
        c.expect_eq("its protocols", call_words(slot, Proto_meta, { 2, uint32_t(k.base) }), 1);
    }
  // Logs, scheduler proxies and DMA spaces are not made here.
  for (int kind : { -13, -14, 0x4008 })
    c.expect_eq("not served", create(mem_slot, Utest::new_slot(), kind, {}), uint32_t(-19));
}

void dataspace_limits(Case &c)
{
  uint32_t const child = Utest::new_slot();
  if (!c.expect_eq("child of 1 MiB", create(mem_slot, child, Proto_factory, { 0x100000 }), 0))
    return;
  // Failed requests leave nothing behind in the child's quota.
  uint32_t const slot = Utest::new_slot();
  c.expect_eq("contiguous beyond the limit", create(child, slot, Proto_dataspace, { 0x200000, 1 }),
              uint32_t(-12));
  c.expect_eq("size 0", create(child, slot, Proto_dataspace, { 0, 1 }), uint32_t(-34));
  c.expect_eq("allocator beyond the limit", create(child, slot, Proto_factory, { 0x100000 }),
              uint32_t(-12));
  // All the child has but 64 KiB, in one piece: the quota less the page
  // that holds the dataspace object itself.
  uint32_t const all = Utest::new_slot();
  if (c.expect_eq("all but 64 KiB", create(child, all, Proto_dataspace, { uint32_t(-0x10000), 1 }), 0))
    {
      uint32_t size;
      if (ds_info(c, all, &size))
        c.expect_eq("its size", size, 0x100000 - 0x1000 - 0x10000);
      c.expect_eq("then 128 KiB more", create(child, slot, Proto_dataspace, { 0x20000, 1 }),
                  uint32_t(-12));
      c.expect_eq("but 32 KiB", create(child, slot, Proto_dataspace, { 0x8000, 1 }), 0);
    }
}

void unreferenced_objects(Case &c)
{
  // A child whose quota holds one 48 KiB dataspace at a time.
  uint32_t const child = Utest::new_slot();
  if (!c.expect_eq("child of 64 KiB", create(mem_slot, child, Proto_factory, { 0x10000 }), 0))
    return;
  uint32_t const ds = Utest::new_slot();
  if (!c.expect_eq("first dataspace", create(child, ds, Proto_dataspace, { 0xc000, 1 }), 0))
    return;
  c.expect_eq("no room for a second", create(child, Utest::new_slot(), Proto_dataspace, { 0xc000, 1 }),
              uint32_t(-12));
  // The client's capability was the last one: the dataspace goes, and its
  // memory with it.
  c.expect_eq("drop it", task_unmap(Cap_own_task, Qk_fpage::obj(ds, 0, Qk_fpage::RWX), Unmap_own), 0);
  int r = -12;
  for (int i = 0; i < 20 && r == -12; ++i)
    {
      Utest::sleep_ms(10);
      r = create(child, ds, Proto_dataspace, { 0xc000, 1 });
    }
  c.expect_eq("room again", r, 0);
  // The child goes with the objects it made.
  c.expect_eq("drop the child", task_unmap(Cap_own_task, Qk_fpage::obj(child, 0, Qk_fpage::RWX), Unmap_own), 0);
  r = 0;
  for (int i = 0; i < 20 && r == 0; ++i)
    {
      Utest::sleep_ms(10);
      r = call_words(ds, Proto_meta, { 0 });
    }
  c.expect_eq("its dataspace is gone", r, uint32_t(ipc_error_number(Ipc_not_existent)));
}

void client_main()
{
  Utest::run("meta_protocol", meta_protocol, "KADOTEST");
  Utest::run("server_loop", server_loop, "KADOTEST");
  Utest::run("allocator_errors", allocator_errors, "KADOTEST");
  Utest::run("child_allocators", child_allocators, "KADOTEST");
  Utest::run("dataspaces", dataspaces, "KADOTEST");
  Utest::run("dataspace_limits", dataspace_limits, "KADOTEST");
  Utest::run("other_kinds", other_kinds, "KADOTEST");
  Utest::run("unreferenced_objects", unreferenced_objects, "KADOTEST");
  Utest::summary("kado_client", "KADOTEST");
  park();
}

// Runs at a lower priority than the root task's own thread, so only once
// that has ended and blocks.
void after_the_end()
{
  Utest::sleep_ms(200);
  Utest::print_line(Utest::Text() << "KADOTEST: still running after the end");
  park();
}

}

namespace Kado {

// The init command "rom/oom" makes start-up fail for want of memory, with a
// thread of the root task's below it that must still run after the end;
// any other starts the client.
void start_loader(Cmdline::Word cmd, Cmdline::Word)
{
  if (cmd.equals("rom/oom"))
    {
      Kado_test::start_client_thread(after_the_end);
      throw_out_of_memory();
    }
  mem_slot = Allocator::root().obj_cap() >> 12;
  Kado_test::start_client_thread(client_main);
}

}
