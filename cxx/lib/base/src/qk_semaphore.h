#pragma once
// Kernel semaphores: creation through a factory and the down operation. An
// up is a trigger of the semaphore's IRQ side (irq_trigger, qk_gate.h).

#include <stdint.h>

#include "qk/kobject_proto.h"
#include "qk_factory.h"
#include "qk_ipc.h"

namespace Qk {

[[nodiscard]] inline int create_semaphore(uint32_t factory, uint32_t slot)
{
  Factory_msg(utcb()).kind() = static_cast<uint32_t>(Kind_semaphore);
  return factory_invoke(factory, slot, 1, 0);
}

// Takes one count, waiting at most as long as the receive timeout in `to`
// says. Answers 0, or the IPC error number of a timed-out, cancelled or
// deleted wait.
[[nodiscard]] inline int semaphore_down(uint32_t sem, uint32_t to = Timeouts_never)
{
  Msg_words(utcb()).op() = Semaphore_down;
  return result(call(sem, qk_msgtag_t(Proto_semaphore, 1, 0, 0), to));
}

} // namespace Qk
