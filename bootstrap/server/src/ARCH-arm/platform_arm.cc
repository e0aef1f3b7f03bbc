// What every ARM board does alike: the CPU identification for the KIP, the
// reservation of the CPU parking code, the HYP-mode decision and the jump
// into the kernel.

#include <stdio.h>
#include <string.h>

#include "cpu.h"
#include "platform.h"
#include "qk/kip.h"
#include "support.h"

extern "C" char _cpu_boot_start[];
extern "C" char _cpu_boot_end[];
extern "C" Platform_base *__PLATFORMS_BEGIN[];
extern "C" Platform_base *__PLATFORMS_END[];

namespace {

// The strings lie back to back, so stepping over a string and its terminator reaches the next one,
// and an empty string ends the list. The whole string must match, not just a prefix.
bool kip_has_feature(qk_kernel_info_t *kip, char const *feature)
{
  // The banner comes first; the feature strings follow until an empty one.
  char const *s = kip->version_string();
  for (s += strlen(s) + 1; *s; s += strlen(s) + 1)
    if (!strcmp(s, feature))
      return true;
  return false;
}

void write_cpu_info(qk_kernel_info_t *kip)
{
  auto &ci = kip->platform_info.arch.cpuinfo;
  ci.MIDR = Cpu::midr();
  ci.CTR = Cpu::ctr();
  ci.TCMTR = Cpu::tcmtr();
  ci.TLBTR = Cpu::tlbtr();
  ci.MPIDR = Cpu::mpidr();
  ci.REVIDR = Cpu::revidr();
  // Bits 16 to 19 of MIDR hold the architecture code. Up to 6 the CPU predates the ID registers,
  // so the fields below stay as they were. A MIDR of 0x410fc075 gives 0xf and goes on.
  if (((ci.MIDR >> 16) & 0xf) <= 6)
    return;
  ci.ID_PFR[0] = Cpu::id_pfr0();
  ci.ID_PFR[1] = Cpu::id_pfr1();
  ci.ID_DFR0 = Cpu::id_dfr0();
  ci.ID_AFR0 = Cpu::id_afr0();
  ci.ID_MMFR[0] = Cpu::id_mmfr0();
  ci.ID_MMFR[1] = Cpu::id_mmfr1();
  ci.ID_MMFR[2] = Cpu::id_mmfr2();
  ci.ID_MMFR[3] = Cpu::id_mmfr3();
  ci.ID_ISAR[0] = Cpu::id_isar0();
  ci.ID_ISAR[1] = Cpu::id_isar1();
  ci.ID_ISAR[2] = Cpu::id_isar2();
  ci.ID_ISAR[3] = Cpu::id_isar3();
  ci.ID_ISAR[4] = Cpu::id_isar4();
  ci.ID_ISAR[5] = Cpu::id_isar5();
}

}

void Platform_arm::setup_kernel_config_arm_common(qk_kernel_info_t *kip)
{
  // Decided before setup_kernel_config() compares the kernel's needs with the current mode.
  kernel_type = kip_has_feature(kip, "arm:hyp") ? EL_Support::EL2 : EL_Support::EL1;

  // The other CPUs may still sit in the parking loop: keep modules off it.
  regions->add(Region(reinterpret_cast<uintptr_t>(_cpu_boot_start),
                      reinterpret_cast<uintptr_t>(_cpu_boot_end) - 1,
                      ".cpu_boot", Region::Root), true);
}

void Platform_arm::setup_kernel_config(qk_kernel_info_t *kip)
{
  setup_kernel_config_arm_common(kip);
  write_cpu_info(kip);

  assert(kernel_type != EL_Support::Unknown);

  if (kernel_type == EL_Support::EL2 && !Cpu::in_hyp_mode())
    {
      puts("  Detected HYP kernel, switching to HYP mode");
      uint32_t midr = Cpu::midr();
      // The architecture code must be 0xf before ID_PFR1 may be trusted; its bits 12 to 15 are
      // nonzero if the Virtualization Extensions exist. The short circuit keeps older CPUs from
      // reading that register.
      if (((midr >> 16) & 0xf) != 0xf || !((Cpu::id_pfr1() >> 12) & 0xf))
        panic("\nCPU does not support Virtualization Extensions\n");
      if (!arm_switch_to_hyp())
        panic("\nNo switching functionality available on this platform.\n");
      // A reported success is not enough: the kernel needs HYP mode, so the mode is read back.
      if (!Cpu::in_hyp_mode())
        panic("\nFailed to switch to HYP as required by Tessel.\n");
    }
  else if (kernel_type == EL_Support::EL1 && Cpu::in_hyp_mode())
    {
      puts("  Non-HYP kernel detected but running in HYP mode, switching back.");
      Cpu::leave_hyp();
    }
}

void Platform_arm::boot_kernel(unsigned long entry)
{
  auto kernel = reinterpret_cast<void (*)()>(entry);
  kernel();
}

void Platform_base::iterate_platforms()
{
  // The first entry whose probe() succeeds wins, so the table order matters. Null entries are
  // skipped.
  for (Platform_base **p = __PLATFORMS_BEGIN; p < __PLATFORMS_END; ++p)
    if (*p && (*p)->probe())
      {
        // Set before init(), so that code called from there can already reach the platform through
        // this pointer.
        platform = *p;
        platform->init();
        return;
      }
}

// Stays null if no probe() succeeds, while module_virt() dereferences it without a check.
Platform_base *Platform_base::platform;
