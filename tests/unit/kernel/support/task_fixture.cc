/*
 * Builds the kernel surroundings that real tasks need on the host and takes them down again. SetUp
 * goes from the heap and the per-CPU areas to the kernel directory and space, then to the root
 * pager with the mapping database, and last to the calling task. TearDown deletes that task while
 * the database still exists, then the database, then the pager it is rooted in. Invocations go
 * through one shared frame and UTCB, so what one call leaves there is seen by the next.
 */
#include "task_fixture.h"

#include <cstring>
#include <new>

#include "cap_map.h"
#include "kmem_alloc.h"
#include "kmem_pool.h"
#include "kmem_slab.h"
#include "kobject_hooks_fake.h"
#include "map_util.h"
#include "mem_layout.h"
#include "mmu.h"
#include "page_dir_fake.h"
#include "per_cpu_data.h"

namespace Task_env {

Task *caller;

}

Task *current_task()
{
  return Task_env::caller;
}

namespace {

Mem_space *kernel_space()
{
  // The new space is built over the same static bytes in each SetUp, so there is nothing to free.
  alignas(Mem_space) static unsigned char store[sizeof(Mem_space)];
  return new (store) Mem_space(nullptr, Page_dir_fake::entries);
}

} // namespace

void Task_fixture::SetUp()
{
  Kmem_pool::setup_default();
  Per_cpu_data::reset_offsets();
  ASSERT_TRUE(Per_cpu_data_alloc::alloc(0));
  // As in the kernel, look-ups with the invalid CPU number have an area.
  ASSERT_TRUE(Per_cpu_data_alloc::alloc(Per_cpu_data::Invalid_cpu));
  Mmu::reset();
  Kobject_hooks_fake::reset();

  // The kernel half: sections everywhere except the capability area, and
  // one second-level table of the kernel's own.
  for (unsigned i = 3072; i < 4096; ++i)
    if (i < Task::Cap_dir_first || i >= Task::Cap_dir_first + Task::Cap_dir_entries)
      Page_dir_fake::entries[i] = (i << 20) | 0x1040a;
  kernel_table = static_cast<Mword *>(Kmem_alloc::allocator()->alloc(1024));
  ASSERT_TRUE(kernel_table);
  std::memset(kernel_table, 0, 1024);
  // Replaces whatever the loop above put into this entry, so it has to come after the loop.
  Page_dir_fake::entries[Kernel_table_entry] =
    Mem_layout::pmem_to_phys(reinterpret_cast<Address>(kernel_table)) | 1;
  Mem_space::set_kernel_space(kernel_space());

  // This table outlives a single test and is filled only while its last order is still zero.
  if (!Mem_space::page_order_table()[Page_sizes::Num_orders - 1])
    Mem_space::init_page_sizes();
  pager0 = Task::alloc<Pager0_task>(&root);
  ASSERT_TRUE(pager0);
  static unsigned const orders[] = {20, 12};
  ::testing::internal::CaptureStdout();
  mapdb_mem.init(pager0, orders, 2);
  (void)::testing::internal::GetCapturedStdout();

  caller = new_task(&root);
  Task_env::caller = caller;
}

void Task_fixture::TearDown()
{
  Task_env::caller = nullptr;
  delete caller;
  Mapdb_map<Mem_space>::destroy(mapdb_mem.treemap());
  Mapdb<Mem_space>::instance = nullptr;
  delete pager0;
  Kmem_alloc::allocator()->free(1024, kernel_table);
  Mem_space::set_kernel_space(nullptr);
  Kmem_slab::reap_all(true);
  kernel_threads_running = false;
}

Task *Task_fixture::new_task(Ram_quota *q)
{
  Task *t = Task::alloc<Task>(q);
  EXPECT_TRUE(t);
  return t;
}

// The frame's r[0] carries the tag in and the result out. Message registers past the given words
// keep their old contents.
qk_msgtag_t Task_fixture::call(Kobject_iface *o, Mword rights, qk_msgtag_t tag,
                               std::initializer_list<Mword> words, Mword dst)
{
  unsigned i = 0;
  for (Mword w : words)
    utcb.mr[i++] = w;
  frame.r[0] = tag.raw;
  o->invoke(dst, rights, &frame, &utcb);
  return qk_msgtag_t(frame.r[0]);
}

// Maps with full rights first and then takes the surplus away: for rights 1 it unmaps 3 & ~1 = 2.
// Losing some rights must not delete the object, hence the empty reap list.
void Task_fixture::give(Task *t, Kobject_iface *o, Mword slot, Unsigned8 rights)
{
  ASSERT_TRUE(map_obj_initially(o, t->obj_space(), slot, reap));
  if (rights != 3)
    {
      Reap_list r;
      (void)t->obj_space()->unmap_caps(slot, 1, Obj_space::Unmap_own, 3 & ~rights, r);
      ASSERT_TRUE(r.empty());
    }
}
