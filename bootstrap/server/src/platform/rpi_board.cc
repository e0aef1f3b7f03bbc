/*
 * Turns what the CPU and the firmware report about a Raspberry Pi into console settings, board
 * names and RAM ranges. The CPU's ID register selects a row of Socs, from which rpi_kernel_uart
 * fills the kernel's UART record. The board revision code is read either as new-style fields or as
 * an index into Old_revs. rpi_add_memory combines the firmware's RAM answer with the size from
 * that code, fills the global ram and regions lists and prints the board.
 */
#include "rpi_board.h"

#include <stdio.h>

#include "support.h"

namespace {

// rpi_soc picks rows by position, so their order must stay. The PL011 rows have clock 0 because
// that UART keeps the firmware's baud rate.
constexpr Rpi_soc Socs[] = {
  { "BCM2836", 0x3f000000, Rpi_soc::Uart_kind::Pl011, 0x3f201000, 57, 0, 0 },
  { "BCM2837", 0x3f000000, Rpi_soc::Uart_kind::Mini_16550, 0x3f215040, 29, 31250000, 2 },
  { "BCM2711", 0xfe000000, Rpi_soc::Uart_kind::Mini_16550, 0xfe215040, 125, 62500000, 2 },
  { "BCM2835", 0x20000000, Rpi_soc::Uart_kind::Pl011, 0x20201000, 57, 0, 0 },
};

constexpr uint32_t Console_baud = 115200;

constexpr char const *Type_list[] = {
  "A", "B", "A+", "B+", "2B", "Alpha", "CM1", "Unknown", "3B", "Zero", "CM3",
  "Unknown", "Zero W", "3B+", "3A+", "Internal use only", "CM3+", "4B",
  "Zero 2 W", "Pi 400", "CM4",
};

constexpr char const *Processor_list[] = { "BCM2835", "BCM2836", "BCM2837", "BCM2711" };

struct Old_rev
{
  char const *type;
  uint8_t revision;     // major << 4 | minor
  uint8_t memory;       // 1: 256 MB, 2: 512 MB, 0: none
};

constexpr Old_rev Old_revs[] = {
  { "N/A", 0x00, 0 }, { "N/A", 0x00, 0 },
  { "B", 0x10, 1 }, { "B", 0x10, 1 },
  { "B", 0x20, 1 }, { "B", 0x20, 1 }, { "B", 0x20, 1 },
  { "A", 0x20, 1 }, { "A", 0x20, 1 }, { "A", 0x20, 1 },
  { "N/A", 0x00, 0 }, { "N/A", 0x00, 0 }, { "N/A", 0x00, 0 },
  { "B", 0x20, 2 }, { "B", 0x20, 2 }, { "B", 0x20, 2 },
  { "B+", 0x12, 2 }, { "CM1", 0x10, 2 }, { "A+", 0x11, 1 },
  { "B+", 0x12, 2 }, { "CM1", 0x10, 2 }, { "A+", 0x11, 1 },
};
// The old revision code, 0 to 21, is the index itself: a row lost in the middle would shift the
// boards after it.
static_assert(sizeof(Old_revs) / sizeof(Old_revs[0]) == 22);

template<typename T, unsigned N>
constexpr unsigned count(T const (&)[N]) { return N; }

Old_rev const *old_rev(uint32_t code)
{ return code < count(Old_revs) ? &Old_revs[code] : nullptr; }

}

Rpi_soc const &rpi_soc(uint32_t midr)
{
  // Bits 12-15 are the top digit of the part number: 0x410fc075 gives 0xc and so BCM2836. For 0xd
  // the digit in bits 4-7 decides as well, 3 meaning BCM2837. Other families end at BCM2835.
  unsigned const family = (midr >> 12) & 0xf;
  if (family == 0xc)
    return Socs[0];
  if (family == 0xd)
    return ((midr >> 4) & 0xf) == 3 ? Socs[1] : Socs[2];
  return Socs[3];
}

Qk_kernel_options::Uart rpi_kernel_uart(Rpi_soc const &soc)
{
  Qk_kernel_options::Uart u{};
  // The kernel builds its console from the driver that matches.
  u.variant = soc.uart == Rpi_soc::Uart_kind::Pl011
              ? Qk_kernel_options::Uart_variant_pl011
              : Qk_kernel_options::Uart_variant_16550;
  u.base_baud = soc.base_clock;
  u.baud = Console_baud;
  u.irqno = soc.irq;
  u.reg_shift = soc.reg_shift;
  u.access_type = Qk_kernel_options::Uart_type_mmio;
  u.base_address = soc.uart_base;
  return u;
}

char const *Mbox_boardrev::type_str() const
{
  if (new_style())
    return type() < count(Type_list) ? Type_list[type()] : "Unknown";
  Old_rev const *r = old_rev(_rev);
  return r ? r->type : "Unknown";
}

char const *Mbox_boardrev::processor_str() const
{ return processor() < count(Processor_list) ? Processor_list[processor()] : "Unknown"; }

unsigned Mbox_boardrev::memory_size_mb() const
{
  // The size doubles with the code: 0 gives 256, 2 gives 1024, 5 gives 8192. Larger codes fall
  // back to 256, for which rpi_add_memory adds no high RAM.
  if (new_style())
    return memory_code() <= 5 ? 256u << memory_code() : 256u;
  Old_rev const *r = old_rev(_rev);
  return r && r->memory == 2 ? 512 : 256;
}

void Mbox_boardrev::print() const
{
  if (new_style())
    {
      printf("  Raspberry Pi Model %s, Rev 1.%d, %dMB, SoC %s [%x]\n",
             type_str(), revision(), memory_size_mb(), processor_str(),
             static_cast<unsigned>(_rev));
      printf("  Warranty %s, OTP reading %s, OTP programming %s, Overvoltage %s\n",
             warranty_voided() ? "voided" : "intact",
             otp_read_disallowed() ? "disallowed" : "allowed",
             otp_program_disallowed() ? "disallowed" : "allowed",
             overvoltage_disallowed() ? "disallowed" : "allowed");
      return;
    }

  Old_rev const *r = old_rev(_rev);
  // The two nibbles print as major and minor: 0x12 becomes Rev 1.2, and an unknown code Rev 0.0.
  unsigned const rev = r ? r->revision : 0;
  printf("  Raspberry Model 1 %s, Rev %d.%d, %dMB\n", type_str(), rev >> 4,
         rev & 0xf, memory_size_mb());
}

void rpi_add_memory(uint32_t mem_base, uint32_t mem_size, Mbox_boardrev rev)
{
  // An empty answer would make the end wrap below the start.
  if (!mem_size)
    panic("Firmware reported no RAM");
  ram->add(Region::start_size(mem_base, mem_size, ".ram", Region::Ram));

  // The firmware reports only the RAM below 1 GiB; larger boards have more
  // above it.
  uint64_t const high = rev.revision() == 4 ? 0x4c000000 : 0x40200000;
  switch (rev.memory_size_mb())
    {
    case 2048:
      ram->add(Region(high, 0x7fffffff, ".ram", Region::Ram));
      break;
    case 4096:
      ram->add(Region(high, 0xfbffffff, ".ram", Region::Ram));
      break;
    case 8192:
      // The first range stops at 0xfbffffff because the peripherals, based at 0xfe000000 on
      // BCM2711, lie below 4 GiB; the rest follows from 4 GiB on.
      ram->add(Region(high, 0xfbffffff, ".ram", Region::Ram));
      ram->add(Region(0x100000000ull, 0x1ffffffffull, ".ram", Region::Ram));
      break;
    default:
      break;
    }

  // Keeps the first page out of free-RAM searches; as an Arch region it also gets a descriptor in
  // init_kip.
  regions->add(Region(0x0, 0xfff, ".mpspin", Region::Arch));
  rev.print();
}
