#pragma once
// The object-control protocol (label Proto_kobject) of IPC gates and IRQ
// objects: bind to a thread with a label, the gate's label and count of
// counted references; and the IRQ protocol (label Proto_irq) of IRQ
// objects and semaphores. A semaphore's own protocol is Proto_semaphore.

#include <stdint.h>

#include "qk/proto.h"

namespace Qk {

enum Kobject_op : uint32_t
{
  Kobject_dec_refcnt = 0,   // MR1 amount; reply: the new count
  Kobject_bind = 0x10,      // MR1 label; item: the thread
  Gate_info = 0x11,         // reply: the label
};

// IRQ objects: bits 0-15 of MR0; no words at all is a trigger too.
enum Irq_op : uint32_t
{
  Irq_unmask = 0,
  Irq_detach = 1,
  Irq_trigger = 2,
  Irq_unmask_alt = 4,
};

enum Semaphore_op : uint32_t { Semaphore_down = 0 };

template<typename U>
class Kobject_msg : public Msg_words<U>
{
public:
  using Msg_words<U>::Msg_words;
  using Msg_words<U>::mr;

  [[nodiscard]] constexpr auto &label() const { return mr(1); }    // bind
  [[nodiscard]] constexpr auto &amount() const { return mr(1); }   // reference decrement
  // Replies: info and the reference decrement.
  [[nodiscard]] constexpr auto &reply_label() const { return mr(0); }
  [[nodiscard]] constexpr auto &count() const { return mr(0); }
};
template<typename U> Kobject_msg(U *) -> Kobject_msg<U>;

// The operation of an IRQ-protocol message.
[[nodiscard]] constexpr uint32_t irq_op(uint32_t mr0) { return mr0 & 0xffff; }

} // namespace Qk
