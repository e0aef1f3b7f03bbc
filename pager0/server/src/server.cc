/*
 * Receives one message at a time, picks a handler by the tag's label and sends back the tag that
 * the handler returns. RAM is assigned through the memory manager to the owner derived from the
 * gate's label, while I/O memory is only looked up and gets no owner. Requests and replies share
 * the same UTCB registers, so a handler must read its arguments before it writes its answer.
 * Errors go out as negative labels.
 */
#include "server.h"

#include "iostream.h"
#include "kernel_calls.h"
#include "qk/err.h"
#include "qk/fault_proto.h"
#include "qk/meta_proto.h"
#include "qk_caps.h"
#include "qk_factory.h"
#include "qk_ipc.h"

namespace {

using namespace Qk::Pager0;

// Never sent: run compares a reply's label with it and goes back to waiting.
constexpr int No_reply = -Qk::QK_ENOREPLY;
constexpr unsigned Page_order = 12;
constexpr uint32_t Page_mask = (1u << Page_order) - 1;

constexpr qk_msgtag_t error(Qk::Err e) { return qk_msgtag_t(-e, 0, 0, 0); }
constexpr qk_msgtag_t label(int l) { return qk_msgtag_t(l, 0, 0, 0); }

// The one typed item of a successful reply: a map of [start, 2^order).
qk_msgtag_t map_reply(uint32_t start, unsigned order, unsigned rights, Mem_attr attr)
{
  Qk::Utcb *u = Qk::utcb();
  u->mr[0] = map_item_word(start, attr);
  u->mr[1] = Qk_fpage::mem(start, order, rights).raw;
  // The tag announces no plain words and one item, which is the pair of registers just written.
  return qk_msgtag_t(0, 0, 1, 0);
}

// The range a memory flexpage of a request names: whole pages, aligned to
// its size. A bad flexpage answers -22; one of more than the address space
// (only address 0 is aligned to it) is well formed but never satisfiable.
[[nodiscard]] Qk::Err fpage_range(Qk_fpage fp, unsigned owner, unsigned rights, Map_region *r)
{
  unsigned const order = fp.order();
  if (fp.type() != Qk_fpage::Memory || order < Min_order)
    return Qk::QK_EINVAL;
  uint32_t const start = fp.mem_address();
  if (order > 32)
    return start ? Qk::QK_EINVAL : Qk::QK_ENOMEM;
  // Order 14 gives 0x4000: start 0x8000 passes and ends at 0xbfff, while 0x6000 is refused. With
  // 64 bits, order 32 at start 0 still works and ends at 0xffffffff.
  uint64_t const size = uint64_t(1) << order;
  if (start & (size - 1))
    return Qk::QK_EINVAL;
  *r = Map_region(start, static_cast<uint32_t>(start + size - 1), owner, rights);
  return Qk::QK_EOK;
}

}

void Server::run()
{
  for (;;)
    {
      Qk::Invoke_result r = Qk::wait();
      // A failed receive or reply ends this loop, and the outer one starts again with a plain
      // wait, answering nothing.
      while (!r.tag.has_error())
        {
          qk_msgtag_t const reply = dispatch(r.tag, r.label);
          if (reply.label() == No_reply)
            break;
          r = Qk::reply_and_wait(reply);
        }
    }
}

qk_msgtag_t Server::dispatch(qk_msgtag_t tag, uint32_t gate_label)
{
  // The owner comes from the gate that the message arrived through, not from its content.
  unsigned const owner = owner_of_label(gate_label);
  switch (tag.label())
    {
    case Qk::Proto_page_fault: return page_fault(tag, owner);
    case Protocol: return pager0_request(tag, owner);
    case Qk::Proto_io_page_fault: return error(Qk::QK_EINVAL);
    case Qk::Proto_factory: return create_gate(tag);
    case Qk::Meta::Protocol: return meta(tag);
    case Qk::Proto_exception: return exception();
    default: return error(Qk::QK_EBADPROTO);
    }
}

qk_msgtag_t Server::page_fault(qk_msgtag_t tag, unsigned owner)
{
  Qk::Page_fault_msg const m(Qk::utcb());
  if (tag.words() < m.Words)
    return error(Qk::QK_EMSGTOOSHORT);
  uint32_t const pfa = m.address();
  // Read access is asked for on every fault. A write fault in page 0x12000 asks for read and
  // write, and in a region with all rights it maps 0x12000 to 0x12fff with all of them.
  unsigned rights = Qk_fpage::R;
  if (pfa & Qk::Pf_write)
    rights |= Qk_fpage::W;
  if (pfa & Qk::Pf_exec)
    rights |= Qk_fpage::X;
  // The low bits also carry the access flags, so they are masked off before the address is used.
  uint32_t const page = pfa & ~Page_mask;
  unsigned granted;
  // Only the RAM map is searched, so a fault on an address outside it ends in QK_ENOMEM.
  if (!_mm.alloc_page_fault(_ram, Map_region(page, page + Page_mask, owner, rights), &granted))
    return error(Qk::QK_ENOMEM);
  return map_reply(page, Page_order, granted, Mem_cached);
}

qk_msgtag_t Server::pager0_request(qk_msgtag_t tag, unsigned owner)
{
  Msg const m(Qk::utcb());
  uint32_t op;
  if (tag.words() < 1)
    return error(Qk::QK_EMSGTOOSHORT);
  if (!decode_request_word(m.request(), &op))
    return error(Qk::QK_ENOSYS);
  // Registers beyond the words sent are not part of the request, so the argument is read only
  // after the operation's own count is met.
  if (tag.words() < request_words(op))
    return error(Qk::QK_EMSGTOOSHORT);
  switch (op)
    {
    case Op_ram: return map_ram(m.arg(), owner);
    case Op_iomem: return map_iomem(m.arg(), Mem_uncached);
    case Op_iomem_cached: return map_iomem(m.arg(), Mem_cached);
    case Op_free_block: return map_free_block(free_block_order(m.arg()), owner);
    // Nothing is recorded for this page, so each client can ask for it.
    case Op_kip: return map_reply(_kip, Page_order, Qk_fpage::RX, Mem_cached);
    case Op_report:
      report();
      return label(0);
    default: return error(Qk::QK_ENOSYS);
    }
}

qk_msgtag_t Server::map_ram(uint32_t fpage, unsigned owner)
{
  Map_region r;
  if (Qk::Err e = fpage_range(Qk_fpage(fpage), owner, Map_region::Rwx, &r))
    return error(e);
  // The range must lie within a single region that is free or already the caller's. Asking again
  // for the same range succeeds and maps it once more.
  if (_mm.alloc(_ram, r) == Mem_man::Failed)
    return error(Qk::QK_ENOMEM);
  return map_reply(r.start_page(), Qk_fpage(fpage).order(), Map_region::Rwx, Mem_cached);
}

qk_msgtag_t Server::map_iomem(uint32_t fpage, Mem_attr attr)
{
  Map_region r;
  if (Qk::Err e = fpage_range(Qk_fpage(fpage), Owner_free, 0, &r))
    return error(e);
  // The owner and rights in r do not matter here, as the search compares addresses only. Nothing
  // is assigned, so several clients can map the same registers, with the rights of the region
  // found.
  Map_node const *n = _iomem.find(r);
  if (!n)
    return error(Qk::QK_ENOMEM);
  return map_reply(r.start_page(), Qk_fpage(fpage).order(), n->region.rights, attr);
}

qk_msgtag_t Server::map_free_block(unsigned order, unsigned owner)
{
  if (order < Min_order)
    return error(Qk::QK_EINVAL);
  // No block of 4 GiB or more fits the RAM map.
  if (order > 31)
    return error(Qk::QK_ENOMEM);
  // The limit of 31 above also keeps this shift defined; order 31 asks for 0x80000000 bytes. The
  // block is aligned to its size, as the reply's flexpage needs.
  uint32_t const block = _mm.alloc_first(_ram, 1u << order, owner);
  if (block == Mem_man::Failed)
    return error(Qk::QK_ENOMEM);
  return map_reply(block, order, Map_region::Rwx, Mem_cached);
}

qk_msgtag_t Server::create_gate(qk_msgtag_t tag)
{
  Qk::Utcb *u = Qk::utcb();
  if (tag.words() < 1)
    return error(Qk::QK_EMSGTOOSHORT);
  if (static_cast<int>(Msg(u).gate_protocol()) != Protocol)
    return error(Qk::QK_ENODEV);
  // Slots are used in ascending order and not reused, so gate creation ends for good once the
  // range is used up.
  if (_next_gate_slot >= Gate_slot_end)
    return error(Qk::QK_ENOMEM);

  // The slot number serves twice, as the place of the new capability and as the source of its
  // label. Different slots are what let dispatch tell the clients' messages apart.
  int const r = Qk::create_gate(Qk::Cap_factory, _next_gate_slot, Qk::Cap_own_thread,
                                gate_label(_next_gate_slot));
  // No capability is taken with the next request.
  u->br[0] = 0;
  // A gate the factory did not make is no gate to hand out.
  if (r < 0)
    return label(r);

  Qk::set_map_item(u, 0, Qk_fpage::obj(_next_gate_slot, 0, Qk_fpage::RWX));
  // Advanced only after success, so a slot whose creation failed is tried again by the next
  // request.
  ++_next_gate_slot;
  return qk_msgtag_t(0, 0, 1, 0);
}

qk_msgtag_t Server::meta(qk_msgtag_t tag)
{
  Qk::Utcb *u = Qk::utcb();
  Qk::Meta::Msg const m(u);
  unsigned const words = tag.words();
  // An item takes two registers: one word and two items need five. A message without an operation
  // word, or one larger than the registers, is refused before anything is read.
  if (!words || words + 2 * tag.items() > Qk::Utcb_mrs)
    return error(Qk::QK_EMSGTOOSHORT);
  switch (m.op())
    {
    case Qk::Meta::Op_num_interfaces: return label(1);
    case Qk::Meta::Op_interface:
      if (words < 2)
        return error(Qk::QK_EMSGTOOSHORT);
      // Just one interface is reported above, so 0 is the only valid index. It is checked before
      // the reply is written over the request's registers.
      if (m.index() != 0)
        return error(Qk::QK_ERANGE);
      m.info_protocol() = static_cast<uint32_t>(Protocol);
      m.info_name_bytes() = Qk::Meta::Name_field_bytes;
      // No name; nothing of an earlier message goes out either.
      for (unsigned i = 2; i < Qk::Meta::Info_words; ++i)
        u->mr[i] = 0;
      return qk_msgtag_t(0, Qk::Meta::Info_words, 0, 0);
    case Qk::Meta::Op_supports:
      if (words < 2)
        return error(Qk::QK_EMSGTOOSHORT);
      // The answer is the label itself: 1 for the pager's own protocol and the factory protocol, 0
      // for others.
      return label(static_cast<int>(m.protocol()) == Protocol
                   || static_cast<int>(m.protocol()) == Qk::Proto_factory);
    default: return error(Qk::QK_ENOSYS);
    }
}

qk_msgtag_t Server::exception()
{
  // Fatal for the thread that raised it, not for every client: its
  // handler stays silent and the loop goes on.
  char text[245];
  size_t const n = assertion_text(text, sizeof(text), "pager0/server/src/memmap", 324,
                                  "!tag.is_exception()");
  log_message(text, n);
  return label(No_reply);
}

void Server::report() const
{
  // The total counts bytes ever given to the pool, while the object figures are current. One slab
  // with 10 nodes in use prints 10 of 169 objects and 240 of 4056 bytes.
  Qk::cout << "PAGER0: Memory usage: a total of " << _pool.total()
           << " bytes are in the memory pool\n"
           << "  allocated " << _slab.in_use() << " of " << _slab.capacity() << " objects\n"
           << "  these are " << _slab.in_use() * Node_slab::Object_size << " of "
           << _slab.slabs() * Node_slab::Objects * Node_slab::Object_size << " bytes\n";
  dump_resource_maps(_ram, _iomem);
}
