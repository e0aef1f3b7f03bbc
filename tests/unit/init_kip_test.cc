// The KIP's boot fields: memory descriptors from the region lists, module
// information, entry points and platform name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot_lists.h"
#include "bootstrap_stubs.h"
#include "init_kip.h"

using testing::HasSubstr;

namespace {

// Fills both words of a descriptor slot, so a test can tell slots init_kip wrote from those it
// left alone.
constexpr uint32_t Untouched = 0xdeadbeef;

// A page-sized buffer set up like a KIP that init_kip has not yet filled in. The bytes are its
// whole state and the accessors compute their pointers from them, so assigning a fresh Kip_page
// resets a used one completely.
struct Kip_page
{
  alignas(8) unsigned char bytes[4096];

  Kip_page()
  {
    memset(bytes, 0, sizeof(bytes));
    kip()->magic = Qk::Kip::Magic;
    kip()->version = Qk::Kip::Version_template;
    // The upper 16 bits hold the offset of the descriptor array, the lower 16 bits its number of
    // slots.
    kip()->mem_info = (Qk::Kip::Mem_desc_offset << 16) | Qk::Kip::Mem_desc_slots;
    kip()->pager0_esp = 0x1100;
    kip()->root_esp = 0x2200;
    for (unsigned i = 0; i < Qk::Kip::Mem_desc_slots; ++i)
      descs()[i].l = descs()[i].h = Untouched;
    // This leaves no terminator in the field, so a zero found later at its end was written by
    // init_kip.
    memset(kip()->platform_info.name, 'x', sizeof(kip()->platform_info.name));
  }

  qk_kernel_info_t *kip() { return reinterpret_cast<qk_kernel_info_t *>(bytes); }
  Qk::Kip::Mem_desc *descs() { return kip()->mem_descs(); }
};

class Init_kip_test : public testing::Test
{
protected:
  std::string run()
  {
    testing::internal::CaptureStdout();
    init_kip(page.kip(), &boot_info, &mbi, ram, regions);
    return testing::internal::GetCapturedStdout();
  }

  // Catches Boot_panic so that the capture ends on both paths; "(no panic)" lets callers compare
  // success the same way as a message.
  std::string panic_of()
  {
    testing::internal::CaptureStdout();
    std::string msg = "(no panic)";
    try { init_kip(page.kip(), &boot_info, &mbi, ram, regions); }
    catch (Boot_panic const &p) { msg = p.what(); }
    testing::internal::GetCapturedStdout();
    return msg;
  }

  std::vector<std::pair<uint32_t, uint32_t>> descs(unsigned n)
  {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (unsigned i = 0; i < n; ++i)
      v.push_back({page.descs()[i].l, page.descs()[i].h});
    return v;
  }

  Boot_lists lists;
  Kip_page page;
  // The second and third values are the entry points that must arrive in pager0_eip and root_eip.
  boot_info_t boot_info{0x01000000, 0x01200000, 0x01300000, 0, 0};
  qkutil_qkmod_info mbi{};
};

// A descriptor's low word is the KiB-aligned start with the type in its low bits, the high word is
// the last byte covered. RAM 0x40000100-0x400fffe0 shrinks to 0x40000400-0x400ffbff and, with type
// 1, reads 0x40000401; pager0 grows to 0x01100000-0x011047ff.
TEST_F(Init_kip_test, DescriptorsFromRamThenReservedRegions)
{
  ram->add(Region(0x00000000, 0x3b3fffff, ".ram", Region::Ram));
  // Rounded inward: the partial KiB at both ends is left out.
  ram->add(Region(0x40000100, 0x400fffe0, ".ram", Region::Ram));
  // Nothing is left of it inward: no descriptor.
  ram->add(Region(0x50000100, 0x500003ff, ".ram", Region::Ram));
  regions->add(Region(0x0, 0xfff, ".mpspin", Region::Arch));
  regions->add(Region(0x1000, 0xeefff, "tessel", Region::Kernel));
  regions->add(Region(0x1000000, 0x100ffff, ".bootstrap", Region::Boot));
  // Rounded outward; one that ends one byte into a KiB covers that KiB.
  regions->add(Region(0x1100200, 0x1104400, "pager0", Region::Pager0));
  // The sub-type 7 sits above the four type bits: 0x70 | 0xe gives the 0x7e expected in the low
  // word.
  regions->add(Region(0x1200000, 0x1200fff, ".Module", Region::Root, 7));
  regions->add(Region(0x1300000, 0x1300fff, ".info", Region::Info, 3));
  // No_mem, Boot and Ram entries of this list yield no descriptor, which is why slot 7 must stay
  // untouched.
  regions->add(Region(0x1400000, 0x1400fff, ".gap", Region::No_mem));
  regions->add(Region(0x1500000, 0x1500fff, ".ram?", Region::Ram));

  run();

  EXPECT_EQ(descs(8), (std::vector<std::pair<uint32_t, uint32_t>>{
    { 0x00000001, 0x3b3fffff },
    { 0x40000401, 0x400ffbff },
    { 0x0000000f, 0x00000fff },
    { 0x00001002, 0x000eefff },
    { 0x01100003, 0x011047ff },
    { 0x0120007e, 0x01200fff },
    { 0x0130003d, 0x01300fff },
    { Untouched, Untouched },
  }));
}

TEST_F(Init_kip_test, EntryPointsModuleInformationAndPlatformName)
{
  ram->add(Region(0x0, 0x3bffffff, ".ram", Region::Ram));
  std::string const out = run();

  qk_kernel_info_t const *kip = page.kip();
  EXPECT_EQ(kip->user_ptr, reinterpret_cast<uintptr_t>(&mbi));
  EXPECT_EQ(kip->pager0_eip, 0x01200000u);
  EXPECT_EQ(kip->root_eip, 0x01300000u);
  // The stack pointers keep the values preset in the KIP; init_kip replaces just the entry points.
  EXPECT_EQ(kip->pager0_esp, 0x1100u);
  EXPECT_EQ(kip->root_esp, 0x2200u);
  EXPECT_EQ(out, "  Pager0 config    ip:01200000 sp:00001100\n"
                 "  Roottask config  ip:01300000 sp:00002200\n");
  EXPECT_STREQ(kip->platform_info.name, "rpi");
  EXPECT_EQ(kip->platform_info.name[15], 0);
}

TEST_F(Init_kip_test, OnlyTesselKernelsAreLoaded)
{
  ram->add(Region(0x0, 0x3bffffff, ".ram", Region::Ram));

  page.kip()->version = 0x87014444;
  EXPECT_EQ(panic_of(), "(no panic)");

  // The accepted run has filled descriptor slots, and the last check needs them untouched again.
  Kip_page fresh;
  page = fresh;
  page.kip()->version = 0x88004444;
  EXPECT_EQ(panic_of(), "cannot load kernels other than Tessel");
  EXPECT_EQ(page.descs()[0].l, Untouched);
}

TEST_F(Init_kip_test, DescriptorArrayMustNotOverlapTheHeader)
{
  page.kip()->mem_info = (343u << 16) | 64;
  EXPECT_THAT(panic_of(), HasSubstr("Assertion"));

  // One step further is accepted, which pins the limit between 343 and 344.
  page.kip()->mem_info = (344u << 16) | 64;
  EXPECT_EQ(panic_of(), "(no panic)");
}

TEST_F(Init_kip_test, TooManyDescriptorsStopBeforeWritingAny)
{
  // The kernel adds two descriptors of its own: 62 of 64 fit.
  for (unsigned i = 0; i < 62; ++i)
    regions->add(Region::start_size(0x100000 + i * 0x2000, 0x1000, "k", Region::Kernel));
  EXPECT_EQ(panic_of(), "(no panic)");
  EXPECT_EQ(page.descs()[61].l, 0x100000u + 61 * 0x2000 + 2);
  EXPECT_EQ(page.descs()[62].l, Untouched);

  Kip_page fresh;
  page = fresh;
  // The RAM region joins the 62 kernel regions still in the list: 63 + 2 exceeds the 64 slots.
  ram->add(Region(0x0, 0xfffff, ".ram", Region::Ram));
  EXPECT_EQ(panic_of(), "KIP has 64 memory descriptors, 63 needed for the memory map "
                        "and 2 for the kernel");
  EXPECT_EQ(page.descs()[0].l, Untouched);
}

}
