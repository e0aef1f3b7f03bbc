#pragma once
// The root pager's protocol from the client side: RAM, I/O memory, free
// blocks and the KIP, received into windows of the own address space.

#include <stdint.h>

namespace Kado::Pager0 {

inline constexpr uint32_t Gate = 0x4000;

// [local, local + size) receives [phys, phys + size): 0, -1 for unaligned
// arguments, -2 on an IPC error, -3 when the root pager refuses a piece.
[[nodiscard]] long map_ram(uint32_t gate, uint32_t phys, uint32_t local, uint32_t size);
[[nodiscard]] long map_iomem(uint32_t gate, uint32_t phys, uint32_t local, uint32_t size,
                             bool cached);
// A free block of 2^order bytes in the window: 0 and its address, -2 on an
// IPC error, -3 when the root pager has none.
[[nodiscard]] long map_anypage(uint32_t gate, uint32_t window_base, unsigned window_order,
                               uint32_t *addr, unsigned order);
// The KIP's address in the window, 0 when the root pager does not map it.
[[nodiscard]] uint32_t map_kip(uint32_t gate, uint32_t window_base, unsigned window_order);

}
