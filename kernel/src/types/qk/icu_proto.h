#pragma once
// The interrupt-controller protocol (label Proto_irq): attach IRQ objects to
// interrupt numbers, detach, mask, unmask, set the trigger mode and learn
// the controller's size. The interrupt-controller object answers it for the
// board's pins, the scheduler and the log object for their one pin 0. The
// interrupt-controller object also answers the platform control (label
// Proto_platform_control).

#include <stdint.h>

#include "qk/proto.h"

namespace Qk {

enum Icu_op : uint32_t
{
  Icu_bind = 0,       // MR1 interrupt number; item: the IRQ object
  Icu_unbind = 1,     // MR1 interrupt number; item: an IRQ object
  Icu_info = 2,       // reply: features, number of IRQs, number of MSIs
  Icu_msi_info = 3,   // MR1 MSI number, MR2/MR3 the 64-bit source
  Icu_unmask = 4,     // MR1 interrupt number; no reply
  Icu_mask = 5,       // MR1 interrupt number; no reply
  Icu_set_mode = 6,   // MR1 interrupt number, MR2 mode
};

// Bit of the info reply's features word.
inline constexpr uint32_t Icu_features_msi = uint32_t(1) << 31;

// Words a request needs at least (0: an operation outside the protocol),
// and whether it carries an item.
[[nodiscard]] constexpr unsigned icu_request_words(uint32_t op)
{
  switch (op)
    {
    case Icu_bind: case Icu_unbind: case Icu_unmask: case Icu_mask: return 2;
    case Icu_info: return 1;
    case Icu_msi_info: return 4;
    case Icu_set_mode: return 3;
    default: return 0;
    }
}
[[nodiscard]] constexpr bool icu_request_has_item(uint32_t op)
{ return op == Icu_bind || op == Icu_unbind; }

template<typename U>
class Icu_msg : public Msg_words<U>
{
public:
  using Msg_words<U>::Msg_words;
  using Msg_words<U>::mr;

  [[nodiscard]] constexpr auto &irq() const { return mr(1); }
  [[nodiscard]] constexpr auto &mode() const { return mr(2); }
  [[nodiscard]] constexpr auto &msi() const { return mr(1); }
  [[nodiscard]] constexpr auto &source_lo() const { return mr(2); }
  [[nodiscard]] constexpr auto &source_hi() const { return mr(3); }
  // The info reply.
  [[nodiscard]] constexpr auto &features() const { return mr(0); }
  [[nodiscard]] constexpr auto &nr_irqs() const { return mr(1); }
  [[nodiscard]] constexpr auto &nr_msis() const { return mr(2); }
};
template<typename U> Icu_msg(U *) -> Icu_msg<U>;

// Platform control.
enum Pfc_op : uint32_t
{
  Pfc_suspend = 0,
  Pfc_shutdown = 1,     // MR1 Pfc_shutdown_reboot: exactly two words
  Pfc_cpu_enable = 2,
};
inline constexpr uint32_t Pfc_shutdown_reboot = 1;

} // namespace Qk
