// Talks to the root pager through the gate that the kernel gives the root
// task: page faults served and refused, every op of its protocol with its
// errors, client gates with their owner codes, the meta protocol, and an
// exception that reaches it through a gate.

#include "env.h"
#include "test_threads.h"
#include "qk/kip.h"
#include "qk/meta_proto.h"
#include "qk/pager0_proto.h"
#include "qk_factory.h"
#include "qk_task.h"
#include "qk_thread.h"

using namespace Qk;
using namespace Qk::Pager0;
using Utest::Case;
using Utest::One_second;

extern "C" char _end;

namespace {

constexpr int Pager0_proto = Qk::Pager0::Protocol;

// Free RAM of the test image, clear of the programs and the modules.
constexpr uint32_t Fault_page = 0x00800000;
constexpr uint32_t Ram_page = 0x00900000;
constexpr uint32_t Gate_page = 0x00a00000;
constexpr uint32_t Owner14_page = 0x00b00000;
constexpr uint32_t Many_regions_base = 0x02000000;
constexpr unsigned Many_regions_pages = 400;
// Device memory: the board's peripherals.
constexpr uint32_t Io_page = 0x3f200000;
// The boot CPU's start code: the root task's, without rights.
constexpr uint32_t No_rights_page = 0x01000000;

constexpr uint32_t Image_start = 0x00300000;
constexpr uint32_t Kip_window = 0x00500000;
constexpr uint32_t Io_window = 0x00600000;
constexpr uint32_t Gate_window = 0x00700000;

constexpr unsigned Exc_pfa = 0, Exc_error = 1;
constexpr uint32_t Touched_label = 0x70;

uint32_t kip_addr;

struct Reply
{
  int result;
  unsigned items;
  unsigned words;
  uint32_t item[2];
};

// A request on `gate` with the words given; a memory item lands in the
// window (the whole space when none is given).
Reply request(uint32_t gate, int label, std::initializer_list<uint32_t> words,
              Qk_fpage window = Qk_fpage(Qk_fpage::Whole_space))
{
  Utcb *u = utcb();
  u->bdr = buffer_descriptor(0, 0, 0);
  set_rcv_window(u, 0, window);
  unsigned n = 0;
  for (uint32_t w : words)
    u->mr[n++] = w;
  Invoke_result r = call(gate, qk_msgtag_t(label, n, 0, 0), One_second);
  u->br[0] = 0;
  return { result(r), r.tag.items(), r.tag.words(), { u->mr[0], u->mr[1] } };
}

Reply op(uint32_t gate, Op o, uint32_t arg, Qk_fpage window = Qk_fpage(Qk_fpage::Whole_space))
{ return request(gate, Pager0_proto, {request_word(o), arg}, window); }

// The receiver sees the sender's base address in word 0 and the flexpage
// that was sent in word 1.
bool expect_item(Case &c, char const *what, Reply const &r, uint32_t base, Qk_fpage fp)
{
  return c.expect_eq(what, r.result, 0) && c.expect_eq("items", r.items, 1)
         && c.expect_eq("item base", r.item[0] & ~0xfffu, base)
         && c.expect_eq("item flexpage", r.item[1], fp.raw);
}

void setup(Case &c)
{
  Utest::add_utcb_area(c);
  Reply r = op(Cap_pager, Op_kip, 0, Qk_fpage::mem(Kip_window, 12, Qk_fpage::RX));
  if (!c.expect_eq("KIP", r.result, 0) || !c.expect_eq("items", r.items, 1))
    return;
  kip_addr = r.item[0] & ~0xfffu;
  c.expect_eq("flexpage", r.item[1], Qk_fpage::mem(kip_addr, 12, Qk_fpage::RX).raw);
  auto const *kip = reinterpret_cast<qk_kernel_info_t const volatile *>(Kip_window);
  c.expect_eq("KIP magic", kip->magic, Qk::Kip::Magic);
}

// Touches the page at its argument, then reports to the main thread.
[[noreturn]] void toucher()
{
  uint32_t volatile *p = reinterpret_cast<uint32_t volatile *>(Utest::thread_arg());
  *p = *p + 1;
  (void)send(Cap_own_thread, qk_msgtag_t(), Timeouts_never, Touched_label);
  park();
}

// A thread with the given pager touches addr: answers whether the fault was
// served; a refused one must reach the handler as an abort at addr.
bool touch(Case &c, uint32_t pager, uint32_t addr, bool want_served)
{
  uint32_t t = Utest::start_thread(
    c, {.entry = toucher, .handler = Cap_own_thread, .pager = pager, .arg = addr});
  if (!t)
    return false;
  Invoke_result r = wait(One_second);
  Utcb *u = utcb();
  bool served = !r.tag.has_error() && r.tag.label() == 0 && r.label == Touched_label;
  bool ok = served == want_served;
  if (!ok)
    c.fail() << "fault at " << Utest::hex(addr) << (want_served ? " refused: " : " served: ")
             << result(r) << " pfa " << Utest::hex(u->mr[Exc_pfa]);
  if (ok && !want_served)
    ok = c.expect_eq("exception", r.tag.label(), Proto_exception)
         && c.expect_eq("abort class", u->mr[Exc_error] >> 26, 0x24)
         && c.expect_eq("fault address", u->mr[Exc_pfa], addr);
  Utest::delete_caps({t});
  return ok;
}

void page_faults(Case &c)
{
  // Free RAM becomes the root task's; a second fault on it, after the page
  // left the task, is answered again.
  if (!touch(c, Cap_pager, Fault_page, true))
    return;
  c.expect_eq("unmap", task_unmap(Cap_own_task, Qk_fpage::mem(Fault_page, 12, Qk_fpage::RWX),
                                  Unmap_own), 0);
  if (!touch(c, Cap_pager, Fault_page + 8, true))
    return;
  c.expect_eq("the page kept its count",
              *reinterpret_cast<uint32_t volatile *>(Fault_page), 1);
  // Outside RAM, and in the root task's memory that carries no rights.
  if (!touch(c, Cap_pager, Io_page, false))
    return;
  (void)touch(c, Cap_pager, No_rights_page, false);
}

void ops(Case &c)
{
  Qk_fpage const page = Qk_fpage::mem(Ram_page, 12, Qk_fpage::RWX);
  Qk_fpage const window = Qk_fpage::mem(Ram_page, 12, Qk_fpage::RWX);
  if (!expect_item(c, "RAM page", op(Cap_pager, Op_ram, page.raw, window),
                   Ram_page, page))
    return;
  *reinterpret_cast<uint32_t volatile *>(Ram_page) = 0x5a5a;
  // Bits 0-3 of the op do not count; the page is the requester's already.
  if (!expect_item(c, "op 0x61", request(Cap_pager, Pager0_proto, {0xffffff61, page.raw}, window),
                   Ram_page, page))
    return;

  Qk_fpage const io = Qk_fpage::mem(Io_page, 12, 0);
  if (!expect_item(c, "uncached I/O memory",
                   op(Cap_pager, Op_iomem, io.raw, Qk_fpage::mem(Io_window, 12, Qk_fpage::RW)),
                   Io_page, Qk_fpage::mem(Io_page, 12, Qk_fpage::RW))
      || !expect_item(c, "cached I/O memory",
                      op(Cap_pager, Op_iomem_cached, io.raw,
                         Qk_fpage::mem(Io_window, 12, Qk_fpage::RW)),
                      Io_page, Qk_fpage::mem(Io_page, 12, Qk_fpage::RW)))
    return;

  Reply a = op(Cap_pager, Op_free_block, free_block_arg(12));
  Reply b = op(Cap_pager, Op_free_block, free_block_arg(12));
  if (!c.expect_eq("free page", a.result, 0) || !c.expect_eq("another", b.result, 0))
    return;
  c.expect("pages from the lowest free RAM upward", (b.item[0] & ~0xfffu) > (a.item[0] & ~0xfffu));
  c.expect_eq("its flexpage", a.item[1], Qk_fpage::mem(a.item[0] & ~0xfffu, 12, 7).raw);
  Reply big = op(Cap_pager, Op_free_block, free_block_arg(16));
  c.expect_eq("a 64 KiB block", big.result, 0);
  c.expect_eq("aligned to its size", big.item[0] & 0xf000, 0);

  struct Bad { char const *what; int label; std::initializer_list<uint32_t> words; int want; };
  Bad const bad[] = {
    { "order 11", Pager0_proto, {request_word(Op_ram), Qk_fpage::mem(Ram_page, 11, 7).raw},
      -QK_EINVAL },
    { "not aligned to its size", Pager0_proto,
      {request_word(Op_ram), Qk_fpage::mem(Ram_page + 0x1000, 13, 7).raw}, -QK_EINVAL },
    { "not a memory flexpage", Pager0_proto,
      {request_word(Op_ram), Qk_fpage::obj(Ram_page >> 12, 12, 7).raw}, -QK_EINVAL },
    { "the KIP as RAM", Pager0_proto, {request_word(Op_ram), Qk_fpage::mem(kip_addr, 12, 7).raw},
      -QK_ENOMEM },
    { "RAM as I/O memory", Pager0_proto, {request_word(Op_iomem), page.raw}, -QK_ENOMEM },
    { "I/O memory as RAM", Pager0_proto, {request_word(Op_ram), io.raw}, -QK_ENOMEM },
    { "block of order 11", Pager0_proto, {request_word(Op_free_block), free_block_arg(11)},
      -QK_EINVAL },
    { "block of order 40", Pager0_proto, {request_word(Op_free_block), free_block_arg(40)},
      -QK_ENOMEM },
    { "op 0x50", Pager0_proto, {0xffffff50, 0}, -QK_ENOSYS },
    { "op 0xb0", Pager0_proto, {0xffffffb0, 0}, -QK_ENOSYS },
    { "MR0 0xfffffe60", Pager0_proto, {0xfffffe60, page.raw}, -QK_ENOSYS },
    { "no words", Pager0_proto, {}, -QK_EMSGTOOSHORT },
    { "no argument", Pager0_proto, {request_word(Op_ram)}, -QK_EMSGTOOSHORT },
    { "I/O page fault", -8, {0, 0}, -QK_EINVAL },
    { "unknown label", 0x1234, {0}, -QK_EBADPROTO },
    { "page fault without words", Proto_page_fault, {}, -QK_EMSGTOOSHORT },
  };
  for (Bad const &k : bad)
    {
      Reply r = request(Cap_pager, k.label, k.words);
      if (!c.expect_eq(k.what, r.result, k.want) || !c.expect_eq("no item", r.items, 0))
        return;
    }
  c.expect_eq("the page is as it was", *reinterpret_cast<uint32_t volatile *>(Ram_page), 0x5a5a);

  Reply rep = request(Cap_pager, Pager0_proto, {request_word(Op_report)});
  c.expect_eq("report", rep.result, 0);
  c.expect_eq("report words", rep.words, 0);
}

// A new gate into `slot`; answers the result.
int new_gate(uint32_t slot, uint32_t protocol = static_cast<uint32_t>(Pager0_proto))
{
  Utcb *u = utcb();
  u->bdr = buffer_descriptor(0, 0, 0);
  set_rcv_slot(u, 0, slot);
  u->mr[0] = protocol;
  int r = result(call(Cap_pager, qk_msgtag_t(Proto_factory, 1, 0, 0), One_second));
  u->br[0] = 0;
  return r;
}

void gates(Case &c)
{
  c.expect_eq("a gate of another protocol", new_gate(Utest::new_slot(), 0x4000), -QK_ENODEV);
  uint32_t g12 = Utest::new_slot(), g13 = Utest::new_slot();
  if (!c.expect_eq("gate", new_gate(g12), 0) || !c.expect_eq("second gate", new_gate(g13), 0)
      || !c.expect_eq("gate in place", task_cap_valid(Cap_own_task, g12), 1))
    return;

  // Owner 12 takes a page (seen elsewhere in this task); the root task
  // (owner 4) cannot have it.
  Qk_fpage const p = Qk_fpage::mem(Gate_page, 12, 7);
  if (!expect_item(c, "RAM through the gate",
                   op(g12, Op_ram, p.raw, Qk_fpage::mem(Gate_window, 12, 7)), Gate_page, p))
    return;
  c.expect_eq("RAM of owner 12 for owner 4", op(Cap_pager, Op_ram, p.raw).result, -QK_ENOMEM);
  c.expect_eq("RAM of owner 12 for owner 13", op(g13, Op_ram, p.raw).result, -QK_ENOMEM);
  if (!touch(c, Cap_pager, Gate_page, false))
    return;
  // Page faults through the gate are owner 12's. The threads that make
  // them must find this program's own pages (owner 4's) mapped.
  for (uint32_t a = Image_start; a < reinterpret_cast<uint32_t>(&_end); a += 0x1000)
    (void)*reinterpret_cast<uint32_t volatile *>(a);
  if (!touch(c, g12, Gate_page + 0x1000, true) || !touch(c, g12, Gate_page, true))
    return;
  c.expect_eq("owner 12's fault page for owner 4",
              op(Cap_pager, Op_ram, Qk_fpage::mem(Gate_page + 0x1000, 12, 7).raw).result,
              -QK_ENOMEM);
  c.expect_eq("report", request(g12, Pager0_proto, {request_word(Op_report)}).result, 0);
}

void meta(Case &c)
{
  Utcb *u = utcb();
  for (unsigned i = 2; i < Meta::Info_words; ++i)
    u->mr[i] = 0xdead0000 | i;
  Reply info = request(Cap_pager, Meta::Protocol, {Meta::Op_interface, 0});
  if (!c.expect_eq("interface info", info.result, 0) || !c.expect_eq("words", info.words, 63)
      || !c.expect_eq("protocol", info.item[0], static_cast<uint32_t>(Pager0_proto))
      || !c.expect_eq("name field", info.item[1], 244))
    return;
  for (unsigned i = 2; i < Meta::Info_words; ++i)
    if (!c.expect_eq("name word", u->mr[i], 0))
      return;

  struct Case_ { char const *what; std::initializer_list<uint32_t> words; int want; };
  Case_ const cases[] = {
    { "interface count", {Meta::Op_num_interfaces}, 1 },
    { "interface 1", {Meta::Op_interface, 1}, -QK_ERANGE },
    { "info without index", {Meta::Op_interface}, -QK_EMSGTOOSHORT },
    { "supports -6", {Meta::Op_supports, static_cast<uint32_t>(Pager0_proto)}, 1 },
    { "supports -15", {Meta::Op_supports, static_cast<uint32_t>(Proto_factory)}, 1 },
    { "supports 0x4000", {Meta::Op_supports, 0x4000}, 0 },
    { "supports without protocol", {Meta::Op_supports}, -QK_EMSGTOOSHORT },
    { "op 3", {3, 0}, -QK_ENOSYS },
    { "no words", {}, -QK_EMSGTOOSHORT },
  };
  for (Case_ const &k : cases)
    if (!c.expect_eq(k.what, request(Cap_pager, Meta::Protocol, k.words).result, k.want))
      return;
}

// Every other page of a free stretch: more regions than the root pager's
// first slab has nodes for, so that it takes a page of RAM for more.
void many_regions(Case &c)
{
  for (unsigned i = 0; i < Many_regions_pages; i += 2)
    {
      uint32_t const a = Many_regions_base + i * 0x1000;
      Reply r = op(Cap_pager, Op_ram, Qk_fpage::mem(a, 12, 7).raw,
                   Qk_fpage::mem(Gate_window, 12, 7));
      if (!c.expect_eq("every other page", r.result, 0))
        return;
    }
  c.expect_eq("still serving", request(Cap_pager, Meta::Protocol, {Meta::Op_num_interfaces}).result, 1);
}

// An exception whose handler is the root pager's gate: it is logged and
// left unanswered, and the root pager goes on serving.
void exception_through_gate(Case &c)
{
  uint32_t t = Utest::start_thread(c, {.entry = undefined_insn_entry, .handler = Cap_pager});
  if (!t)
    return;
  Utest::sleep_ms(100);
  c.expect_eq("served after the exception",
              request(Cap_pager, Meta::Protocol, {Meta::Op_num_interfaces}).result, 1);
  Utest::delete_caps({t});
}

// A gate that the kernel cannot make for want of memory: its error comes
// back, no capability, and the slot goes to the next gate.
void gate_on_failed_factory(Case &c)
{
  constexpr unsigned Max = 4096;
  static uint32_t held[Max];
  unsigned n = 0;
  // Large objects first, then small ones, until the kernel has no memory
  // left for any kind the root pager's request needs.
  for (int kind = 0; kind < 3; ++kind)
    while (n < Max)
      {
        uint32_t const s = Utest::new_slot();
        int const r = kind == 0 ? create_task(Cap_factory, s, Qk_fpage())
                      : kind == 1 ? create_thread(Cap_factory, s)
                                  : create_gate(Cap_factory, s, 0, 0);
        if (r)
          break;
        held[n++] = s;
      }
  uint32_t const refused = Utest::new_slot();
  int const r = new_gate(refused);
  for (unsigned i = 0; i < n; ++i)
    (void)delete_cap(held[i]);
  if (!c.expect("kernel memory ran out", n < Max) || !c.expect_eq("refused", r, -QK_ENOMEM))
    return;
  c.expect_eq("no capability", task_cap_valid(Cap_own_task, refused), 0);

  // Slots 12 and 13 went in the gates test: the next gate is 14's, whose
  // page the report shows.
  Utest::sleep_ms(100);
  uint32_t const g = Utest::new_slot();
  if (!c.expect_eq("gate with memory back", new_gate(g), 0))
    return;
  Qk_fpage const p = Qk_fpage::mem(Owner14_page, 12, 7);
  if (expect_item(c, "RAM", op(g, Op_ram, p.raw, Qk_fpage::mem(Gate_window, 12, 7)),
                  Owner14_page, p))
    c.expect_eq("report", request(g, Pager0_proto, {request_word(Op_report)}).result, 0);
}

// Gates until the slots are used up; the client takes none of them.
void gate_slots(Case &c)
{
  unsigned n = 0;
  int r;
  for (;;)
    {
      utcb()->mr[0] = static_cast<uint32_t>(Pager0_proto);
      utcb()->bdr = 0;
      utcb()->br[0] = 0;
      r = result(call(Cap_pager, qk_msgtag_t(Proto_factory, 1, 0, 0), One_second));
      if (r == -QK_ENOMEM || n > Gate_slot_end)
        break;
      ++n;
    }
  c.expect_eq("slots used up", r, -QK_ENOMEM);
  // Slots 12 to 14 went in the tests before.
  c.expect_eq("gates until then", n, Gate_slot_end - First_gate_slot - 3);
  c.expect_eq("still serving", request(Cap_pager, Meta::Protocol, {Meta::Op_num_interfaces}).result, 1);
}

}

extern "C" void qk_main(uint32_t)
{
  Utest::run("setup", setup);
  Utest::run("page_faults", page_faults);
  Utest::run("ops", ops);
  Utest::run("gates", gates);
  Utest::run("meta", meta);
  Utest::run("many_regions", many_regions);
  Utest::run("exception_through_gate", exception_through_gate);
  Utest::run("gate_on_failed_factory", gate_on_failed_factory);
  Utest::run("gate_slots", gate_slots);
  Utest::summary("pager0_client");
}
