// The boot file system: module names, "rom" and "rwfs", the listings, and
// modules whose memory the root pager refuses.

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "boot_fs.h"
#include "dataspace_cont.h"
#include "kado_test.h"
#include "name_space.h"

using namespace Kado;

namespace {

// Lays out boot modules in one block of real memory, hands them to Boot_fs::init and then inspects
// the name space it filled. A test calls add() for its modules first and boot() once after that.
class Boot_fs_test : public Kado_test
{
protected:
  void SetUp() override
  {
    Kado_test::SetUp();
    keeps_memory = true;
    mem = static_cast<char *>(Page_alloc::get().alloc(0x10000, 0x10000));
    base = reinterpret_cast<uintptr_t>(mem);
  }

  // Start and end are offsets into the block, with the end exclusive. The command line is stored
  // as a bare address, so the string must outlive boot(); the tests pass literals.
  void add(unsigned kind, uint32_t start, uint32_t end, char const *cmdline)
  {
    mods.push_back({ kind, base + start, base + end, reinterpret_cast<uintptr_t>(cmdline) });
  }

  // Returns what init printed to stdout, where the warnings go; the report lines are collected
  // separately in cout_text.
  std::string boot(Name_space &root)
  {
    qkutil_qkmod_info mbi{};
    mbi.mods_addr = reinterpret_cast<uintptr_t>(mods.data());
    mbi.mods_count = unsigned(mods.size());
    debug_mask = Dbg::Warn;
    testing::internal::CaptureStdout();
    Boot_fs::init(&mbi, &root);
    return testing::internal::GetCapturedStdout();
  }

  // Gives null both for a missing entry and for an object that is no dataspace, so lookups can be
  // nested without a check in between.
  static Dataspace *ds(Entry const *e) { return e ? dynamic_cast<Dataspace *>(e->obj()) : nullptr; }

  char *mem;
  uintptr_t base;
  std::vector<qkutil_qkmod_mod> mods;
  Q_alloc alloc{ 0 };
};

std::string hex(uint64_t v)
{
  char b[24];
  snprintf(b, sizeof(b), "%llx", static_cast<unsigned long long>(v));
  return b;
}

// The name is the last path component of the command line's first word: "a/b/c.cfg arg" becomes
// "c.cfg". An escaped blank does not end it, and the backslash stays part of it. The word ":rw"
// puts a module in rwfs instead of rom. Modules of kinds 1 to 3 get no entry, while an empty
// module still does.
TEST_F(Boot_fs_test, ModulesInRomAndRwfs)
{
  add(1, 0x0000, 0x1000, "tessel -serial_esc");
  add(2, 0x1000, 0x2000, "pager0");
  add(3, 0x2000, 0x3000, "kado rom/x");
  add(0, 0x3000, 0x3800, "a/b/c.cfg arg");
  add(0, 0x3800, 0x5000, "data.img x :rw");
  add(0, 0x8000, 0x9000, "dir/one\\ two");
  add(4, 0x9000, 0x9000, "empty");
  Name_space root(&alloc);
  std::string warnings = boot(root);
  EXPECT_EQ(warnings, "");

  Name_space *rom = dynamic_cast<Name_space *>(root.find({ "rom", 3 })->obj());
  Name_space *rwfs = dynamic_cast<Name_space *>(root.find({ "rwfs", 4 })->obj());
  ASSERT_NE(rom, nullptr);
  ASSERT_NE(rwfs, nullptr);
  EXPECT_TRUE(root.find({ "rom", 3 })->is_static());

  Dataspace *cfg = ds(root.resolve({ "rom/c.cfg", 9 }));
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->size(), 0x800u);
  EXPECT_EQ(cfg->flags(), 0x105u);
  EXPECT_EQ(static_cast<Dataspace_static *>(cfg)->start(), base + 0x3000);
  EXPECT_EQ(root.resolve({ "rom/data.img", 12 }), nullptr);
  Entry const *data = root.resolve({ "rwfs/data.img", 13 });
  ASSERT_NE(ds(data), nullptr);
  EXPECT_EQ(ds(data)->flags(), 7u);
  EXPECT_EQ(ds(data)->size(), 0x1800u);
  EXPECT_EQ(data->rights(), 5u);   // with the W right
  EXPECT_EQ(rom->find({ "c.cfg", 5 })->rights(), 4u);
  EXPECT_NE(ds(rom->find({ "one\\ two", 8 })), nullptr);
  EXPECT_NE(ds(rom->find({ "empty", 5 })), nullptr);
  EXPECT_EQ(rom->find({ "kado", 4 }), nullptr);
  EXPECT_EQ(rom->find({ "pager0", 6 }), nullptr);

  // Read-only modules count their pages' references.
  EXPECT_EQ(Pages::ref_count(mem + 0x3000), 1u);
  EXPECT_EQ(Pages::ref_count(mem + 0x4000), 0u);

  // The listings, static and read-only.
  Entry const *dir = rom->find({ ".dirinfo", 8 });
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(dir->is_static());
  auto *d = static_cast<Dataspace_static *>(ds(dir));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->flags(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char const *>(d->start()), d->size()),
            "5:c.cfg\n8:one\\ two\n5:empty\n");
  auto *rd = static_cast<Dataspace_static *>(ds(rwfs->find({ ".dirinfo", 8 })));
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char const *>(rd->start()), rd->size()), "8:data.img\n");
  Client c;
  std::vector<uint32_t> unlink = { 3, 8 };
  uint32_t w[2];
  // The eight characters fill exactly two 32-bit message words, matching the length 8 sent before
  // them.
  memcpy(w, ".dirinfo", 8);
  unlink.push_back(w[0]);
  unlink.push_back(w[1]);
  EXPECT_EQ(c.send(*rom, 1, unlink).label(), -13);

  // The report lines.
  EXPECT_NE(cout_text.find("KADO: rom name space cap -> [C:"), std::string::npos);
  EXPECT_NE(cout_text.find("KADO: rwfs name space cap -> [C:"), std::string::npos);
  std::string line = "  BOOTFS: [" + hex(base + 0x3000) + "-" + hex(base + 0x3800) + "] [C:"
                     + hex(rom->find({ "c.cfg", 5 })->selector() & ~0xfffu) + "] c.cfg\n";
  EXPECT_NE(cout_text.find(line), std::string::npos) << cout_text;

  // Each page asked of the root pager once, in aligned pieces.
  uint32_t next = 0;
  // Each piece must be a power of two in size, aligned to that size, and start no lower than the
  // end of the one before. A second request for page 0x3000, which two modules share, would fail
  // the order check. Gaps are allowed, as between 0x5000 and 0x8000.
  for (auto const &r : fake_sys.ram_requests)
    {
      EXPECT_EQ(r.phys, r.local);
      EXPECT_EQ(r.phys & (r.size - 1), 0u);
      EXPECT_EQ(r.size & (r.size - 1), 0u);
      EXPECT_GE(r.phys, next);
      next = r.phys + r.size;
    }
  EXPECT_EQ(next, base + 0x9000);
}

TEST_F(Boot_fs_test, ModuleWithoutMemoryIsLeftOut)
{
  add(0, 0x0000, 0x1000, "good.cfg");
  add(0, 0x1000, 0x3000, "bad.cfg");
  add(0, 0x4000, 0x5000, "good.cfg");   // the name is taken
  // Just the second of bad.cfg's two pages is refused, and that is enough to drop the whole
  // module.
  fake_sys.ram_refused.push_back({ uint32_t(base + 0x2000), uint32_t(base + 0x3000) });
  Name_space root(&alloc);
  std::string warnings = boot(root);
  EXPECT_NE(warnings.find("KADO[fs]: module 'bad.cfg' left out: its memory ["), std::string::npos)
    << warnings;
  EXPECT_NE(warnings.find("KADO[fs]: module 'good.cfg' left out: the name is taken\n"),
            std::string::npos) << warnings;
  EXPECT_EQ(root.resolve({ "rom/bad.cfg", 11 }), nullptr);
  Dataspace *good = ds(root.resolve({ "rom/good.cfg", 12 }));
  ASSERT_NE(good, nullptr);
  // The start address shows that the first good.cfg kept the name, not the one at 0x4000.
  EXPECT_EQ(static_cast<Dataspace_static *>(good)->start(), base);
  // A module left out must not show up in the report lines either.
  EXPECT_EQ(cout_text.find("bad.cfg"), std::string::npos);
  auto *dir = static_cast<Dataspace_static *>(
    ds(root.resolve({ "rom/.dirinfo", 12 })));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char const *>(dir->start()), dir->size()), "8:good.cfg\n");
}

} // namespace
