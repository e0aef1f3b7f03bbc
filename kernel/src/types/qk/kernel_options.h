/*
 * Fixes the byte layout of a 188-byte record, with its size and key offsets checked at compile
 * time. The flag bits share one word of Options, and the values have fields of their own. The UART
 * description is embedded at offset 16, so resizing it moves the fields behind it.
 */
#pragma once
// The kernel-options record inside the kernel image (program-header type
// 0x11): shipped with magic and version, filled by the boot loader.

#include <stddef.h>
#include <stdint.h>

namespace Qk_kernel_options {

inline constexpr uint32_t Magic = 0x516B4B43; // "CKkQ" in memory

enum : uint32_t { Version_current = 3 };

// Each value is a distinct single bit, so options combine with OR; 0x40, 0x1000 and 0x4000 are
// unnamed.
enum Flags : uint32_t
{
  F_wait = 0x1,
  F_serial_esc = 0x2,
  F_noserial = 0x4,
  F_noscreen = 0x8,
  F_esc = 0x10,
  F_nokmon = 0x20,
  F_nohlt = 0x80,
  F_apic = 0x100,
  F_loadcnt = 0x200,
  F_watchdog = 0x400,
  F_keymap_de = 0x800,
  F_irq0 = 0x2000,
  F_nosfn = 0x8000,
  F_kmon_never_stop = 0x10000,
  F_kmemsize = 0x20000,
  F_tbuf_entries = 0x40000,
  F_out_buf = 0x80000,
  F_uart_baud = 0x100000,
  F_uart_base = 0x200000,
  F_uart_irq = 0x400000,
  F_kmon_cmd = 0x800000,
};

enum Uart_type : uint8_t
{
  Uart_type_invalid = 0,
  Uart_type_ioport = 1,
  Uart_type_mmio = 2,
};

// Console UART variants as the boot loader reports them.
enum Uart_variant : uint8_t
{
  Uart_variant_16550 = 0,
  Uart_variant_pl011 = 1,
};

// Packing keeps base_address at offset 20; 8-byte alignment would move it to 24 and grow the
// record to 32 bytes.
struct __attribute__((packed)) Uart
{
  uint8_t variant;
  uint8_t _unused[7];
  uint32_t base_baud;
  uint32_t baud;
  uint16_t irqno;
  uint8_t reg_shift;
  uint8_t access_type;
  uint64_t base_address;
};
static_assert(sizeof(Uart) == 28);
static_assert(offsetof(Uart, base_baud) == 8);
static_assert(offsetof(Uart, irqno) == 16);
static_assert(offsetof(Uart, base_address) == 20);

inline constexpr unsigned Kmon_cmd_size = 128;

struct __attribute__((packed)) Options
{
  uint32_t magic;
  uint32_t version;
  uint32_t flags;
  uint32_t kmemsize;
  Uart uart;
  // 16 + 28 = 44 is not a multiple of 8, so this offset depends on packing too.
  uint64_t core_spin_addr;
  char kmon_cmd[Kmon_cmd_size];
  uint32_t tbuf_entries;
  uint32_t out_buf;
};
static_assert(sizeof(Options) == 188);
static_assert(offsetof(Options, uart) == 16);
static_assert(offsetof(Options, core_spin_addr) == 44);
static_assert(offsetof(Options, kmon_cmd) == 52);
static_assert(offsetof(Options, tbuf_entries) == 180);
static_assert(offsetof(Options, out_buf) == 184);

} // namespace Qk_kernel_options
