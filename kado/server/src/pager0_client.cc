/*
 * Requests memory from the root pager by IPC and receives it in windows of the own address space.
 * Each operation fills the message registers, then call_with_window() sets the receive window in
 * the buffer registers and invokes the gate. RAM and I/O memory share map_mem(), which works piece
 * by piece.
 */
#include "pager0_client.h"

#include "qk/pager0_proto.h"
#include "qk_ipc.h"

namespace Kado::Pager0 {

namespace {

using namespace Qk::Pager0;

constexpr unsigned Superpage = 21;
constexpr unsigned Page = 12;

// A memory flexpage word with all rights.
[[nodiscard]] constexpr uint32_t fpage(uint32_t addr, unsigned order, unsigned rights = 7)
{ return (addr & ~0xfffu) | order << 6 | 0x10 | rights; }

[[nodiscard]] Qk::Invoke_result call_with_window(uint32_t gate, unsigned words, uint32_t window)
{
  Qk::Utcb *u = Qk::utcb();
  u->bdr = 0;
  u->br[0] = QK_ITEM_TYPE_MAP;
  u->br[1] = window;
  return Qk::invoke(qk_msgtag_t(Protocol, words, 0, 0), (gate & ~0xfffu) | Qk::Op_call, 0);
}

long map_mem(uint32_t gate, uint32_t phys, uint32_t local, uint32_t size, uint32_t op)
{
  constexpr uint32_t Sp = 1u << Superpage;
  if ((phys | local | size) & 0xfff)
    return -1;
  // Superpages need all three values to be multiples of 2 MiB; a size of 0x201000 goes entirely in
  // 4 KiB pages, 513 calls.
  unsigned order = ((phys | local | size) & (Sp - 1)) ? Page : Superpage;
  for (uint32_t off = 0; off < size;)
    {
      Qk::Utcb *u = Qk::utcb();
      // The request is written anew on each pass because the reply arrives in the same registers.
      u->mr[0] = op;
      u->mr[1] = fpage(phys + off, order);
      Qk::Invoke_result r = call_with_window(gate, 2, fpage(local + off, order));
      if (r.tag.has_error())
        {
          // Canceled or aborted: the same piece again.
          if ((u->error & Qk::Ipc_error_mask & ~8u) == Qk::Ipc_send_canceled)
            continue;
          // Pieces received before a failure stay mapped.
          return -2;
        }
      if (!r.tag.items())
        return -3;
      off += 1u << order;
    }
  return 0;
}

}

long map_ram(uint32_t gate, uint32_t phys, uint32_t local, uint32_t size)
{ return map_mem(gate, phys, local, size, request_word(Op_ram)); }

long map_iomem(uint32_t gate, uint32_t phys, uint32_t local, uint32_t size, bool cached)
{ return map_mem(gate, phys, local, size, request_word(cached ? Op_iomem_cached : Op_iomem)); }

long map_anypage(uint32_t gate, uint32_t window_base, unsigned window_order, uint32_t *addr,
                 unsigned order)
{
  Qk::Utcb *u = Qk::utcb();
  u->mr[0] = request_word(Op_free_block);
  u->mr[1] = free_block_arg(order) | 0x10;
  Qk::Invoke_result r = call_with_window(gate, 2, fpage(window_base, window_order));
  if (r.tag.has_error())
    return -2;
  if (r.tag.items() != 1)
    return -3;
  *addr = u->mr[0] & ~0xfffu;
  return 0;
}

uint32_t map_kip(uint32_t gate, uint32_t window_base, unsigned window_order)
{
  Qk::Utcb *u = Qk::utcb();
  u->mr[0] = request_word(Op_kip);
  // A shift by 32 would be undefined, so a window over the whole address space gets base 0
  // directly.
  uint32_t base = window_order >= 32 ? 0 : window_base & ~((1u << window_order) - 1);
  Qk::Invoke_result r = call_with_window(gate, 1, fpage(base, window_order, 5));
  if (r.tag.has_error() || r.tag.items() != 1)
    return 0;
  return base + (u->mr[0] & ~0xfffu);
}

}
