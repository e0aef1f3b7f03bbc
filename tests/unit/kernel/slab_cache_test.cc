#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "factory.h"
#include "ipc_gate.h"
#include "irq.h"
#include "kernel_stubs.h"
#include "kmem_alloc.h"
#include "kmem_pool.h"
#include "kmem_slab.h"
#include "mapdb.h"
#include "mapping_tree.h"
#include "mem_space.h"
#include "page_info_table.h"
#include "slab_cache.h"
#include "task.h"

namespace {

constexpr unsigned long K = 1024;

// A cache whose slabs come from the host heap, counted.
class Test_slab : public Slab_cache
{
public:
  using Slab_cache::Slab_cache;
  ~Test_slab() override { EXPECT_EQ(live, 0u) << "slab blocks leaked"; }

  unsigned fetched = 0;
  unsigned returned = 0;
  unsigned live = 0;
  bool fail = false;
  // Stands for another CPU that allocates while this one fetches a slab.
  bool race = false;
  std::vector<void *> raced;

protected:
  void *block_alloc(unsigned long size, unsigned long alignment) override
  {
    if (fail)
      return nullptr;
    if (race)
      {
        race = false;
        raced.push_back(alloc());
      }
    ++fetched;
    ++live;
    return std::aligned_alloc(alignment, size);
  }

  void block_free(void *block, unsigned long) override
  {
    ++returned;
    --live;
    std::free(block);
  }
};

// The kernel's own caches, as their objects reach them: the name, an
// element that holds the object, and slabs of the listed size wherever the
// element has the listed size (a larger object may give another geometry,
// but never fewer than eight elements while a larger slab is possible).
TEST(Kernel_slabs, EveryObjectKindHasItsCache)
{
  struct Case
  {
    char const *what;
    Kmem_slab *cache;
    unsigned object_size;
    char const *name;
    unsigned elem;
    unsigned long slab;
    unsigned per_slab;
  } const cases[] = {
    {"mapping-tree nodes", Mapping_tree<Mem_space>::cache(), Mapping_tree<Mem_space>::Node_size,
     "fixed size", 12, 1 * K, 84},
    {"mapping-database headers", Mapdb_map<Mem_space>::header_cache(),
     Mapdb_map<Mem_space>::Header_size, "fixed size", 28, 1 * K, 36},
    {"page-information records", Page_info_table::slab(), 28, "fixed size", 28, 1 * K, 36},
    {"factories", Factory::slab(), sizeof(Factory), "fixed size", 60, 1 * K, 16},
    {"tasks", Task::slab(), sizeof(Task), "fixed size", 96, 1 * K, 10},
    {"IRQ objects", Irq::slab(), sizeof(Irq_sender), "Irq", 160, 2 * K, 12},
    {"IPC gates", Ipc_gate::slab(), sizeof(Ipc_gate_ctl), "fixed size", 72, 1 * K, 14},
    {"kernel-user memory records", Ku_mem::slab(), sizeof(Ku_mem), "fixed size", 16, 1 * K, 63},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      ASSERT_NE(c.cache, nullptr);
      EXPECT_STREQ(c.cache->name(), c.name);
      EXPECT_GE(c.cache->elem_size(), c.object_size);
      EXPECT_GE(c.cache->elem_size(), c.elem);
      if (c.cache->elem_size() == c.elem)
        {
          EXPECT_EQ(c.cache->slab_size(), c.slab);
          EXPECT_EQ(c.cache->elems_per_slab(), c.per_slab);
        }
      else
        EXPECT_TRUE(c.cache->elems_per_slab() >= 8 || c.cache->slab_size() == Buddy_alloc::Max_size);
    }
  EXPECT_EQ(Page_info_table::slab(), Mapdb_map<Mem_space>::header_cache()) << "one shared cache";
}

class Slab : public ::testing::Test
{
protected:
  Test_slab s{60, 4, "fixed size", K, 128 * K};

  std::vector<void *> take(unsigned n)
  {
    std::vector<void *> v;
    for (unsigned i = 0; i < n; ++i)
      {
        void *e = s.alloc();
        EXPECT_NE(e, nullptr);
        v.push_back(e);
      }
    return v;
  }
};

TEST_F(Slab, FreshSlabHandsOutFromHighestElementDown)
{
  char *first = static_cast<char *>(s.alloc());
  Address block = reinterpret_cast<Address>(first) & ~(K - 1);
  EXPECT_EQ(reinterpret_cast<Address>(first), block + 15 * 60);
  void *second = s.alloc();
  EXPECT_EQ(reinterpret_cast<Address>(second), block + 14 * 60);
  s.free(first);
  // A freed element is the next one handed out.
  EXPECT_EQ(s.alloc(), first);
  s.free(first);
  s.free(second);
  EXPECT_EQ(s.reap(), K);
}

TEST_F(Slab, ElementsAreDistinctAndWithinTheirSlabs)
{
  std::vector<void *> v = take(16 * 5 + 3);
  EXPECT_EQ(s.fetched, 6u);
  std::set<void *> seen(v.begin(), v.end());
  EXPECT_EQ(seen.size(), v.size());
  for (void *e : v)
    {
      Address off = reinterpret_cast<Address>(e) & (K - 1);
      EXPECT_EQ(off % 60, 0u);
      EXPECT_LE(off + 60, K - Slab_cache::Header_size);
    }
  for (void *e : v)
    s.free(e);
  EXPECT_EQ(s.empty_slabs(), 2u);
  EXPECT_EQ(s.returned, 4u);
  EXPECT_EQ(s.reap(), 2 * K);
}

TEST_F(Slab, AtMostTwoEmptySlabsStayCached)
{
  std::vector<void *> v = take(3 * 16);
  ASSERT_EQ(s.fetched, 3u);
  // Empty the three slabs one after another.
  for (unsigned i = 0; i < v.size(); ++i)
    {
      s.free(v[i]);
      if (i == 15)
        {
          EXPECT_EQ(s.empty_slabs(), 1u);
        }
      if (i == 31)
        {
          EXPECT_EQ(s.empty_slabs(), 2u);
        }
    }
  EXPECT_EQ(s.empty_slabs(), 2u);
  EXPECT_EQ(s.returned, 1u) << "the third empty slab goes back at once";

  // Cached slabs are used before a new one is fetched.
  v = take(32);
  EXPECT_EQ(s.fetched, 3u);
  EXPECT_EQ(s.empty_slabs(), 0u);
  for (void *e : v)
    s.free(e);

  EXPECT_EQ(s.reap(), 2 * K);
  EXPECT_EQ(s.empty_slabs(), 0u);
  EXPECT_EQ(s.reap(), 0u);
  // After a reap the cache caches empties again.
  v = take(2 * 16);
  for (void *e : v)
    s.free(e);
  EXPECT_EQ(s.empty_slabs(), 2u);
  EXPECT_EQ(s.reap(), 2 * K);
}

TEST_F(Slab, FullSlabBecomesPartialOnFree)
{
  std::vector<void *> v = take(16);
  ASSERT_EQ(s.fetched, 1u);
  s.free(v[3]);
  EXPECT_EQ(s.alloc(), v[3]);
  EXPECT_EQ(s.fetched, 1u);
  void *next = s.alloc();
  EXPECT_EQ(s.fetched, 2u);
  s.free(next);
  for (void *e : v)
    s.free(e);
  EXPECT_EQ(s.empty_slabs(), 2u);
  EXPECT_EQ(s.reap(), 2 * K);
}

TEST_F(Slab, NoBlockGivesNull)
{
  s.fail = true;
  EXPECT_EQ(s.alloc(), nullptr);
  EXPECT_EQ(s.empty_slabs(), 0u);
}

TEST_F(Slab, RaceForNewSlabGivesLoserBlockBack)
{
  s.race = true;
  void *mine = s.alloc();
  ASSERT_EQ(s.raced.size(), 1u);
  void *theirs = s.raced[0];
  EXPECT_EQ(s.fetched, 2u);
  EXPECT_EQ(s.returned, 1u);
  EXPECT_EQ(s.live, 1u);
  EXPECT_EQ(reinterpret_cast<Address>(mine) & ~(K - 1),
            reinterpret_cast<Address>(theirs) & ~(K - 1));
  EXPECT_NE(mine, theirs);
  s.free(mine);
  s.free(theirs);
  (void)s.reap();
}

TEST_F(Slab, FreeOfUnusedElementIsFatal)
{
  void *e = s.alloc();
  s.free(e);
  // The slab stays cached as an empty one, so its header is still valid.
  EXPECT_KERNEL_DEATH(s.free(e), ": _in_use\n");
  (void)s.reap();
}

TEST_F(Slab, DebugInfoCountsSlabsAndOverhead)
{
  std::vector<void *> v = take(16 + 4);
  testing::internal::CaptureStdout();
  s.debug_info();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "fixed size: 1-KB slabs (elems per slab=16 1 full, 1 used, 0 empty = 2 total) = 2 KB,\n"
            "  20 elems (size=60), overhead = 848 B (848 B)  = 42% (42%) \n");
  for (void *e : v)
    s.free(e);
  testing::internal::CaptureStdout();
  s.debug_info();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "fixed size: 1-KB slabs (elems per slab=16 0 full, 0 used, 2 empty = 2 total) = 2 KB,\n"
            "  0 elems (size=60)\n");
  (void)s.reap();
}

// The kernel's caches on the kernel allocator.

class Kslab : public ::testing::Test
{
protected:
  void SetUp() override { Kmem_pool::setup_default(); }
  void TearDown() override { Kmem_slab::reap_all(true); }

  static Kmem_slab &fpu()
  {
    static Kmem_slab c(276, 4, "Fpu state");
    return c;
  }
};

TEST_F(Kslab, CachesAreListedNewestFirst)
{
  Kmem_slab &f = fpu();
  Kmem_slab *a = Kmem_slab::fixed_size<36>();
  Kmem_slab *b = Kmem_slab::fixed_size<44>();
  EXPECT_EQ(Kmem_slab::fixed_size<36>(), a);
  EXPECT_NE(a, b);
  EXPECT_STREQ(a->name(), "fixed size");
  EXPECT_EQ(a->elems_per_slab(), 28u);
  EXPECT_EQ(f.slab_size(), 4 * K);

  static Kmem_slab later(100, 4, "later");

  std::vector<Kmem_slab *> order;
  for (Kmem_slab *c = Kmem_slab::caches.front(); c; c = c->next())
    order.push_back(c);
  auto pos = [&](Kmem_slab *c) { return std::find(order.begin(), order.end(), c) - order.begin(); };
  ASSERT_LT(pos(b), (long)order.size());
  EXPECT_LT(pos(&later), pos(&f));
  // The fixed-size caches were built at start-up.
  EXPECT_LT(pos(&f), pos(a));
  EXPECT_LT(pos(&f), pos(b));
}

TEST_F(Kslab, SlabsAreKernelBlocksAndTheReaperReturnsThem)
{
  Kmem_alloc *k = Kmem_alloc::allocator();
  unsigned long before = k->avail();
  std::vector<void *> v;
  for (unsigned i = 0; i < 3 * 14; ++i)
    v.push_back(fpu().alloc());
  EXPECT_EQ(before - k->avail(), 3 * 4 * K);
  for (void *e : v)
    {
      Address off = reinterpret_cast<Address>(e) - Kmem_pool::heap_base();
      ASSERT_LT(off, 16 * Kmem_pool::Mib);
    }
  for (void *e : v)
    fpu().free(e);
  EXPECT_EQ(before - k->avail(), 2 * 4 * K);

  // Exhausted kernel memory: the slab reaper hands back the cached slabs.
  while (k->avail())
    ASSERT_NE(k->alloc(K), nullptr);
  testing::internal::CaptureStdout();
  void *p = k->alloc(8 * K);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(fpu().empty_slabs(), 0u);
  EXPECT_EQ(k->avail(), 0u);
}

// The kernel objects' caches exist before their first use: built when two
// CPUs first create objects at once, a cache would be built twice.
TEST(Kernel_caches, ObjectCachesAreBuiltAtStartUp)
{
  // The caches that exist before any object asks for its own.
  std::set<Kmem_slab const *> built;
  for (Kmem_slab *c = Kmem_slab::caches.front(); c; c = c->next())
    built.insert(c);
  for (Kmem_slab const *c : {Factory::slab(), Irq::slab(), Ipc_gate::slab(), Task::slab(),
                             Ku_mem::slab()})
    EXPECT_EQ(built.count(c), 1u) << c->name();
}

} // namespace
