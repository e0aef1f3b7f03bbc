// The boot sequence: from the first C++ code to the jump into the kernel.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "boot_modules.h"
#include "boot_modules_image_mode.h"
#include "console_io.h"
#include "cpu.h"
#include "exec.h"
#include "init_kip.h"
#include "koptions.h"
#include "load_elf.h"
#include "platform.h"
#include "qk/kip.h"
#include "qk/mod_info.h"
#include "support.h"

// Linker symbols: only their addresses carry meaning.
extern "C" char __bss_start[], __bss_end[];
extern "C" char crt0_stack_low[], crt0_stack_high[];
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

namespace {

using Qk::Boot_image::Mod_info_flags;
namespace Kopt = Qk_kernel_options;

constexpr uint64_t Ram_address_limit = 0xbd000000;

// Static storage for the two lists. Running out of slots ends in a panic once merging no longer
// helps.
Region regions_store[300];
Region ram_store[32];
Region_list regions_list;
Region_list ram_list;
Memory memory(&ram_list, &regions_list);

// Where construct_mbi() is told to place the modules, unless "-modaddr" overrides it.
unsigned long _mod_addr = 0x01100000;
uint64_t mem_end = 0xbd000000;
uint32_t boot_args[4];
// Filled in as each module is loaded, then handed to init_kip().
boot_info_t boot_info;

[[noreturn]] void hang()
{
  for (;;)
    ;
}

void wait_for_key()
{
  puts("\nQk Bootstrapper is waiting for key input to continue...");
  // A console without input returns -1 and the boot carries on rather than blocking.
  if (getchar() == -1)
    puts("   ...no key input available.");
  else
    puts("    ...going on.");
}

// Every "-mem=SIZE@START" of the command line; false when none was taken.
bool add_mem_options(char const *cmdline)
{
  bool taken = false;
  // Stepping one character past a match keeps check_arg() from finding the same option again.
  // "-mem=64M@0x1000000" yields [0x1000000, 0x4ffffff].
  for (char const *s = cmdline; (s = check_arg(s, "-mem=")); ++s)
    {
      uint64_t size, start;
      char *end;
      // A zero size has to be skipped here, since start_size() asserts on it.
      if (parse_memvalue(s + 5, &size, &end) || !size || *end != '@')
        continue;
      if (parse_memvalue(end + 1, &start, &end))
        continue;
      ram->add(Region::start_size(start, size, ".ram", Region::Ram));
      taken = true;
    }
  return taken;
}

// Address of the kernel's segment of the given kind, if it has one.
bool find_elf_segment(Boot_modules::Module const &kernel, unsigned long kind,
                      unsigned long *addr)
{
  Hdr_info info{};
  info.mod = kernel;
  info.hdr_type = kind;
  char const *error = nullptr;
  // On failure *addr stays unwritten, so callers may read it only after a true result.
  if (exec_load_elf(qk_exec_find_hdr, &info, &error, nullptr) != 1)
    return false;
  *addr = info.start;
  return true;
}

// Base 0 accepts 0x hex, leading-0 octal and decimal. Text without digits gives 0, and overflow
// gives ~0UL, which the "-modaddr" handling rejects.
unsigned long number_option(char const *s)
{
  return strtoul(s, nullptr, 0);
}

// The KIP: through the kernel's segment of its own type, else by its magic
// in the kernel's regions.
qk_kernel_info_t *find_kip(Boot_modules::Module const &kernel, unsigned long offset)
{
  puts("  find kernel info page...");
  unsigned long addr;
  if (find_elf_segment(kernel, Exec_kip, &addr))
    {
      // The segment address comes from the ELF file, so the offset applied when loading the kernel
      // has to be added.
      addr += offset;
      printf("  found kernel info page (via ELF) at %lx\n", addr);
      return reinterpret_cast<qk_kernel_info_t *>(addr);
    }

  for (Region const *r = regions->begin(); r != regions->end(); ++r)
    {
      if (r->type() != Region::Kernel)
        continue;
      // Only page starts are probed, so a region beginning at 0x1234 is searched from 0x2000. The
      // upper bound keeps the address within 32 bits. The scan reads memory, so the kernel must
      // already be loaded.
      for (uint64_t p = (r->begin() + 0xfff) & ~0xfffull; p < r->end() && p <= 0xffffefff;
           p += 0x1000)
        if (*reinterpret_cast<uint32_t const *>(static_cast<uintptr_t>(p)) == Qk::Kip::Magic)
          {
            printf("  found kernel info page at %lx\n", static_cast<unsigned long>(p));
            return reinterpret_cast<qk_kernel_info_t *>(static_cast<uintptr_t>(p));
          }
    }
  panic("could not find kernel info page, maybe your kernel is too old");
}

Kopt::Options *find_kernel_options(Boot_modules::Module const &kernel, unsigned long offset,
                                   qk_kernel_info_t *kip)
{
  unsigned long addr;
  if (find_elf_segment(kernel, Exec_koptions, &addr))
    {
      addr += offset;
      printf("  found kernel options (via ELF) at %lx\n", addr);
    }
  else
    {
      puts("  assuming kernel options directly following the KIP.");
      // The first page boundary at or after the end of the KIP header.
      addr = (reinterpret_cast<unsigned long>(kip) + Qk::Kip::Header_size + 0xfff) & ~0xfffUL;
    }

  // Read byte by byte: the record is packed.
  auto word = [](unsigned long a) {
    auto const *b = reinterpret_cast<unsigned char const *>(a);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  };
  // The magic is checked first, because the version word means nothing in a page that is not an
  // options record.
  if (word(addr) != Kopt::Magic)
    panic("Could not find kernel options page");
  uint32_t version = word(addr + 4);
  // Only an exact match is accepted, as the fields are written through this build's own layout.
  if (version != Kopt::Version_current)
    panic("Cannot boot kernel with incompatible options version: %lu, need %u",
          static_cast<unsigned long>(version), static_cast<unsigned>(Kopt::Version_current));
  return reinterpret_cast<Kopt::Options *>(addr);
}

// Both bounds are inclusive, hence the + 1 in the length.
void verbose_memset(uint64_t first, uint64_t last, unsigned char value)
{
  printf("Presetting memory %16llx - %16llx to '0x%x'\n",
         static_cast<unsigned long long>(first), static_cast<unsigned long long>(last), value);
  memset(reinterpret_cast<void *>(static_cast<uintptr_t>(first)), value, last - first + 1);
}

// Fills the free RAM below mem_end, around every reserved region.
void preset_memory(unsigned char value)
{
  for (Region const *r = ram->begin(); r != ram->end(); ++r)
    {
      if (r->begin() > mem_end)
        continue;
      uint64_t cursor = r->begin();
      uint64_t last = r->end() < mem_end ? r->end() : mem_end;
      // Relies on the list being sorted by begin. With RAM [0x1000, 0xffff] and [0x4000, 0x7fff]
      // reserved, it fills [0x1000, 0x3fff], moves the cursor to 0x8000 and leaves [0x8000,
      // 0xffff] to the final fill.
      for (Region const *x = regions->begin(); x != regions->end() && cursor <= last; ++x)
        {
          // Also skips an entry nested in an earlier one, which would otherwise pull the cursor
          // back.
          if (x->end() < cursor || x->begin() > last)
            continue;
          if (x->begin() > cursor)
            verbose_memset(cursor, x->begin() - 1, value);
          cursor = x->end() + 1;
        }
      if (cursor <= last && cursor != 0)
        verbose_memset(cursor, last, value);
    }
}

// Copies the "-utest_opts=" value over the KIP feature placeholder.
void apply_utest_opts(qk_kernel_info_t *kip, char const *kcmdline)
{
  static char const opt[] = "-utest_opts=";
  char const *v = strstr(kcmdline, opt);
  if (!v)
    return;
  v += sizeof(opt) - 1;
  // The value ends at the first blank or at the end of the line.
  size_t len = strcspn(v, " \t");

  char *s = kip->version_string();
  // The feature strings follow the version string, each with its own terminator, and an empty
  // string closes the list.
  for (s += strlen(s) + 1; *s; s += strlen(s) + 1)
    if (!strncmp(s, "utest_opts=", 11))
      {
        char *dst = s + 11;
        // The existing text sets the room available. Writing more would run into the next feature
        // string.
        size_t room = strlen(dst);
        if (len > room)
          {
            printf("Warning: %s argument too long for feature placeholder. Truncated to fit.\n", opt);
            len = room;
          }
        memcpy(dst, v, len);
        return;
      }
}

// Runs the boot in a fixed order: find the RAM, reserve what is occupied, place the modules, load
// the kernel, pager0 and root images, then fill in the options and the KIP. Each step depends on
// the region list built by the ones before it, so a new memory user has to be listed before
// anything is placed or preset.
void startup(char const *cmdline)
{
  if (cmdline && !*cmdline)
    cmdline = nullptr;

  // Handled before the first message so that nothing reaches the UART. The flag travels to the
  // kernel with the other options.
  if (check_arg(cmdline, "-noserial"))
    {
      set_stdio_uart(nullptr);
      kuart_flags |= Kopt::F_noserial;
    }

  if (!Platform_base::platform)
    {
      puts("No platform found, hangup.");
      hang();
    }
  Platform_base *plat = Platform_base::platform;

  if (check_arg(cmdline, "-wait"))
    wait_for_key();

  puts("\nQk Bootstrapper");
  puts("  Build: #1 " __DATE__ " " __TIME__ ", gcc " __VERSION__);

  Internal_module_list internal_mods;
  plat->init_dt(internal_mods);

  // Both lists need their storage before the memory options or the platform add to them.
  regions_list.init(regions_store, sizeof(regions_store) / sizeof(regions_store[0]), "regions");

  ram_list.init(ram_store, sizeof(ram_store) / sizeof(ram_store[0]), "RAM", maxmem_limit(cmdline),
                Ram_address_limit);

  // Memory options replace the platform's own map rather than extend it.
  if (!add_mem_options(cmdline))
    plat->setup_memory_map();

  dump_ram_map(true);
  plat->exit_boot_services();

  // _end is exclusive while a Region's end is inclusive, hence the - 1.
  regions->add(Region(plat->to_phys(reinterpret_cast<uintptr_t>(_start)),
                      plat->to_phys(reinterpret_cast<uintptr_t>(_end)) - 1,
                      ".bootstrap", Region::Boot));

  Boot_modules *mods = plat->modules();
  mods->reserve();

  if (char const *s = check_arg(cmdline, "-modaddr"))
    {
      // Skips the 8 characters of "-modaddr"; strtoul then passes over the blank before the
      // number.
      unsigned long a = number_option(s + 8);
      if (a == ~0UL)
        panic("Bogus '-modaddr 0x%lx' parameter\n", a);
      _mod_addr = a;
    }
  // Rounds up to a page: 0x1100001 becomes 0x1101000.
  _mod_addr = (_mod_addr + 0xfff) & ~0xfffUL;

  // -1 means no preset, which keeps 0 usable as a fill value. The mask reduces 0x1ff to 0xff.
  int presetmem = -1;
  if (char const *s = check_arg(cmdline, "-presetmem="))
    presetmem = number_option(s + 11) & 0xff;

  // A negative index means that the module is absent. Only the kernel is indispensable; the other
  // two merely cause a warning.
  int kernel_idx = mods->base_mod_idx(Qk::Boot_image::Mod_info_flag_mod_kernel);
  int pager0_idx = mods->base_mod_idx(Qk::Boot_image::Mod_info_flag_mod_pager0);
  int root_idx = mods->base_mod_idx(Qk::Boot_image::Mod_info_flag_mod_roottask);
  if (kernel_idx < 0)
    panic("No kernel module available");

  unsigned long kernel_offset = 0;
  // The offset set here must be the one used for loading the kernel and for finding its KIP and
  // options, or those addresses would not match.
  add_elf_regions(mods->module(kernel_idx), Region::Kernel, &kernel_offset, 0x200000);
  unsigned long no_offset = 0;
  if (pager0_idx >= 0)
    add_elf_regions(mods->module(pager0_idx), Region::Pager0, &no_offset, 0);
  else
    puts("  WARNING: No pager0 module specified -- setup might not boot!");
  if (root_idx >= 0)
    add_elf_regions(mods->module(root_idx), Region::Root, &no_offset, 0);
  else
    puts("  WARNING: No roottask module specified -- setup might not boot!");

  // Comes after the ELF regions are listed, so the space the images will occupy is already known.
  auto *mbi = mods->construct_mbi(_mod_addr, internal_mods);
  // The assertion's text names the bound itself.
  static_assert(Qk::Max_boot_modules == 128);
  assert(mbi->mods_count <= 128);

  regions->optimize();

  Boot_modules::Module kernel = mods->module(kernel_idx);
  boot_info.kernel_start = load_elf_module(kernel, "[KERNEL]", kernel_offset);

  // Has to follow the load, since the fallback search looks for the KIP in the loaded image.
  qk_kernel_info_t *kip = find_kip(kernel, kernel_offset);
  plat->setup_kernel_config(kip);

  if (pager0_idx >= 0)
    boot_info.pager0_start = load_elf_module(mods->module(pager0_idx), "[PAGER0]", 0);
  if (root_idx >= 0)
    boot_info.roottask_start = load_elf_module(mods->module(root_idx), "[ROOTTASK]", 0);

  plat->late_setup(kip);
  regions->optimize();
  regions->dump();

  Kopt::Options *opts = find_kernel_options(kernel, kernel_offset, kip);

  // Waits until the images are loaded and the regions listed, because memory missing from the list
  // would be overwritten.
  if (presetmem >= 0)
    preset_memory(static_cast<unsigned char>(presetmem));

  auto const *mbi_mods = reinterpret_cast<qkutil_qkmod_mod const *>(
    static_cast<uintptr_t>(mbi->mods_addr));
  // Entry 0 of the module array supplies the kernel's command line.
  char const *kcmdline = reinterpret_cast<char const *>(static_cast<uintptr_t>(mbi_mods[0].cmdline));
  kcmdline_parse(kcmdline, opts);

  // Follows the command-line parsing, so the platform's UART data wins. The flags are OR-ed in to
  // keep those that parsing has set.
  memcpy(&opts->uart, &kuart, sizeof(kuart));
  opts->flags |= kuart_flags;

  if (kcmdline)
    apply_utest_opts(kip, kcmdline);

  // Needs the entry addresses in boot_info, so it follows the last image load.
  init_kip(kip, &boot_info, mbi, ram, regions);

  printf("  Starting kernel ");
  print_module_name(kernel.cmdline, "[KERNEL]");
  printf(" at %08lx\n", static_cast<unsigned long>(boot_info.kernel_start));

  plat->setup_kernel_options(opts);
  plat->boot_kernel(boot_info.kernel_start);
  // Reached only if boot_kernel() returns.
  exit(-100);
}

}

// The lists themselves are local to this unit; others reach them through these pointers.
Region_list *ram = &ram_list;
Region_list *regions = &regions_list;
Memory *mem_manager = &memory;
Qk_kernel_options::Uart kuart;
uint32_t kuart_flags;

extern "C" [[noreturn]] void __main(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
  // Clears bit 0 of SCTLR, the MMU enable, so addresses are physical from here on.
  Cpu::sctlr(Cpu::sctlr() & ~1u);

  // Clears .bss in two pieces around the boot stack, which this function is already running on. It
  // must precede the stores and constructors below, whose results it would otherwise wipe out.
  memset(__bss_start, 0, crt0_stack_low - __bss_start);
  memset(crt0_stack_high, 0, __bss_end - crt0_stack_high);

  boot_args[0] = r0;
  boot_args[1] = r1;
  boot_args[2] = r2;
  boot_args[3] = r3;

  // Static constructors are run by hand here, before any code that may use their objects; null
  // entries are skipped.
  for (auto ctor = __init_array_start; ctor != __init_array_end; ++ctor)
    if (*ctor)
      (*ctor)();

  // Unbuffered, so that no text is left behind when the kernel starts.
  setvbuf(stdout, nullptr, _IONBF, 0);

  // Must run before startup(), which hangs when no platform has been set.
  Platform_base::iterate_platforms();
  init_modules_infos();
  startup(mbi_cmdline());
  exit(-101);
}
