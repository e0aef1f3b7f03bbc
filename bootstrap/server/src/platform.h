#pragma once
// The board the boot loader runs on: exactly one platform object answers
// `probe`; it is found through a linker-placed table of platform pointers.

#include <stdint.h>
#include <stddef.h>

struct qk_kernel_info_t;
namespace Qk_kernel_options { struct Options; }
class Boot_modules;

class Internal_module_list;

class Platform_base
{
public:
  virtual ~Platform_base() = default;
  virtual void init() = 0;
  virtual void setup_memory_map() = 0;
  virtual void exit_boot_services() {}
  virtual Boot_modules *modules() = 0;
  virtual bool probe() = 0;
  virtual uint64_t to_phys(uint64_t v) { return v; }
  virtual uint64_t to_virt(uint64_t p) { return p; }
  [[noreturn]] virtual void reboot() = 0;
  virtual void init_dt(Internal_module_list &) {}
  virtual void late_setup(qk_kernel_info_t *) {}
  virtual void setup_kernel_config(qk_kernel_info_t *kip) = 0;
  virtual void setup_kernel_options(Qk_kernel_options::Options *opts) = 0;
  virtual void module_load_hook(uint64_t addr, uint64_t size, uint64_t to,
                                char const *name) = 0;
  virtual void boot_kernel(unsigned long entry) = 0;

  // Takes the first table entry that answers `probe`, keeps it in `platform`
  // and initialises it; `platform` stays null when none answers.
  static void iterate_platforms();

  static Platform_base *platform;
};

// Places a platform object's address into the platform table.
#define REGISTER_PLATFORM(obj) \
  static Platform_base *const __platform_ptr_##obj \
    __attribute__((section(".platformdata"), used)) = &obj

class Platform_arm : public Platform_base
{
public:
  enum class EL_Support { EL2 = 0, EL1 = 1, Unknown = 2 };

  void setup_kernel_config(qk_kernel_info_t *kip) override;
  void setup_kernel_options(Qk_kernel_options::Options *) override {}
  void module_load_hook(uint64_t, uint64_t, uint64_t, char const *) override {}
  void boot_kernel(unsigned long entry) override;

  // No way to enter HYP mode from below on the boards supported here.
  virtual bool arm_switch_to_hyp() { return false; }

protected:
  void setup_kernel_config_arm_common(qk_kernel_info_t *kip);

  EL_Support kernel_type = EL_Support::Unknown;
};
