#pragma once
// What the boot loader knows about the Raspberry Pi boards without touching
// them: the SoC by the CPU's identification, the board by the firmware's
// revision word, and the RAM that goes with it.

#include <stdint.h>

#include "qk/kernel_options.h"

struct Rpi_soc
{
  enum class Uart_kind : uint8_t { Pl011, Mini_16550 };

  char const *name;
  unsigned long base;        // peripherals
  Uart_kind uart;
  unsigned long uart_base;
  uint16_t irq;
  uint32_t base_clock;       // Hz; 0 = unknown
  uint8_t reg_shift;
};

// The SoC whose CPU answers with this MIDR.
[[nodiscard]] Rpi_soc const &rpi_soc(uint32_t midr);

// The console-UART description that the kernel receives, and the options
// flags that make its fields valid.
[[nodiscard]] Qk_kernel_options::Uart rpi_kernel_uart(Rpi_soc const &soc);
inline constexpr uint32_t Rpi_kernel_uart_flags =
  Qk_kernel_options::F_uart_baud | Qk_kernel_options::F_uart_base
  | Qk_kernel_options::F_uart_irq;

// Firmware property tag: ARM memory (base, size).
struct Mbox_armmem
{
  static constexpr uint32_t Tag = 0x00010005;
};

// Firmware property tag: board revision, and its decoding.
class Mbox_boardrev
{
public:
  static constexpr uint32_t Tag = 0x00010002;

  explicit constexpr Mbox_boardrev(uint32_t rev) : _rev(rev) {}

  [[nodiscard]] constexpr uint32_t raw() const { return _rev; }
  [[nodiscard]] constexpr bool new_style() const { return _rev & (1u << 23); }
  [[nodiscard]] constexpr unsigned revision() const { return _rev & 0xf; }
  [[nodiscard]] constexpr unsigned type() const { return (_rev >> 4) & 0xff; }
  [[nodiscard]] constexpr unsigned processor() const { return (_rev >> 12) & 0xf; }
  [[nodiscard]] constexpr unsigned memory_code() const { return (_rev >> 20) & 0x7; }
  [[nodiscard]] constexpr bool warranty_voided() const { return _rev & (1u << 25); }
  [[nodiscard]] constexpr bool otp_read_disallowed() const { return _rev & (1u << 29); }
  [[nodiscard]] constexpr bool otp_program_disallowed() const { return _rev & (1u << 30); }
  [[nodiscard]] constexpr bool overvoltage_disallowed() const { return _rev & (1u << 31); }

  [[nodiscard]] char const *type_str() const;
  [[nodiscard]] char const *processor_str() const;
  [[nodiscard]] unsigned memory_size_mb() const;
  // The board lines of the boot log.
  void print() const;

private:
  uint32_t _rev;
};

// Adds the RAM that the firmware reported and the RAM that the board has
// beyond it, and reserves the firmware's CPU-parking page.
void rpi_add_memory(uint32_t mem_base, uint32_t mem_size, Mbox_boardrev rev);
