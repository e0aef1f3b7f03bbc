#pragma once
// The boot modules as the rest of the boot loader sees them, whatever
// carried them in: their placement in RAM and the module information that
// the root task receives.

#include "boot_module.h"
#include "module_name.h"
#include "platform.h"
#include "region.h"
#include "qk/mod_info.h"

// Where the boot loader reaches physical address `phys`.
[[nodiscard]] inline void *module_virt(unsigned long phys)
{
  return reinterpret_cast<void *>(
    static_cast<unsigned long>(Platform_base::platform->to_virt(phys)));
}

// A module that a platform creates at run time rather than finding it in
// the image.
class Internal_module_base
{
public:
  explicit Internal_module_base(char const *cmdline) : _cmdline(cmdline) {}
  virtual ~Internal_module_base() = default;

  // Fills the start and end of the module's module-information entry.
  virtual void set_region(qkutil_qkmod_mod *entry) const = 0;

  [[nodiscard]] char const *cmdline() const { return _cmdline; }
  [[nodiscard]] Internal_module_base *next() const { return _next; }

private:
  friend class Internal_module_list;
  Internal_module_base *_next = nullptr;
  char const *_cmdline;
};

class Internal_module_list
{
public:
  // Appends, so that the module information keeps the order of creation.
  void push(Internal_module_base *m);

  Internal_module_base *root = nullptr;
  unsigned cnt = 0;
};

// Name of the regions that hold module bytes; one text object, so that
// neighbouring module regions merge.
inline constexpr char Module_region_name[] = ".Module";

class Boot_modules
{
public:
  using Module = Boot_module;

  virtual ~Boot_modules() = default;

  // Reserves the module records and the module bytes where they lie now.
  virtual void reserve() = 0;
  [[nodiscard]] virtual Module module(unsigned index, bool uncompress = true) const = 0;
  [[nodiscard]] virtual unsigned num_modules() const = 0;
  // Packs the modules behind `mod_addr` and builds the module information.
  [[nodiscard]] virtual qkutil_qkmod_info *
  construct_mbi(unsigned long mod_addr, Internal_module_list const &internal_modules) = 0;
  virtual void move_module(unsigned index, unsigned long dest) = 0;
  // Index of the first module of this kind, or -1.
  [[nodiscard]] virtual int base_mod_idx(int kind) const = 0;

protected:
  void _move_module(unsigned index, unsigned long dest, unsigned long src,
                    unsigned long size);
  void move_modules(unsigned long mod_addr);
  void merge_mod_regions();
  [[nodiscard]] static Region mod_region(unsigned index, unsigned long start,
                                         unsigned long size,
                                         Region::Type type = Region::Boot);
};
