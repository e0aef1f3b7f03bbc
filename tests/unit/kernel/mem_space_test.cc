/*
 * Checks address spaces down to the raw descriptors in their page tables, and the registry of page
 * sizes. The fixture sets up memory, per-CPU data and a fake kernel directory, and registers a
 * kernel space before any task space is built. Tests then insert, look up and delete mappings, and
 * compare the result codes, the descriptors, the quota charge and the invalidations recorded by
 * the fake Mmu. That record and the kernel directory are shared between tests, so the fixture
 * resets the Mmu each time, and a test that changes a directory entry puts it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kernel_stubs.h"
#include "kmem_alloc.h"
#include "kmem_pool.h"
#include "mem_layout.h"
#include "mem_space.h"
#include "mmu.h"
#include "page_dir_fake.h"
#include "per_cpu_data.h"
#include "ram_quota.h"

namespace {

using Result = Mem_space::Insert_result;
using Page::Attr;

constexpr unsigned long Kib = 1024;
// 4096 directory entries of 4 bytes, one for each MiB of the 4 GiB address space.
constexpr unsigned long Dir_bytes = 16 * Kib;

struct Quota : Ram_quota
{
  // A limit of 0 acts as no limit: the tests that use it still get a directory and second-level
  // tables.
  explicit Quota(Mword limit) : Ram_quota(nullptr, limit) {}
  ~Quota() override = default;
};

// By default a mapping is cached and not global, so the tests name only what differs from that.
constexpr Attr attr(Unsigned8 rights, Unsigned8 type = Page::Cached, Unsigned8 global = 0)
{
  return Attr{ rights, type, global };
}

// Shared by all tests, which is why SetUp() puts a fresh object in each CPU's slot.
DEFINE_PER_CPU Per_cpu<Asid_alloc::Cpu_asids> test_asids;

class Mem_space_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Kmem_pool::setup_default();
    Per_cpu_data::reset_offsets();
    for (unsigned c = 0; c < 4; ++c)
      {
        ASSERT_TRUE(Per_cpu_data_alloc::alloc(c));
        test_asids.cpu(c) = Asid_alloc::Cpu_asids();
      }
    Mmu::reset();
    // Recognisable kernel half: every space must carry it.
    for (unsigned i = 3072; i < 4096; ++i)
      if (!Page_dir_fake::entries[i])
        Page_dir_fake::entries[i] = (i << 20) | 0x1040a;
    // Built and registered before any test calls task(), whose spaces are expected to carry the
    // kernel half filled in above.
    kernel = kernel_space();
    Mem_space::set_kernel_space(kernel);
  }

  void TearDown() override { Mem_space::set_kernel_space(nullptr); }

  // A task's space under its own quota.
  std::unique_ptr<Mem_space> task(Quota &q)
  {
    // The space keeps using the quota until it is destroyed and its memory is refunded. A test
    // must therefore declare the quota before the space, so that the space goes first.
    auto s = std::make_unique<Mem_space>(&q);
    EXPECT_TRUE(s->initialize());
    return s;
  }

  // The raw descriptor that maps vpn.
  static Mword entry(Mem_space const &s, Page_number vpn)
  {
    // There are 256 pages to a MiB, so the upper bits of vpn select the directory entry and the
    // low eight the table entry. For vpn 0x12345 these are 0x123 and 0x45.
    Mword d = s.dir()[vpn >> 8];
    // Type 1 refers to a second-level table. Anything else, a section or an empty entry, is itself
    // the answer.
    if ((d & 3) != 1)
      return d;
    // Tables are 1 KiB in size and alignment, so the low ten bits of the entry are not part of the
    // address. The table is reached through its kernel mapping, not by its physical address.
    auto *t = reinterpret_cast<Mword *>(Mem_layout::phys_to_pmem(d & 0xfffffc00));
    return t[vpn & 0xff];
  }

  // Running the space on CPU 0 assigns its ASID. Tests that expect invalidations need this first,
  // because a space without an ASID causes none.
  void give_asid(Mem_space &s) { s.make_current(0, 0xf, asids); }

  // A kernel space over the fake start-up directory; like the kernel's own,
  // it is never destroyed.
  static Mem_space *kernel_space()
  {
    // Each call builds a new object in the same storage, so all pointers returned by this function
    // are equal and refer to the latest object.
    alignas(Mem_space) static unsigned char store[sizeof(Mem_space)];
    return new (store) Mem_space(nullptr, Page_dir_fake::entries);
  }

  Asid_alloc asids{test_asids};
  Mem_space *kernel = nullptr;
};

struct Descriptor_case
{
  char const *what;
  Page_order order;
  Attr attr;
  Mword bits;
};

// The expected bits without the frame address. Comparing rows shows the encoding: a read-only page
// has 0x200 set (0xe3a against 0xc3b), and a page without the execute right has 0x1 set. In
// sections, read-only is 0x8000 and not global is 0x20000.
constexpr Descriptor_case descriptor_cases[] = {
  { "user rw cached", 12, attr(Page::URW), 0xc3b },
  { "user ro executable cached", 12, attr(Page::URX), 0xe3a },
  { "user rwx buffered", 12, attr(Page::URWX, Page::Buffered), 0xc36 },
  { "kernel rw uncached global", 12, attr(Page::RW, Page::Uncached, 1), 0x413 },
  { "kernel ro buffered", 12, attr(Page::R, Page::Buffered), 0xe17 },
  { "section user rw cached", 20, attr(Page::URW), 0x30c1a },
  { "section kernel rwx cached global", 20, attr(Page::RWX, Page::Cached, 1), 0x1040a },
  { "section user ro executable uncached global", 20, attr(Page::URX, Page::Uncached, 1), 0x18c02 },
  { "section kernel ro buffered", 20, attr(Page::R, Page::Buffered), 0x38416 },
};

TEST_F(Mem_space_test, DescriptorBitsAndLookup)
{
  for (auto const &c : descriptor_cases)
    {
      SCOPED_TRACE(c.what);
      Quota q(0);
      auto s = task(q);
      // A section needs a frame and a page number that are both multiples of 1 MiB, hence the
      // rounder values for order 20.
      Phys_addr phys = c.order == 20 ? 0x23400000 : 0x23456000;
      Page_number vpn = c.order == 20 ? 0x12300 : 0x12345;
      ASSERT_EQ(s->insert_mapping(phys, vpn, c.order, c.attr), Result::Inserted);
      EXPECT_EQ(entry(*s, vpn), phys | c.bits);

      Phys_addr p = 0;
      Page_order o = 0;
      Attr a;
      // Looks up a page in the middle of a section. The answer is still the base and order of the
      // whole section, not the address of that page.
      ASSERT_TRUE(s->lookup_mapping(vpn + (c.order == 20 ? 0x77 : 0), &p, &o, &a));
      EXPECT_EQ(p, phys);
      EXPECT_EQ(o, c.order);
      Attr want = c.attr;
      // Lookup reports the read right for every mapping, whether or not it was named at insertion.
      want.rights |= Page::R;
      EXPECT_EQ(a, want);
      // Here the offset does count: 0x12345123 gives 0x23456123 in the page cases.
      EXPECT_EQ(s->virt_to_phys(Mem_space::to_virt(vpn) + 0x123), phys + 0x123);
    }
}

TEST_F(Mem_space_test, SecondLevelTableEntryAndKernelHalf)
{
  Quota q(64 * Kib);
  auto s = task(q);
  EXPECT_EQ(q.current(), Dir_bytes);
  EXPECT_EQ(s->dir_phys(), Mem_layout::pmem_to_phys(reinterpret_cast<Address>(s->dir())));
  for (unsigned i = 0; i < 3072; ++i)
    ASSERT_EQ(s->dir()[i], 0u) << i;
  // The upper 1024 entries, from 0xc0000000 on, are a copy of the kernel's directory.
  EXPECT_EQ(std::memcmp(s->dir() + 3072, Page_dir_fake::entries + 3072, 1024 * 4), 0);

  ASSERT_EQ(s->insert_mapping(0x5000, 0x400, 12, attr(Page::URW)), Result::Inserted);
  // The first page in a MiB costs one 1 KiB table on top of the directory.
  EXPECT_EQ(q.current(), Dir_bytes + Kib);
  Mword d = s->dir()[4];
  // Apart from the table's address, the entry holds nothing but the type.
  EXPECT_EQ(d & 0x3ff, 1u);
  Address table = Mem_layout::phys_to_pmem(d & 0xfffffc00);
  ASSERT_NE(table, Invalid_address);
  EXPECT_EQ(table % Kib, 0u);

  // A second page in the same MiB shares the table.
  ASSERT_EQ(s->insert_mapping(0x9000, 0x4ff, 12, attr(Page::URW)), Result::Inserted);
  EXPECT_EQ(q.current(), Dir_bytes + Kib);
}

TEST_F(Mem_space_test, ResultCodesOfRepeatedInsertion)
{
  Quota q(0);
  auto s = task(q);
  // Without an ASID the invalidations counted below would not happen.
  give_asid(*s);
  Mword hw = Asid_alloc::hw_asid(s->asid());
  Page_number const vpn = 0x10;

  EXPECT_EQ(s->insert_mapping(0x7000, vpn, 12, attr(Page::UR)), Result::Inserted);
  EXPECT_EQ(s->insert_mapping(0x7000, vpn, 12, attr(Page::UR)), Result::Unchanged);
  // Filling an empty entry needs no invalidation, and neither does a repeat that changes nothing.
  EXPECT_TRUE(Mmu::asid_flushes.empty());

  // Rights only grow: asking for less changes nothing.
  EXPECT_EQ(s->insert_mapping(0x7000, vpn, 12, attr(Page::URW)), Result::Upgraded);
  // Bit 0x200 marks a read-only page, so the page is now writable.
  EXPECT_EQ(entry(*s, vpn) & 0x200, 0u);
  EXPECT_EQ(Mmu::asid_flushes, std::vector<Mword>{ hw });
  EXPECT_EQ(s->insert_mapping(0x7000, vpn, 12, attr(Page::UR)), Result::Unchanged);

  // Another memory type: the entry is cleared and invalidated before the new one.
  Mmu::asid_flushes.clear();
  EXPECT_EQ(s->insert_mapping(0x7000, vpn, 12, attr(Page::UR, Page::Uncached)), Result::Upgraded);
  // Only UR was asked for, yet 0x200 is clear: the write right from the earlier upgrade is carried
  // over to the new memory type. Against 0xc3b, writable and cached, only the cache bit 0x8 has
  // gone.
  EXPECT_EQ(entry(*s, vpn), 0x7000u | 0xc33);
  // One invalidation follows the clearing of the old entry and one the writing of the new.
  EXPECT_EQ(Mmu::asid_flushes.size(), 2u);

  // Another frame is in the way.
  Mword was = entry(*s, vpn);
  EXPECT_EQ(s->insert_mapping(0x8000, vpn, 12, attr(Page::URW)), Result::Exists);
  EXPECT_EQ(entry(*s, vpn), was);
}

TEST_F(Mem_space_test, UpgradeWithoutAsidNeedsNoInvalidation)
{
  Quota q(0);
  auto s = task(q);
  ASSERT_EQ(s->insert_mapping(0x100000, 0x100, 20, attr(Page::UR)), Result::Inserted);
  EXPECT_EQ(s->insert_mapping(0x100000, 0x100, 20, attr(Page::UR, Page::Cached, 1)), Result::Upgraded);
  // The bit that makes a section non-global has been cleared, so the change was made although
  // nothing was invalidated.
  EXPECT_EQ(entry(*s, 0x100) & 0x20000, 0u);
  EXPECT_TRUE(Mmu::asid_flushes.empty());
}

TEST_F(Mem_space_test, PageAndSectionDoNotReplaceEachOther)
{
  Quota q(0);
  auto s = task(q);
  ASSERT_EQ(s->insert_mapping(0x300000, 0x300, 20, attr(Page::URW)), Result::Inserted);
  Mword section = s->dir()[3];
  EXPECT_EQ(s->insert_mapping(0x300000, 0x300, 12, attr(Page::URW)), Result::Exists);
  // The section already translates page 0x305 to frame 0x305000, but a request of another order is
  // refused even when the translation would be the same.
  EXPECT_EQ(s->insert_mapping(0x305000, 0x305, 12, attr(Page::URW)), Result::Exists);
  EXPECT_EQ(s->dir()[3], section);

  ASSERT_EQ(s->insert_mapping(0x505000, 0x505, 12, attr(Page::URW)), Result::Inserted);
  Mword table = s->dir()[5];
  // The refusal protects the table: a section written over its entry would drop page 0x505 and
  // lose the table's memory.
  EXPECT_EQ(s->insert_mapping(0x500000, 0x500, 20, attr(Page::URW)), Result::Exists);
  EXPECT_EQ(s->dir()[5], table);
  EXPECT_EQ(entry(*s, 0x505), 0x505000u | 0xc3b);
}

TEST_F(Mem_space_test, NoMemoryLeavesNothingHalfMapped)
{
  // The quota one byte short of a table.
  Quota q(Dir_bytes + Kib - 1);
  auto s = task(q);
  EXPECT_EQ(s->insert_mapping(0x1000, 0x1, 12, attr(Page::URW)), Result::No_memory);
  // The failed insertion charged nothing beyond the directory.
  EXPECT_EQ(q.current(), Dir_bytes);
  EXPECT_EQ(s->dir()[0], 0u);
  // A section needs no table.
  EXPECT_EQ(s->insert_mapping(0x100000, 0x100, 20, attr(Page::URW)), Result::Inserted);

  // Kernel memory exhausted: the charge is refunded.
  Quota big(0x100000);
  // Built before memory is drained, since the directory itself needs 16 KiB. The quota of 1 MiB is
  // ample, so the failure below can come only from the allocator.
  auto t = task(big);
  Kmem_alloc *k = Kmem_alloc::allocator();
  std::vector<void *> held;
  // Keeps anything printed about failed allocations out of the test log.
  testing::internal::CaptureStdout();
  while (void *b = k->alloc(Kib))
    held.push_back(b);
  EXPECT_EQ(t->insert_mapping(0x2000, 0x2, 12, attr(Page::URW)), Result::No_memory);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(big.current(), Dir_bytes);
  EXPECT_EQ(t->dir()[0], 0u);
  // Returned before the last check, so that its No_memory is due to the order 11 and not to
  // exhausted memory.
  for (void *b : held)
    k->free(Kib, b);

  // Orders below a page.
  EXPECT_EQ(t->insert_mapping(0x2000, 0x2, 11, attr(Page::URW)), Result::No_memory);
}

TEST_F(Mem_space_test, MisalignedInsertionIsFatal)
{
  Quota q(0);
  auto s = task(q);
  // The inner handler checks the assertion text and throws again, because EXPECT_THROW has to see
  // the exception too. Here the frame 0x101000 is misaligned while the page number 0x200 is fine;
  // the second case below is the reverse.
  EXPECT_THROW(
    {
      try
        {
          (void)s->insert_mapping(0x101000, 0x200, 20, attr(Page::URW));
        }
      catch (Kernel_panic const &e)
        {
          EXPECT_NE(std::string(e.what()).find("cxx::is_zero(cxx::get_lsb(Phys_addr(phys), size))"),
                    std::string::npos);
          throw;
        }
    },
    Kernel_panic);
  EXPECT_THROW((void)s->insert_mapping(0x100000, 0x201, 20, attr(Page::URW)), Kernel_panic);
}

TEST_F(Mem_space_test, LookupReportsHoleSizes)
{
  Quota q(0);
  auto s = task(q);
  Page_order o = 0;
  EXPECT_FALSE(s->lookup_mapping(0x123, nullptr, &o));
  // The directory entry is empty, so the hole spans the whole MiB.
  EXPECT_EQ(o, 20u);
  ASSERT_EQ(s->insert_mapping(0x1000, 0x120, 12, attr(Page::URW)), Result::Inserted);
  EXPECT_FALSE(s->lookup_mapping(0x123, nullptr, &o));
  // Page 0x120 brought a table into the same MiB, and the hole at 0x123 is now known only to the
  // size of one page.
  EXPECT_EQ(o, 12u);
  EXPECT_EQ(s->virt_to_phys(0x123000), Invalid_address);
  EXPECT_TRUE(s->v_lookup(0x120fff));
}

TEST_F(Mem_space_test, LargePagesAreRecognised)
{
  Quota q(0);
  auto s = task(q);
  // A table with a 64 KiB user read-only page at 0x610000, as another
  // builder of page tables might leave it.
  ASSERT_EQ(s->insert_mapping(0x600000, 0x600, 12, attr(Page::URW)), Result::Inserted);
  auto *t = reinterpret_cast<Mword *>(Mem_layout::phys_to_pmem(s->dir()[6] & 0xfffffc00));
  // A 64 KiB page takes sixteen equal table entries, 0x10 to 0x1f here. Their low two bits are 1,
  // whereas the 4 KiB pages above have 2 or 3.
  for (unsigned i = 0x10; i < 0x20; ++i)
    t[i] = 0x470000 | 0x8000 | 0xe39;

  Phys_addr p;
  Page_order o;
  Attr a;
  ASSERT_TRUE(s->lookup_mapping(0x61a, &p, &o, &a));
  EXPECT_EQ(p, 0x470000u);
  EXPECT_EQ(o, 16u);
  EXPECT_EQ(a, attr(Page::UR));
  // The low 16 bits are the offset within the large page: 0x61a123 keeps 0xa123 and gives 0x470000
  // + 0xa123.
  EXPECT_EQ(s->virt_to_phys(0x61a123), 0x47a123u);
  // Refused although the frame is the one that this page already maps to, because the orders
  // differ.
  EXPECT_EQ(s->insert_mapping(0x47a000, 0x61a, 12, attr(Page::URW)), Result::Exists);

  // All sixteen copies have to go together; one left behind would still translate its part of the
  // range.
  s->delete_mapping(0x610, 16, Page::R);
  for (unsigned i = 0x10; i < 0x20; ++i)
    EXPECT_EQ(t[i], 0u) << i;
  EXPECT_TRUE(s->lookup_mapping(0x600));
}

struct Delete_case
{
  char const *what;
  Page_order order;
  unsigned rights;
  bool gone;
  // The rights expected after the deletion, not looked at when the mapping is gone.
  Unsigned8 left;
};

// Taking away write or execute only lowers the rights, while taking away read removes the mapping,
// whatever else is named with it.
constexpr Delete_case delete_cases[] = {
  { "page: write", 12, Page::W, false, Page::URX },
  { "page: execute", 12, Page::X, false, Page::URW },
  { "page: write and execute", 12, Page::W | Page::X, false, Page::UR },
  { "page: read", 12, Page::R, true, 0 },
  { "section: write", 20, Page::W, false, Page::URX },
  { "section: execute", 20, Page::X, false, Page::URW },
  { "section: read", 20, Page::R | Page::W, true, 0 },
};

TEST_F(Mem_space_test, DeleteAndDowngrade)
{
  for (auto const &c : delete_cases)
    {
      SCOPED_TRACE(c.what);
      Quota q(0);
      auto s = task(q);
      // The section case needs a page number that is a multiple of 0x100. For the page case 0x801
      // lies inside a table.
      Page_number vpn = c.order == 20 ? 0x800 : 0x801;
      ASSERT_EQ(s->insert_mapping(Mem_space::to_phys(vpn), vpn, c.order, attr(Page::URWX)),
                Result::Inserted);
      give_asid(*s);
      // Drops whatever making the space current recorded, so that the check at the end sees only
      // the deletion.
      Mmu::asid_flushes.clear();

      EXPECT_EQ(s->delete_mapping(vpn, c.order, c.rights), 0u);
      Attr a;
      EXPECT_EQ(s->lookup_mapping(vpn, nullptr, nullptr, &a), !c.gone);
      if (!c.gone)
        EXPECT_EQ(a.rights, c.left | Page::R);
      else
        EXPECT_EQ(entry(*s, vpn), 0u);
      // One invalidation per deletion, for a lowered right as well as for a removed mapping.
      EXPECT_EQ(Mmu::asid_flushes, std::vector<Mword>{ Asid_alloc::hw_asid(s->asid()) });
    }
}

TEST_F(Mem_space_test, DeleteInvalidatesEvenWithoutChange)
{
  Quota q(0);
  auto s = task(q);
  EXPECT_EQ(s->delete_mapping(0x10, 12, Page::R), 0u);
  ASSERT_EQ(s->insert_mapping(0x10000, 0x10, 12, attr(Page::UR)), Result::Inserted);
  s->delete_mapping(0x10, 12, Page::W);
  // The space has no ASID yet, so neither deletion caused an invalidation.
  EXPECT_TRUE(Mmu::asid_flushes.empty());

  give_asid(*s);
  Mword before = entry(*s, 0x10);
  s->delete_mapping(0x10, 12, Page::W);
  EXPECT_EQ(entry(*s, 0x10), before);
  // The page was already read-only and its entry stays the same, but a mapping that is present is
  // invalidated regardless.
  EXPECT_EQ(Mmu::asid_flushes.size(), 1u);
  // An empty place needs nothing.
  s->delete_mapping(0x20, 12, Page::R);
  EXPECT_EQ(Mmu::asid_flushes.size(), 1u);
}

TEST_F(Mem_space_test, BuildAndDestroyBalanceQuotaAndMemory)
{
  Kmem_alloc *k = Kmem_alloc::allocator();
  unsigned long avail = k->avail();
  Quota q(0x100000);
  {
    auto s = task(q);
    // Each m falls into another MiB and so needs its own table, although all five pages share one
    // frame.
    for (Page_number m = 0; m < 5; ++m)
      ASSERT_EQ(s->insert_mapping(0x1000, (m << 8) | 1, 12, attr(Page::URW)), Result::Inserted);
    ASSERT_EQ(s->insert_mapping(0x900000, 0x900, 20, attr(Page::URW)), Result::Inserted);
    // 16 KiB for the directory and 5 KiB for the tables. The section adds nothing.
    EXPECT_EQ(q.current(), Dir_bytes + 5 * Kib);
  }
  // Destroying the space at the end of the block has refunded the tables as well as the directory.
  EXPECT_EQ(q.current(), 0u);
  EXPECT_EQ(k->avail(), avail);

  // Too little quota for the directory: nothing is charged or taken.
  Quota small(Dir_bytes - 1);
  Mem_space s(&small);
  EXPECT_FALSE(s.initialize());
  EXPECT_EQ(small.current(), 0u);
  EXPECT_EQ(k->avail(), avail);
}

TEST_F(Mem_space_test, KernelSpaceAndSwitch)
{
  // The kernel space found its directory's physical address in itself.
  Address dir = reinterpret_cast<Address>(Page_dir_fake::entries);
  // The array is shared with the other tests, so the entry changed here is restored below.
  Mword saved = Page_dir_fake::entries[dir >> 20];
  Page_dir_fake::entries[dir >> 20] = 0x3a100000 | 0x1041a;
  Mem_space &k = *kernel_space();
  // The changed entry is the one that maps the directory itself. The section base 0x3a100000
  // supplies the upper twelve bits and the directory's own address the low twenty.
  EXPECT_EQ(k.dir_phys(), 0x3a100000 | (dir & 0xfffff));
  EXPECT_EQ(k.asid(), Asid_alloc::Invalid);
  EXPECT_EQ(Mem_space::current(0), &k);
  Page_dir_fake::entries[dir >> 20] = saved;

  // A task space gets an ASID when it first runs.
  Quota q(0);
  auto s = task(q);
  s->make_current(2, 0xf, asids);
  // The directory is aligned, so its low address bits are free for the flags 0x6a.
  EXPECT_EQ(Mmu::ttbr0, Mword(s->dir_phys()) | 0x6a);
  EXPECT_EQ(Mmu::contextidr, 1u);
  // The ASID is 0x101 while the register holds 1, so the part above the low byte is kept in
  // software.
  EXPECT_EQ(s->asid(), 0x101u);
  EXPECT_EQ(Mem_space::current(2), s.get());

  // The kernel's space runs under ASID 0 and never takes one.
  Mem_space::set_kernel_space(&k);
  k.make_current(2, 0xf, asids);
  EXPECT_EQ(Mmu::contextidr, 0u);
  EXPECT_EQ(k.asid(), Asid_alloc::Invalid);
  EXPECT_EQ(Mem_space::current(2), &k);
}

class Page_sizes_test : public ::testing::Test
{
protected:
  Page_sizes sizes;
};

TEST_F(Page_sizes_test, InitRegistersPageAndSection)
{
  sizes.init_page_sizes();
  ASSERT_EQ(sizes.count(), 2u);
  EXPECT_EQ(sizes.sizes()[0], 20u);
  EXPECT_EQ(sizes.sizes()[1], 12u);
  // For each order from 0 to 64 the table gives the largest registered size that does not exceed
  // it, or 0 if there is none. Order 15 gives 12, and order 30 gives 20.
  Page_order const *t = sizes.page_order_table();
  for (unsigned i = 0; i < 65; ++i)
    EXPECT_EQ(t[i], i < 12 ? 0u : i < 20 ? 12u : 20u) << i;

  // A duplicate changes nothing.
  sizes.add_page_size(20);
  EXPECT_EQ(sizes.count(), 2u);
}

TEST_F(Page_sizes_test, InsertionKeepsDescendingOrder)
{
  sizes.add_page_size(12);
  sizes.add_page_size(20);
  sizes.add_page_size(16);
  sizes.add_global_page_size(24);
  ASSERT_EQ(sizes.count(), 4u);
  EXPECT_EQ(sizes.sizes()[0], 24u);
  EXPECT_EQ(sizes.sizes()[1], 20u);
  EXPECT_EQ(sizes.sizes()[2], 16u);
  EXPECT_EQ(sizes.sizes()[3], 12u);
  // Only add_page_size reaches the order table.
  EXPECT_EQ(sizes.page_order_table()[17], 16u);
  // Order 24 was added as a global size alone, so 20 remains the best answer for 30.
  EXPECT_EQ(sizes.page_order_table()[30], 20u);
}

// Compares the text of the failed condition as well as the exception type, so a different
// assertion does not pass for the expected one. The strings repeat the conditions literally and
// must change with them.
void expect_assertion(Page_sizes &s, Page_order order, char const *text)
{
  try
    {
      s.add_global_page_size(order);
      ADD_FAILURE() << "no assertion for order " << order;
    }
  catch (Kernel_panic const &e)
    {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
}

TEST_F(Page_sizes_test, Assertions)
{
  // Without a size of at most 4 KiB at the end.
  expect_assertion(sizes, 20, "_glbl_page_sizes[_num_glbl_page_sizes] <= Page_order(Config::PAGE_SHIFT)");

  Page_sizes full;
  // Order 12 goes first because the smallest size in the list must be at most 4 KiB after each
  // insertion.
  for (Page_order o : { 12u, 16u, 20u, 24u })
    full.add_global_page_size(o);
  expect_assertion(full, 28, "_num_glbl_page_sizes + 1 < Max_num_global_page_sizes");
  // A size already in the list is accepted even when the list is full, so duplicates are
  // recognised before the capacity is checked.
  full.add_global_page_size(16);

  Page_sizes closed;
  closed.init_page_sizes();
  closed.finish();
  // Order 12 is already registered, yet it is refused: once the list is finished, even a duplicate
  // is an error.
  expect_assertion(closed, 12, "!_glbl_page_sizes_finished");
}

} // namespace
