// The test kernel: reports on its console what the boot loader handed over
// in the KIP, the kernel options and the module information, then resets
// the board.

#include "console.h"
#include "kernel_records.h"
#include "watchdog.h"

#include <io_register_block.h>
#include <qk/mod_info.h>
#include <uart_16550.h>
#include <uart_pl011.h>

namespace {

using namespace Qk_kernel_options;

// The boot loader wrote these records behind the compiler's back.
template<typename T>
T *filled(T *p)
{
  // The compiler must assume that this changes the pointer and all memory it can reach, so later
  // reads load the records instead of folding in their static initialisers.
  asm volatile("" : "+r"(p) :: "memory");
  return p;
}

void report_uart(Console &c, Options const &o)
{
  c.line("uart variant ").dec(o.uart.variant)
   .text(" access ").dec(o.uart.access_type)
   .text(" shift ").dec(o.uart.reg_shift)
   .text(" base ").hex(uint32_t(o.uart.base_address))
   .text(" irq ").dec(o.uart.irqno)
   .text(" baud ").dec(o.uart.baud)
   .text(" base_baud ").dec(o.uart.base_baud).end();
}

void report_mem(Console &c, Kip_page const &p)
{
  // The template keeps the table's offset in the upper half of mem_info and the slot count in the
  // lower; the count is capped so that the loop stays inside mem_descs.
  unsigned slots = p.kip.mem_info & 0xffff;
  if (slots > Qk::Kip::Mem_desc_slots)
    slots = Qk::Kip::Mem_desc_slots;
  for (unsigned i = 0; i < slots; ++i)
    {
      Qk::Kip::Mem_desc const &d = p.mem_descs[i];
      // An all-zero descriptor is an empty slot; it is skipped rather than taken as the end, so
      // entries behind a gap still show.
      if (!d.l && !d.h)
        continue;
      c.line("mem ").hex(d.start()).text("-").hex(d.end())
       .text(" type ").dec(unsigned(d.type())).text(" sub ").dec(d.sub_type())
       .text(d.is_virtual() ? " virtual" : "").end();
    }
}

void report_modules(Console &c, uint32_t user_ptr)
{
  if (!user_ptr)
    return;
  auto const *mbi = reinterpret_cast<qkutil_qkmod_info const *>(user_ptr);
  c.line("modules ").dec(mbi->mods_count).end();
  auto const *mods = reinterpret_cast<qkutil_qkmod_mod const *>(uint32_t(mbi->mods_addr));
  // The line above prints the full mods_count, while the list stops at Max_boot_modules.
  for (unsigned i = 0; i < mbi->mods_count && i < Qk::Max_boot_modules; ++i)
    {
      qkutil_qkmod_mod const &m = mods[i];
      c.line("module ").dec(i).text(" ").hex(uint32_t(m.mod_start)).text("-")
       .hex(uint32_t(m.mod_end)).text(" flags ").dec(uint32_t(m.flags)).text(" cmdline '");
      // A zero address prints as empty quotes; the limit of 256 bounds a string without a
      // terminator.
      if (m.cmdline)
        c.text(reinterpret_cast<char const *>(uint32_t(m.cmdline)), 256);
      c.text("'").end();
    }
}

void report(Qk::Uart const *uart)
{
  Options const &o = *filled(&kernel_options);
  Kip_page const &p = *filled(&kip_page);
  Console c(uart);

  c.line("started").end();
  c.line("options version ").dec(o.version).text(" flags ").hex(o.flags).end();
  report_uart(c, o);
  report_mem(c, p);
  c.line("user_ptr ").hex(p.kip.user_ptr).end();
  c.line("pager0_eip ").hex(p.kip.pager0_eip).text(" root_eip ").hex(p.kip.root_eip).end();
  // The size bounds the read if the name fills its field without a terminating zero.
  c.line("platform ").text(p.kip.platform_info.name, sizeof(p.kip.platform_info.name)).end();
  report_modules(c, p.kip.user_ptr);
  c.line("done").end();
}

}

extern "C" [[noreturn]] void kernel_main()
{
  Options const &o = *filled(&kernel_options);
  // Without an MMIO UART whose base the options supply, or with serial output turned off, the
  // kernel skips the report and goes straight to the reset.
  bool console = !(o.flags & F_noserial) && (o.flags & F_uart_base)
                 && o.uart.access_type == Uart_type_mmio;
  if (console)
    {
      Qk::Io_register_block_mmio regs(uint32_t(o.uart.base_address), o.uart.reg_shift);
      if (o.uart.variant == Uart_variant_pl011)
        {
          Qk::Uart_pl011 uart(0);
          if (uart.startup(&regs))
            report(&uart);
        }
      else
        {
          Qk::Uart_16550 uart(o.uart.base_baud);
          // Without F_uart_baud the baud field does not count and 115200 is used.
          if (uart.startup(&regs)
              && uart.change_mode(3, (o.flags & F_uart_baud) ? o.uart.baud : 115200))
            report(&uart);
        }
    }
  // Reached on every path, also when a UART fails to start, so a run ends in a reset even with no
  // output.
  Watchdog::reset();
}
