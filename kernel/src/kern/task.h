#pragma once
// A task: one address space, one capability space and the kernel-user
// memory in which its threads' UTCBs live. As a kernel object it lets its
// holders map and unmap flexpages into it, test capability slots and add
// kernel-user memory.

#include <new>

#include "cap_page_table.h"
#include "kmem_slab.h"
#include "kobject.h"
#include "mem_space.h"
#include "obj_space.h"
#include "qk/fpage.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"
#include "ram_quota.h"
#include "switch_lock.h"
#include "qk/task_proto.h"
#include "types.h"

class Thread;

// One area of kernel-user memory: mapped at u_addr in the task and reached
// by the kernel at k_addr, so UTCBs are read without the user mapping.
struct Ku_mem
{
  Ku_mem *next;
  Address u_addr;
  void *k_addr;
  Mword size;

  [[nodiscard]] static Kmem_slab *slab();
};
static_assert(sizeof(Ku_mem) == 16);

class Task : public Kobject, public Mem_space, private Cap_page_table, public Obj_space
{
public:
  static Kobject_typeinfo const typeinfo;

  // Bits of the permission byte.
  enum Perm : Unsigned8
  {
    Perm_mem = 1,     // has a memory space
    Perm_obj = 2,     // has a capability space
    Perm_bind = 8,    // threads may be bound, kernel-user memory added
    Perm_all = 0xf,
  };

  // Kernel-user areas: 4 KiB to 1 MiB below the kernel's part of the space.
  static constexpr unsigned Ku_min_order = 12;
  static constexpr unsigned Ku_max_order = 20;
  static constexpr Address User_end = 0xc0000000;

  // The directory entries of the capability area (16 MiB at 0xf5000000):
  // the only second-level tables above user space that belong to the task.
  static constexpr unsigned Cap_dir_first = Obj_space::Cap_area >> 20;
  static constexpr unsigned Cap_dir_entries = 16;

  // A task built by its creator: initialize gives it its directory.
  explicit Task(Ram_quota *q, Unsigned8 perm = Perm_all);
  ~Task() override;

  // Charge, allocate and clear the directory and give it the kernel's part.
  [[nodiscard]] bool initialize();

  // Task kind of the factory: MR2 is the flexpage of the first kernel-user
  // area (0: none). Null with a positive error number on failure.
  [[nodiscard]] static Kobject *create(Ram_quota *q, Mem_space *space, qk_msgtag_t tag,
                                       Qk::Utcb const *utcb, Qk::Err *err);

  // A task of class T built from q and args, charged to q, with its
  // directory; null when quota or memory are short.
  template<typename T, typename... A>
  [[nodiscard]] static T *alloc(Ram_quota *q, A... args);

  // Add the kernel-user area named by memory flexpage f: QK_EOK or the error.
  [[nodiscard]] Qk::Err alloc_ku_mem(Qk_fpage f);
  // The area that holds [u_addr, u_addr + size), or null; also null for
  // an address that is not a multiple of 8.
  [[nodiscard]] Ku_mem const *find_ku_mem(Address u_addr, Mword size) const;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override;
  [[nodiscard]] bool put() override { return dec_ref(); }
  // Unmaps everything; objects whose last capability goes join reap.
  void destroy(Reap_list &reap) override;

  // Objects are freed through this: the slab element and the charge go
  // back, from values taken before the object is destroyed.
  static void operator delete(Task *t, std::destroying_delete_t);

  void inc_ref() { __atomic_add_fetch(&_ref_cnt, 1, __ATOMIC_SEQ_CST); }
  // True when this dropped the last reference.
  [[nodiscard]] bool dec_ref() { return __atomic_sub_fetch(&_ref_cnt, 1, __ATOMIC_SEQ_CST) == 0; }
  [[nodiscard]] Mword ref_cnt() const { return __atomic_load_n(&_ref_cnt, __ATOMIC_SEQ_CST); }

  // What the mapping code needs of a task.
  [[nodiscard]] unsigned caps() const { return _perm & (Perm_mem | Perm_obj); }
  [[nodiscard]] Unsigned8 perm() const { return _perm; }
  [[nodiscard]] Mem_space *mem_space() { return this; }
  [[nodiscard]] Obj_space *obj_space() { return this; }

  // Guard against o's deletion during an operation: its existence lock,
  // taken once kernel threads run. Invalid when o is dying; only Locked
  // asks for unlock_existence.
  [[nodiscard]] static Switch_lock::Status lock_existence(Kobject *o);
  static void unlock_existence(Kobject *o, Switch_lock::Status s);

  [[nodiscard]] static Kmem_slab *slab();

  // fpage_map of fp from src into dst (window: all of dst, send base
  // snd_base) with both tasks kept and their existence locked; the map
  // result in *res. False when one of them is dying.
  [[nodiscard]] static bool map_locked(Task *src, Qk_fpage fp, Task *dst, Mword snd_base,
                                       Mword *res);

  // Enters the vCPU context of t in this task, its own task or (user) its
  // vCPU user task, from the saved frame of t's vCPU state area; t is the
  // running thread and never returns here.
  [[noreturn]] void resume_vcpu(Thread *t, bool user);

protected:
  // The kernel's task, over the kernel's own directory.
  Task(Ram_quota *q, Mword *dir, Unsigned8 perm);

private:
  // The capability pages live in the task's own page table.
  [[nodiscard]] Address cap_page_phys(Address virt) const override;
  [[nodiscard]] Insert map_cap_page(Address phys, Address virt) override;
  void unmap_cap_page(Address virt) override;
  [[nodiscard]] Ram_quota *cap_quota() const override { return ram_quota(); }

  [[nodiscard]] Qk::Err alloc_ku_mem_chunk(Address u_addr, Mword size, void **k_addr);
  void free_ku_mem_chunk(Address u_addr, void *k_addr, Mword size, Mword mapped);
  void free_cap_tables();

  [[nodiscard]] qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb);
  [[nodiscard]] qk_msgtag_t sys_map(qk_msgtag_t tag, Qk::Utcb *utcb);
  [[nodiscard]] qk_msgtag_t sys_unmap(qk_msgtag_t tag, Qk::Utcb *utcb);
  [[nodiscard]] qk_msgtag_t sys_cap_valid(qk_msgtag_t tag, Qk::Utcb const *utcb) const;
  [[nodiscard]] qk_msgtag_t sys_add_ku_mem(qk_msgtag_t tag, Qk::Utcb const *utcb);

  Mword _ref_cnt = 1;
  Unsigned8 _perm;
  Ku_mem *_ku_mem = nullptr;
};

// The kernel's own task: kernel threads run in it. Built once during
// start-up around the kernel's directory and never deleted.
class Kernel_task final : public Task
{
public:
  static Kobject_typeinfo const typeinfo;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }

  // Build the kernel task over dir, charged to the root quota.
  static void init(Mword *dir);
  [[nodiscard]] static Kernel_task *kernel_task();

  static void operator delete(Kernel_task *t, std::destroying_delete_t);

private:
  explicit Kernel_task(Mword *dir);

  static Kernel_task *_kernel_task;
};

// The task the current thread runs in; the thread layer supplies it.
[[nodiscard]] Task *current_task();

// Capability flexpages between tasks, for the mapping code.
[[nodiscard]] Mword obj_fpage_map(Task *from, Qk_fpage fp_from, Task *to, Qk_fpage fp_to,
                                  Mword control, Reap_list *reap);
Mword obj_fpage_unmap(Task *task, Qk_fpage fp, Mword mask, Reap_list *reap);

template<typename T, typename... A>
T *Task::alloc(Ram_quota *q, A... args)
{
  static_assert(sizeof(T) == sizeof(Task), "tasks share the task slab");
  if (!q->alloc(sizeof(T)))
    return nullptr;
  void *m = slab()->alloc();
  if (!m)
    {
      q->free(sizeof(T));
      return nullptr;
    }
  T *t = new (m) T(q, args...);
  if (!t->initialize())
    {
      delete t;
      return nullptr;
    }
  return t;
}
