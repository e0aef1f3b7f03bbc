#pragma once
// The kernel operations of the root task's object management, on its own
// task, factory and thread; each answers the reply label or the IPC error
// number.

#include <stdint.h>

namespace Kado::Kcall {

// An IPC gate into the slot `sel`, bound to the own thread with `label`.
[[nodiscard]] long create_gate(uint32_t sel, uint32_t label);
// 1 when the own task's slot `sel` holds an object, 0 when not.
[[nodiscard]] long cap_valid(uint32_t sel);
// The own task's capability `from` into slot `to` as well.
[[nodiscard]] long copy_cap(uint32_t from, uint32_t to);
// Removes the own task's capability in `sel` (and what was mapped from it).
long unmap_cap(uint32_t sel);
// Lowers the reference counter of the gate in `sel` by one.
[[nodiscard]] long gate_dec_refcnt(uint32_t sel);

}

namespace Kado::Kcall {

// An IRQ object into slot `sel`.
[[nodiscard]] long create_irq(uint32_t sel);
// Binds the IRQ in `sel` to the own thread with `label`.
[[nodiscard]] long bind_irq(uint32_t sel, uint32_t label);
// The IRQ in `sel` fires when a gate bound to the own thread is deleted.
[[nodiscard]] long register_del_irq(uint32_t sel);

}
