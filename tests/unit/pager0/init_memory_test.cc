/*
 * Builds a kernel info page in a plain buffer, runs init_memory over it and compares the dumps of
 * the RAM and I/O maps with the expected text. A dump line reads [owner:rights:start;end], where
 * owner 0 marks free memory. Synthetic_kip supplies the descriptors; the fixture supplies the node
 * pool, both maps and the recorded output. Stopping shows up as an exception, since the kernel
 * calls are replaced by fakes, so a test can still look at the text printed up to that point.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "init_memory.h"
#include "pager0_fixture.h"
#include "qk/kip.h"

namespace {

using Qk::Kip::Mem_desc;
using Qk::Kip::Mem_type;

// A KIP of this kernel's version with the given memory descriptors.
class Synthetic_kip
{
public:
  // The list must hold no more than Mem_desc_slots entries, as it is copied without a count.
  explicit Synthetic_kip(std::initializer_list<Mem_desc> descs,
                         uint32_t version = Qk::Kip::Version_template)
  {
    // Slots behind the copied descriptors must read as zero, because mem_info announces all
    // Mem_desc_slots of them.
    std::memset(page_, 0, sizeof(page_));
    kip()->magic = Qk::Kip::Magic;
    kip()->version = version;
    // The array's offset goes into the bits from 16 up and the slot count into the low 16.
    kip()->mem_info = (Qk::Kip::Mem_desc_offset << 16) | Qk::Kip::Mem_desc_slots;
    Mem_desc *d = kip()->mem_descs();
    for (Mem_desc const &x : descs)
      *d++ = x;
  }

  qk_kernel_info_t *kip() { return reinterpret_cast<qk_kernel_info_t *>(page_); }

private:
  // Aligned because kip() views the bytes as a structure.
  alignas(8) unsigned char page_[4096];
};

class Init_memory_test : public Pager0_fixture
{
protected:
  // Map regions take nodes from the slab, which takes its pages from this pool, so a page must be
  // there before init runs.
  Init_memory_test() { seed_pool(); }

  void init(Synthetic_kip &k) { init_memory(k.kip(), mm, ram, iomem); }
};

TEST_F(Init_memory_test, ConventionalMemoryIsFreeRamAndLeavesIoMemory)
{
  Synthetic_kip k({Mem_desc(0x00000000, 0x3b3fffff, Mem_type::Conventional)});
  init(k);
  EXPECT_EQ(dump(ram), "[0:RWX:0;3b3fffff]\n");
  EXPECT_EQ(dump(iomem), "[0:RW-:3b400000;ffffffff]\n");
  EXPECT_TRUE(kdebug_entries.empty());
  EXPECT_EQ(out.take(), "");
}

TEST_F(Init_memory_test, EachKindOfDescriptor)
{
  struct Case
  {
    char const *what;
    Mem_desc desc;
    char const *ram;
    char const *iomem;
  };
  // Each case is added to 512 MiB of RAM. Conventional memory shrinks to whole pages, 0x40000400
  // to 0x40002bff giving 40001000 to 40001fff, while reserved and boot loader ranges grow outward:
  // an end of 0x453bf takes the page up to 45fff.
  for (Case c : {
         Case{"unaligned conventional loses its partial pages",
              Mem_desc(0x40000400, 0x40002bff, Mem_type::Conventional),
              "[0:RWX:0;1fffffff]\n[0:RWX:40001000;40001fff]\n",
              "[0:RW-:20000000;40000fff]\n[0:RW-:40002000;ffffffff]\n"},
         Case{"boot loader memory is the root task's with its sub type as rights",
              Mem_desc(0x00300000, 0x00302003, Mem_type::Bootloader, 7),
              "[0:RWX:0;2fffff]\n[4:RWX:300000;302fff]\n[0:RWX:303000;1fffffff]\n",
              "[0:RW-:20000000;ffffffff]\n"},
         Case{"arch memory becomes free I/O memory",
              Mem_desc(0x1f000000, 0x1fffffff, Mem_type::Arch),
              "[0:RWX:0;1effffff]\n", "[0:RW-:1f000000;ffffffff]\n"},
         Case{"shared memory outside RAM stays I/O memory",
              Mem_desc(0x3f000000, 0x3fffffff, Mem_type::Shared),
              "[0:RWX:0;1fffffff]\n", "[0:RW-:20000000;ffffffff]\n"},
         Case{"reserved memory is nobody's",
              Mem_desc(0x00001000, 0x000453bf, Mem_type::Reserved),
              "[0:RWX:0;fff]\n[0:RWX:46000;1fffffff]\n", "[0:RW-:20000000;ffffffff]\n"},
         Case{"dedicated memory outside RAM leaves I/O memory",
              Mem_desc(0x30000000, 0x30000fff, Mem_type::Dedicated),
              "[0:RWX:0;1fffffff]\n",
              "[0:RW-:20000000;2fffffff]\n[0:RW-:30001000;ffffffff]\n"},
         Case{"a virtual descriptor changes nothing",
              Mem_desc(0x00000000, 0xbfffffff, Mem_type::Conventional, 0, true),
              "[0:RWX:0;1fffffff]\n", "[0:RW-:20000000;ffffffff]\n"},
         Case{"an undefined type changes nothing",
              Mem_desc(0x00100000, 0x001fffff, static_cast<Mem_type>(7)),
              "[0:RWX:0;1fffffff]\n", "[0:RW-:20000000;ffffffff]\n"},
       })
    {
      SCOPED_TRACE(c.what);
      Synthetic_kip k({Mem_desc(0, 0x1fffffff, Mem_type::Conventional), c.desc});
      // Fresh bookkeeping for each case, so no region or node carries over; the slab needs the
      // pool and the maps need the slab, hence the order.
      Memory_pool p;
      p.add(host_pages(1), Page);
      Node_slab s(p);
      Resource_map r(s), io(s);
      Mem_man m(p, s, r);
      init_memory(k.kip(), m, r, io);
      EXPECT_EQ(dump(r), c.ram);
      EXPECT_EQ(dump(io), c.iomem);
      EXPECT_EQ(out.take(), "");
    }
}

TEST_F(Init_memory_test, AForeignKernelEntersTheDebuggerOnceAndGoesOn)
{
  Synthetic_kip k({Mem_desc(0, 0xfffff, Mem_type::Conventional)}, 0x86034444);
  init(k);
  EXPECT_EQ(out.take(), "PAGER0: is designed to run on TESSEL only\n");
  EXPECT_EQ(kdebug_entries, std::vector<std::string>{"FATAL"});
  EXPECT_EQ(dump(ram), "[0:RWX:0;fffff]\n");
}

TEST_F(Init_memory_test, MemoryThatCannotBeReservedStopsTheRootPager)
{
  // The reserved range shares page 0x41000 with the boot loader range, which already belongs to
  // owner 4, so reserving it for owner 2 fails. The dump shows that the free page at 0x42000 was
  // left alone too.
  Synthetic_kip k({Mem_desc(0, 0xfffff, Mem_type::Conventional),
                   Mem_desc(0x40000, 0x41fff, Mem_type::Bootloader, 7),
                   Mem_desc(0x41000, 0x42fff, Mem_type::Reserved)});
  EXPECT_THROW(init(k), Pager0_blocked);
  EXPECT_EQ(out.take(), "PAGER0: Could not reserve memory\n[2:RW-:41000;42fff]\n"
                        "PAGER0: Dump of all resource maps\n"
                        "RAM:------------------------\n"
                        "[0:RWX:0;3ffff]\n[4:RWX:40000;41fff]\n[0:RWX:42000;fffff]\n"
                        "IOMEM:----------------------\n[0:RW-:100000;ffffffff]\n"
                        "FATAL: Pager0 terminated!\n");
}

TEST_F(Init_memory_test, AFailedReservationOfConventionalMemoryIsReportedToo)
{
  // One node left: the whole I/O space takes it, so cutting the RAM out of
  // it finds none.
  std::vector<void *> held;
  // Counting from 1 takes one node fewer than the slab page holds.
  for (unsigned i = 1; i < Node_slab::Objects; ++i)
    held.push_back(slab.alloc());
  Synthetic_kip k({Mem_desc(0x100000, 0x1fffff, Mem_type::Conventional)});
  EXPECT_THROW(init(k), Pager0_blocked);
  std::string const text = out.take();
  EXPECT_NE(text.find("PAGER0: Could not reserve memory\n[2:RW-:100000;1fffff]\n"),
            std::string::npos)
    << text;
  EXPECT_NE(text.find("FATAL: Pager0 terminated!\n"), std::string::npos);
  for (void *p : held)
    slab.free(p);
}

}
