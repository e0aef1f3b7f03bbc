#pragma once
// The task protocol (label Proto_task): map and unmap flexpages, test
// capability slots, add kernel-user memory.

#include <stdint.h>

#include "qk/proto.h"

namespace Qk {

enum Task_op : uint32_t { Task_map = 0, Task_unmap = 1, Task_cap_test = 2, Task_add_ku_mem = 3 };

// Unmap mask: bit 31 affects the task's own mappings too, bit 30 deletes
// the object behind a capability that carries the delete right.
inline constexpr uint32_t Unmap_own = 0x80000000;
inline constexpr uint32_t Unmap_delete = 0x40000000;

template<typename U>
class Task_msg : public Msg_words<U>
{
public:
  using Msg_words<U>::Msg_words;
  using Msg_words<U>::mr;

  // Map: where the flexpage lands, the flexpage of the source task (which
  // the item names).
  [[nodiscard]] constexpr auto &send_base() const { return mr(1); }
  [[nodiscard]] constexpr auto &map_fpage() const { return mr(2); }
  // Unmap: the mask, the flexpages from MR2 on.
  [[nodiscard]] constexpr auto &unmap_mask() const { return mr(1); }
  static constexpr unsigned First_unmap_fpage = 2;
  // Capability test: one selector, or two to compare.
  [[nodiscard]] constexpr auto &selector() const { return mr(1); }
  [[nodiscard]] constexpr auto &other_selector() const { return mr(2); }
  // Kernel-user memory: the areas from MR1 on.
  static constexpr unsigned First_ku_area = 1;
};
template<typename U> Task_msg(U *) -> Task_msg<U>;

} // namespace Qk
