#pragma once
// The kernel's console UART, built from the kernel options and put behind
// the escape-decoding filter console, and the serial escape into the
// debugger.

#include <uart_16550.h>
#include <uart_pl011.h>

#include "filter_console.h"
#include "mmio_register_block_sized.h"
#include "qk/kernel_options.h"
#include "uart_console.h"

template<typename A, typename B>
inline constexpr size_t Larger_size = sizeof(A) > sizeof(B) ? sizeof(A) : sizeof(B);

class Kernel_uart final : public Uart_console
{
public:
  using Options = Qk_kernel_options::Options;
  // Maps device memory; the kernel virtual address of `phys`.
  using Mapper = Address (*)(Address phys, size_t size);

  enum class Init_mode { Early, After_mmu };
  enum Escape_mode : Mword { Esc_off = 0, Esc_tick = 1, Esc_irq = 2 };

  static constexpr unsigned Default_baud = 115200;
  static constexpr unsigned Esc_timeout = 10;
  // The base shown when the options name none.
  static constexpr Unsigned64 No_base = 3;

  Kernel_uart(Options const &opts, Mapper map)
  : _opts(opts), _map(map), _filter(this, Esc_timeout)
  {}

  // Builds the console UART if `mode` is the one that fits the options,
  // starts it and registers it with the kernel console; whether it ran.
  static bool init(Init_mode mode);
  static bool init(Init_mode mode, Options const &opts, Mapper map);
  [[nodiscard]] static bool fits(Options const &opts, Init_mode mode);

  // Starts the UART as the options describe; false when there is none.
  bool startup();
  // The register block of the UART at `base`, null when unusable.
  [[nodiscard]] Qk::Io_register_block *create_register_block(Unsigned64 base);

  [[nodiscard]] Qk::Uart *uart() const { return _uart; }
  [[nodiscard]] Filter_console *filter() { return &_filter; }
  bool enable_rx_irq() { return _uart->enable_rx_irq(true); }
  bool disable_rx_irq() { return _uart->enable_rx_irq(false); }
  void irq_ack() { _uart->irq_ack(); }

  // The kernel's console UART; null before `init` ran.
  [[nodiscard]] static Kernel_uart *kernel_uart() { return _kernel_uart; }

  static void init_escape_mode();
  static void init_escape_mode(Options const &opts);
  [[nodiscard]] static Mword escape_mode() { return _esc_mode; }
  // Chooses between the receive interrupt and the tick poll.
  static void setup_serial_esc();
  // For CPU 0's tick: whether a key waits that the serial escape must see.
  [[nodiscard]] static bool serial_esc_pending();

  // Attaches the UART's receive interrupt; set by the interrupt code,
  // null until then (the tick poll stands in).
  static bool (*attach_rx_irq)(Kernel_uart &uart);

private:
  [[nodiscard]] Qk::Uart *create_driver();

  Options const &_opts;
  Mapper _map;
  Filter_console _filter;
  alignas(8) unsigned char _regs_storage[Larger_size<Qk::Io_register_block_mmio,
                                                     Qk::Io_register_block_mmio_sized<Unsigned64>>];
  alignas(8) unsigned char _uart_storage[Larger_size<Qk::Uart_16550, Qk::Uart_pl011>];

  static Kernel_uart *_kernel_uart;
  static bool _constructed;
  static Unsigned8 _esc_poll;
  static Mword _esc_mode;
};
