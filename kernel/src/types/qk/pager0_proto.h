#pragma once
// The root pager's protocol: the requests that a client sends through its
// gate to the root pager, and the typed items that come back. The page-fault
// messages the root pager answers are the kernel's (label -2).

#include <stdint.h>

#include "qk/proto.h"

namespace Qk::Pager0 {

// The label of the root pager's own requests.
inline constexpr int Protocol = -6;

// MR0 = Op_base + op; only bits 4-7 of the op select, bits 0-3 are ignored.
inline constexpr uint32_t Op_base = 0xffffff00;
inline constexpr uint32_t Op_select = 0xf0;

enum Op : uint32_t
{
  Op_ram = 0x60,          // MR1: memory flexpage; the RAM range becomes the requester's
  Op_iomem = 0x70,        // MR1: memory flexpage inside one I/O-memory region; uncached
  Op_iomem_cached = 0x80, // as Op_iomem, cached
  Op_free_block = 0x90,   // MR1 bits 6-11: order n; any free 2^n-aligned RAM block of 2^n bytes
  Op_kip = 0xa0,          // the KIP page, read and execute
  Op_report = 0xc0,       // prints the memory usage and the maps; label 0, no words
};

[[nodiscard]] constexpr uint32_t request_word(Op op) { return Op_base + op; }

// The op that MR0 names, or false when its upper bits are not Op_base.
[[nodiscard]] constexpr bool decode_request_word(uint32_t mr0, uint32_t *op)
{
  if ((mr0 & ~0xffu) != Op_base)
    return false;
  *op = mr0 & Op_select;
  return true;
}

// The request words: MR0 the op word (or, for a gate, the protocol of the
// factory request), MR1 the argument.
template<typename U>
class Msg : public Msg_words<U>
{
public:
  using Msg_words<U>::Msg_words;
  using Msg_words<U>::mr;

  [[nodiscard]] constexpr auto &request() const { return mr(0); }
  [[nodiscard]] constexpr auto &arg() const { return mr(1); }
  // A gate request (label -15): the protocol of the wanted object.
  [[nodiscard]] constexpr auto &gate_protocol() const { return mr(0); }
};
template<typename U> Msg(U *) -> Msg<U>;

// MR1 of Op_free_block.
[[nodiscard]] constexpr uint32_t free_block_arg(unsigned order) { return (order & 0x3f) << 6; }
[[nodiscard]] constexpr unsigned free_block_order(uint32_t mr1) { return (mr1 >> 6) & 0x3f; }

// Ranges are whole pages: a flexpage of a smaller order is refused.
inline constexpr unsigned Min_order = 12;

// Words a request carries: the memory ops need their argument in MR1.
[[nodiscard]] constexpr unsigned request_words(uint32_t op)
{ return op >= Op_ram && op <= Op_free_block ? 2 : 1; }

// The memory attributes in bits 4-5 of word 0 of a reply's map item.
enum Mem_attr : uint32_t
{
  Mem_uncached = 1,
  Mem_cached = 3,
};
inline constexpr unsigned Mem_attr_shift = 4;

// Word 0 of the map item of a successful reply (word 1 is the flexpage).
[[nodiscard]] constexpr uint32_t map_item_word(uint32_t start, Mem_attr attr)
{ return (start & ~0xfffu) | 0x8 | (static_cast<uint32_t>(attr) << Mem_attr_shift); }

// Owner codes: the label of the gate a request arrives through, shifted
// right by 4 (the kernel adds the capability's two rights bits below).
inline constexpr unsigned Owner_shift = 4;
inline constexpr unsigned Owner_free = 0;
inline constexpr unsigned Owner_pager0 = 2;
inline constexpr unsigned Owner_root_task = 4;

[[nodiscard]] constexpr unsigned owner_of_label(uint32_t label) { return label >> Owner_shift; }

// Client gates: created by a factory request (label -15) with MR0 = the
// Protocol; each gets the label of the slot it takes in the root pager's
// capability space, so that its owner code is that slot's index.
inline constexpr uint32_t First_gate_slot = 12;
inline constexpr uint32_t Gate_slot_end = 0x1000;  // exclusive

[[nodiscard]] constexpr uint32_t gate_label(uint32_t slot) { return slot << Owner_shift; }

static_assert(request_word(Op_ram) == 0xffffff60);
static_assert(request_word(Op_report) == 0xffffffc0);
static_assert(map_item_word(0x12345678, Mem_cached) == 0x12345038);
static_assert(map_item_word(0x3f000000, Mem_uncached) == 0x3f000018);
static_assert(owner_of_label(0x40 | 3) == Owner_root_task);
static_assert(owner_of_label(gate_label(First_gate_slot)) == First_gate_slot);

} // namespace Qk::Pager0
