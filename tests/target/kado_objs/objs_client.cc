// The client of the root task's memory and name objects: a thread of the
// root task's own task started where the program loader would be. It asks
// the root name space for "rom", and makes dataspaces and a region map for a
// program in a task of its own, whose threads fault through the region map
// as a started program's threads would.
#include <string.h>

#include "allocator.h"
#include "client_thread.h"
#include "debug.h"
#include "env.h"
#include "loader.h"
#include "name_space.h"
#include "qk_caps.h"
#include "qk_factory.h"
#include "qk_ipc.h"
#include "pager0_client.h"
#include "qk_task.h"
#include "root_objects.h"
#include "utest.h"

namespace {

using Utest::Case;
using namespace Qk;

constexpr int Proto_dataspace = 0x4000;
constexpr int Proto_name_space = 0x4001;
constexpr int Proto_rm = 0x4005;

uint32_t mem_slot;
uint32_t root_slot;

// A request of words, then at most one capability as a map item; the
// answer's capability, if any, lands in `rcv` (0: none expected).
struct Msg
{
  uint32_t w[63];
  unsigned n = 0;
  uint32_t item_slot = 0;
  unsigned item_rights = 0;

  Msg &operator<<(uint32_t v)
  {
    w[n++] = v;
    return *this;
  }

  // A name's length and bytes.
  Msg &name(char const *s, size_t len)
  {
    *this << uint32_t(len);
    for (size_t i = 0; i < len; i += 4)
      {
        uint32_t v = 0;
        memcpy(&v, s + i, len - i < 4 ? len - i : 4);
        *this << v;
      }
    return *this;
  }
  Msg &name(char const *s) { return name(s, strlen(s)); }

  Msg &cap(uint32_t slot, unsigned rights)
  {
    item_slot = slot;
    item_rights = rights;
    return *this;
  }

  int call(uint32_t dest, int proto, uint32_t rcv = 0)
  {
    Utcb *u = utcb();
    for (unsigned i = 0; i < n; ++i)
      u->mr[i] = w[i];
    unsigned items = 0;
    if (item_slot)
      {
        set_map_item(u, n, Qk_fpage::obj(item_slot, 0, item_rights));
        items = 1;
      }
    u->bdr = 0;
    if (rcv)
      set_rcv_slot(u, 0, rcv);
    return result(Qk::call(dest, qk_msgtag_t(proto, n, items, 0)));
  }
};

// A name-space query; the capability it answers into `rcv`.
[[nodiscard]] int query(uint32_t ns, char const *name, size_t len, uint32_t rcv)
{
  Msg m;
  m << 0;
  return m.name(name, len).call(ns, Proto_name_space, rcv);
}
[[nodiscard]] int query(uint32_t ns, char const *name, uint32_t rcv)
{ return query(ns, name, strlen(name), rcv); }

[[nodiscard]] int create(uint32_t slot, int kind, std::initializer_list<uint32_t> ints)
{
  Msg m;
  m << uint32_t(kind);
  for (uint32_t v : ints)
    m << Factory_arg_int << v;
  return m.call(mem_slot, Proto_factory, slot);
}

// What the program's threads saw and how far they got.
struct Results
{
  uint32_t ro_word;
  uint32_t step;
};
Results volatile results;

enum : uint32_t
{
  Rw_at = 0x10000000,      // 3 pages of a non-contiguous dataspace
  Ro_at = 0x20000000,      // its second page again, read-only
  Rom_at = 0x30000000,     // the boot module "hello"
  Unattached = 0x40000000,
  Copy_at = 0x50000000,    // a copy of the first page
  Big_at = 0x60000000,     // 4 MiB of contiguous memory on 2 MiB pages
  Filler = 4u << 20,
};

uint32_t volatile *at(uint32_t a) { return reinterpret_cast<uint32_t volatile *>(a); }

// The objects of the program, at the same slots in the client's and the
// program's capability spaces.
uint32_t rm, ds, copy, hello, big;

void rom_queries(Case &c)
{
  uint32_t const rom = Utest::new_slot();
  c.expect_eq("rom", query(root_slot, "rom", rom), 0);
  uint32_t const hello = Utest::new_slot();
  if (c.expect_eq("hello in rom", query(rom, "hello", hello), 0))
    {
      c.expect_eq("its size", (Msg() << 2).call(hello, Proto_dataspace), 0);
      c.expect_eq("26 bytes", utcb()->mr[0], 26);
      c.expect_eq("read-only and executable", utcb()->mr[2], 0x105);
      c.expect_eq("not writable", (Msg() << 1 << 0 << 0 << 0 << 16 << 0).call(hello, Proto_dataspace),
                  uint32_t(-13));
    }
  // A path: "rom" and the rest for the client to ask there.
  Utcb *u = utcb();
  uint32_t const r2 = Utest::new_slot();
  if (c.expect_eq("path", query(root_slot, "rom/hello.cfg", r2),
                  0x20))
    {
      c.expect_eq("remainder length", u->mr[1], 9);
      c.expect("remainder", memcmp(&u->mr[2], "hello.cfg", 9) == 0);
    }
  uint32_t const dir = Utest::new_slot();
  if (c.expect_eq(".dirinfo", query(rom, ".dirinfo", dir), 0))
    {
      c.expect_eq("listing size", (Msg() << 2).call(dir, Proto_dataspace), 0);
      c.expect_eq("two lines", u->mr[0], strlen("9:hello.cfg\n5:hello\n"));
    }
  c.expect_eq("nothing", query(rom, "nothing", dir), uint32_t(-2));
  c.expect_eq("rwfs is empty", query(root_slot, "rwfs/x", dir), 0x20);
  // Bad requests.
  c.expect_eq("no W to register", (Msg() << 1 << 0).name("x").call(rom, Proto_name_space),
              uint32_t(-1));
  c.expect_eq("no W to unlink", (Msg() << 3).name("hello").call(rom, Proto_name_space), uint32_t(-1));
  Msg long_name;
  long_name << 0 << 200 << 0x6d6f72;  // claims 200 bytes, sends 4
  c.expect_eq("name beyond the message", long_name.call(root_slot, Proto_name_space), uint32_t(-1001));
  char path[244];
  memcpy(path, "rom/", 4);
  memset(path + 4, 'x', sizeof(path) - 4);
  c.expect_eq("remainder too long", query(root_slot, path, sizeof(path), dir),
              uint32_t(-1002));
  c.expect_eq("longest remainder", query(root_slot, path, 4 + 236, dir),
              0x20);
  c.expect_eq("unknown op", (Msg() << 2 << 0).call(root_slot, Proto_name_space), uint32_t(-38));
}

[[nodiscard]] int attach(uint32_t *start, uint32_t size, uint32_t flags, uint32_t offset,
                         uint32_t obj, unsigned rights)
{
  Msg m;
  m << 0 << *start << size << flags << offset << 0 << 0 << obj;
  if (obj)
    m.cap(obj, rights);
  int r = m.call(rm, Proto_rm);
  if (r == 0)
    *start = utcb()->mr[0];
  return r;
}

[[nodiscard]] int detach(uint32_t addr, uint32_t size)
{ return (Msg() << 1 << addr << size << 0).call(rm, Proto_rm); }

// In the program: its address space through the region map.
void attach_and_detach(Case &c)
{
  uint32_t s = Rw_at;
  c.expect_eq("attach rw", attach(&s, 0x3000, 6, 0, ds, 0xf), 0);
  s = Ro_at;
  c.expect_eq("attach ro", attach(&s, 0x1000, 4, 0x1000, ds, 0xf), 0);
  s = Rom_at;
  c.expect_eq("attach rom", attach(&s, 0x1000, 5, 0, hello, 0xf), 0);
  s = Rom_at + 0x1000;
  c.expect_eq("rom is not writable", attach(&s, 0x1000, 6, 0, hello, 0xf), uint32_t(-1));
  s = Rw_at + 0x2000;
  c.expect_eq("overlap", attach(&s, 0x1000, 4, 0, ds, 0xf), uint32_t(-99));
  c.expect_eq("size 0", attach(&s, 0, 4, 0, ds, 0xf), uint32_t(-22));
  c.expect_eq("no dataspace", attach(&s, 0x1000, 4, 0, 0, 0), uint32_t(-2));
  s = 0;
  c.expect_eq("search", attach(&s, 0x1000, 4 | 0x20000, 0, ds, 0xf), 0);
  c.expect("not page 0", s >= 0x1000);
  c.expect_eq("detach it", detach(s, 0x1000), 0);
  c.expect_eq("detach again", detach(s, 0x1000), uint32_t(-2));
  c.expect_eq("detach size 0", detach(Rw_at, 0), uint32_t(-22));
  c.expect_eq("refused op", (Msg() << 2 << 0 << 0).call(rm, Proto_rm), uint32_t(-1));
}

// In the program: each first access faults, the region map answers.
void faults(Case &c)
{
  c.expect_eq("rom through a fault", *at(Rom_at), 0x6c6c6548);  // "Hell"
  c.expect_eq("fresh page", *at(Rw_at), 0);                     // mapped read-only
  *at(Rw_at) = 0xfeedf00d;                                      // then writable
  c.expect_eq("written", *at(Rw_at), 0xfeedf00d);

  // The copy shares the written page until the program writes to it.
  Msg cp;
  cp << 3 << 0 << 0 << 0 << 0 << 0 << 0x1000 << 0;
  c.expect_eq("copy_in", cp.cap(ds, 0xf).call(copy, Proto_dataspace), 0);
  uint32_t s = Copy_at;
  c.expect_eq("attach copy", attach(&s, 0x1000, 6, 0, copy, 0xf), 0);
  c.expect_eq("shared content", *at(Copy_at), 0xfeedf00d);
  *at(Copy_at) = 0x1234;
  c.expect_eq("own copy", *at(Copy_at), 0x1234);
  c.expect_eq("original kept", *at(Rw_at), 0xfeedf00d);
  // A second copy replaces the copy's own page, which goes back; the
  // program's other pages stay within its reach.
  Msg cp2;
  cp2 << 3 << 0 << 0 << 0 << 0 << 0 << 0x1000 << 0;
  c.expect_eq("copy_in again", cp2.cap(ds, 0xf).call(copy, Proto_dataspace), 0);
  c.expect_eq("copied again", *at(Copy_at), 0xfeedf00d);
  c.expect_eq("original still", *at(Rw_at), 0xfeedf00d);

  // A detach in the middle, and the list.
  Utcb *u = utcb();
  c.expect_eq("split", detach(Rw_at + 0x1000, 0x1000), 2);
  if (c.expect_eq("list", (Msg() << 5 << 0).call(rm, Proto_rm), 5))
    {
      c.expect_eq("first", u->mr[0], Rw_at);
      c.expect_eq("first end", u->mr[1], Rw_at + 0xfff);
      c.expect_eq("behind the hole", u->mr[2], Rw_at + 0x2000);
      c.expect_eq("last end", u->mr[9], Copy_at + 0xfff);
    }
  c.expect_eq("still there", *at(Rw_at + 0x2000), 0);

  // Contiguous memory, mapped in pieces as large as its alignment allows.
  s = Big_at;
  if (c.expect_eq("attach big", attach(&s, 0x400000, 6, 0, big, 0xf), 0))
    {
      *at(Big_at + 0x3ff000) = 2;
      *at(Big_at) = 1;
      c.expect_eq("big start", *at(Big_at), 1);
      c.expect_eq("big end", *at(Big_at + 0x3ff000), 2);
      c.expect_eq("big middle", *at(Big_at + 0x200000), 0);
    }
}

void program_main()
{
  Utest::run("attach_and_detach", attach_and_detach, "KADOTEST");
  Utest::run("faults_in_a_region_map", faults, "KADOTEST");
  results.step = 1;
  (void)*at(Unattached);  // refused: the thread stops here
}

void program_ro_writer()
{
  results.ro_word = *at(Ro_at);
  results.step = 2;
  *at(Ro_at) = 1;         // refused
}

constexpr unsigned Program_stack = 2048;
alignas(8) char program_stacks[2][Program_stack];

// A program in a task of its own: the root task's image mapped one to one
// (its code, its data, the stacks), the log and the objects at their slots,
// and the region map as the pager of its threads.
[[nodiscard]] uint32_t make_program(Case &c)
{
  uint32_t const task = Utest::new_slot();
  if (!c.expect_eq("task", create_task(Cap_factory, task, Qk_fpage::mem(0xbfff0000, 12, 0)), 0))
    return 0;
  if (!c.expect_eq("image into the task", Kado_test::map_image(task), 0))
    return 0;
  for (uint32_t slot : { uint32_t(Cap_log), rm, ds, copy, hello, big })
    if (!c.expect_eq("capability", task_map(task, Cap_own_task, Qk_fpage::obj(slot, 0, 0xf), slot << 12), 0))
      return 0;
  return task;
}

[[nodiscard]] bool start_program_thread(Case &c, uint32_t task, void (*entry)(), unsigned i)
{
  uint32_t slot;
  int r = Utest::start_thread({ .entry = entry, .prio = 1, .handler = rm, .pager = rm, .task = task,
                                .utcb = 0xbfff0000 + i * sizeof(Utcb),
                                .stack = reinterpret_cast<uint32_t>(program_stacks[i + 1]) },
                              &slot);
  return c.expect_eq("program thread", r, 0);
}

[[nodiscard]] bool wait_step(uint32_t step)
{
  for (unsigned i = 0; i < 300 && results.step < step; ++i)
    Utest::sleep_ms(10);
  return results.step >= step;
}

// The client sets the program up and watches it.
void program(Case &c)
{
  rm = Utest::new_slot();
  ds = Utest::new_slot();
  copy = Utest::new_slot();
  hello = Utest::new_slot();
  big = Utest::new_slot();
  uint32_t const rom = Utest::new_slot();
  // 4 MiB of pages first, so that the program's pages lie where the root
  // task's own memory is mapped in 1 MiB sections.
  uint32_t const filler = Utest::new_slot();
  c.expect_eq("filler", create(filler, Proto_dataspace, { Filler, 0 }), 0);
  c.expect_eq("filled", (Msg() << 4 << 0 << 0 << 0 << Filler << 0).call(filler, Proto_dataspace), 0);
  if (!c.expect_eq("region map", create(rm, Proto_rm, {}), 0)
      || !c.expect_eq("dataspace", create(ds, Proto_dataspace, { 0x3000, 0 }), 0)
      || !c.expect_eq("copy", create(copy, Proto_dataspace, { 0x1000, 0 }), 0)
      || !c.expect_eq("big", create(big, Proto_dataspace, { 0x400000, 5 }), 0)
      || !c.expect_eq("rom", query(root_slot, "rom", rom), 0)
      || !c.expect_eq("hello", query(rom, "hello", hello), 0))
    return;
  uint32_t const task = make_program(c);
  if (!task || !start_program_thread(c, task, program_main, 0))
    return;
  if (!c.expect("program ran", wait_step(1)))
    return;
  Utest::sleep_ms(50);  // its last access, refused, comes next
  if (start_program_thread(c, task, program_ro_writer, 1) && c.expect("writer ran", wait_step(2)))
    c.expect_eq("read-only page", results.ro_word, 0);
  Utest::sleep_ms(50);
}

void client_main()
{
  Utest::run("rom_queries", rom_queries, "KADOTEST");
  Utest::run("program", program, "KADOTEST");
  Utest::summary("kado_objs", "KADOTEST");
  park();
}

} // namespace

namespace Kado {

void start_loader(Cmdline::Word, Cmdline::Word)
{
  mem_slot = Allocator::root().obj_cap() >> 12;
  root_slot = root_name_space->obj_cap() >> 12;
  Kado_test::start_client_thread(client_main);
}

} // namespace Kado
