#pragma once
// A platform for host tests: identity address translation, records the
// module-load hook calls, and a window of "physical" RAM at a fixed 32-bit
// address so that boot-loader code can copy to the addresses it computes.

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform.h"

class Test_platform final : public Platform_base
{
public:
  struct Load_hook_call
  {
    uint64_t addr;
    uint64_t size;
    uint64_t to;
    std::string name;
  };

  // Becomes the current platform for the lifetime of the object.
  Test_platform() : _previous(platform) { platform = this; }
  ~Test_platform() override { platform = _previous; }
  Test_platform(Test_platform const &) = delete;
  Test_platform &operator=(Test_platform const &) = delete;

  void init() override {}
  void setup_memory_map() override {}
  Boot_modules *modules() override { return nullptr; }
  bool probe() override { return true; }
  void reboot() override { std::abort(); }
  void setup_kernel_config(qk_kernel_info_t *) override {}
  void setup_kernel_options(Qk_kernel_options::Options *) override {}
  void module_load_hook(uint64_t addr, uint64_t size, uint64_t to,
                        char const *name) override
  { load_hook_calls.push_back({addr, size, to, name ? name : ""}); }
  void boot_kernel(unsigned long) override { std::abort(); }

  std::vector<Load_hook_call> load_hook_calls;

private:
  Platform_base *_previous;
};

// Anonymous memory mapped at `base`, so that its addresses serve as physical
// addresses under the identity translation. `ok()` is false when the range
// was taken.
class Test_ram
{
public:
  Test_ram(uintptr_t base, size_t size) : _size(size)
  {
    void *p = mmap(reinterpret_cast<void *>(base), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    _base = p == reinterpret_cast<void *>(base) ? static_cast<char *>(p) : nullptr;
    if (p != MAP_FAILED && !_base)
      munmap(p, size);
  }
  ~Test_ram()
  {
    if (_base)
      munmap(_base, _size);
  }
  Test_ram(Test_ram const &) = delete;
  Test_ram &operator=(Test_ram const &) = delete;

  [[nodiscard]] bool ok() const { return _base != nullptr; }
  [[nodiscard]] uintptr_t base() const { return reinterpret_cast<uintptr_t>(_base); }
  [[nodiscard]] size_t size() const { return _size; }
  [[nodiscard]] char *at(uintptr_t phys) const { return reinterpret_cast<char *>(phys); }

private:
  char *_base;
  size_t _size;
};
