#pragma once
// Boot modules carried in the boot loader's own image: the module header
// and records that the image tool appended behind the program.

#include "boot_modules.h"
#include "qk/boot_image.h"

// Filled by the image tool after linking; found there by its symbol name.
extern Qk::Boot_image::Image_info image_info;

// Rebases the image information to where the image runs and makes every
// record address absolute; called once before the boot sequence.
void init_modules_infos();
// The same for an image that starts at `image_start`.
void init_modules_infos(Qk::Boot_image::Image_info &info, unsigned long image_start);

// The boot loader's own command line from the module header.
[[nodiscard]] char const *mbi_cmdline();

class Boot_modules_image_mode : public Boot_modules
{
public:
  void reserve() override;
  [[nodiscard]] Module module(unsigned index, bool uncompress = true) const override;
  [[nodiscard]] unsigned num_modules() const override;
  [[nodiscard]] qkutil_qkmod_info *
  construct_mbi(unsigned long mod_addr, Internal_module_list const &internal_modules) override;
  void move_module(unsigned index, unsigned long dest) override;
  [[nodiscard]] int base_mod_idx(int kind) const override;
};
