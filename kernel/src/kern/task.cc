/*
 * Carries out what holders of a task capability ask for and manages a task's memory from creation
 * to teardown. An invocation reaches handle_op, which checks the rights and picks one sys_ method.
 * Mapping and unmapping first take a reference, then the existence lock, work with interrupts
 * enabled, and process the reap list only after the locks are dropped. Kernel-user areas sit on a
 * list that alloc_ku_mem extends and find_ku_mem reads without a lock; only the destructor takes
 * them off. Memory is charged to the task's quota before it is allocated, and failure paths return
 * the charge. Kernel_task::init must run before kernel_task() is used.
 */
#include "task.h"

#include <stddef.h>
#include <string.h>

#include "arm/cpu.h"
#include "arm/pagetable.h"
#include "buddy_alloc.h"
#include "cap_map.h"
#include "config.h"
#include "item_cap.h"
#include "kmem_alloc.h"
#include "kobject_helper.h"
#include "kstdio.h"
#include "map_util.h"
#include "mem_layout.h"
#include "panic.h"
#include "proc.h"
#include "qk/factory_proto.h"
#include "ram_quota.h"
#include "thread.h"

Kobject_typeinfo const Task::typeinfo = Kobject_typeinfo::of<Task, Kobject>();
Kobject_typeinfo const Kernel_task::typeinfo = Kobject_typeinfo::of<Kernel_task, Task>();
Kernel_task *Kernel_task::_kernel_task;

namespace {

constexpr Page::Attr Ku_mem_attr{Page::URW, Page::Cached, 0};
constexpr Page::Attr Cap_page_attr{Page::RW, Page::Cached, 0};
// Bit 11 of a capability selector. The slot index starts at bit 12, so this bit never changes
// which slot is looked up.
constexpr Mword Sel_local = 0x800;
// The whole space, every right: what a dying task loses.
constexpr Qk_fpage Everything{0xfcf};
constexpr Mword Destroy_mask = Obj_space::Unmap_own | Obj_space::Unmap_delete | 2;

} // namespace

Kmem_slab *Task::slab()
{
  return Kmem_slab::fixed_size_for<Task>();
}

Kmem_slab *Ku_mem::slab()
{
  return Kmem_slab::fixed_size_for<Ku_mem>();
}

// Obj_space is handed this object's own Cap_page_table base. That base is listed before Obj_space
// in the class, so it is already constructed when the reference is taken.
Task::Task(Ram_quota *q, Unsigned8 perm)
: Mem_space(q), Obj_space(static_cast<Cap_page_table &>(*this)),
  _perm(perm)
{}

Task::Task(Ram_quota *q, Mword *dir, Unsigned8 perm)
: Mem_space(q, dir), Obj_space(static_cast<Cap_page_table &>(*this)),
  _perm(perm)
{}

Task::~Task()
{
  // Only completely mapped areas are on the list, so the full size is passed as the mapped length.
  // The next pointer is read first because the record goes back to its slab within the loop.
  for (Ku_mem *m = _ku_mem; m;)
    {
      Ku_mem *n = m->next;
      free_ku_mem_chunk(m->u_addr, m->k_addr, m->size, m->size);
      Ku_mem::slab()->free(m);
      ram_quota()->free(sizeof(Ku_mem));
      m = n;
    }
  // The directory is missing when initialize() failed. Capability pages go before the tables,
  // since cap_page_phys and unmap_cap_page find them through those tables.
  if (dir())
    {
      free_cap_pages();
      free_cap_tables();
    }
}

// A destroying delete has to run the destructor itself. sizeof(Task) matches the charge made by
// alloc for every T, because alloc asserts that T has the size of Task.
void Task::operator delete(Task *t, std::destroying_delete_t)
{
  Ram_quota *const q = t->ram_quota();
  t->~Task();
  slab()->free(t);
  q->free(sizeof(Task));
}

bool Task::initialize()
{
  return Mem_space::initialize();
}

// The kernel's part of the directory is shared: only tables of the
// capability area that are not the kernel's own are the task's.
void Task::free_cap_tables()
{
  Mword const *kdir = Mem_space::kernel_space()->dir();
  // With the area at 0xf5000000 this visits directory entries 0xf50 to 0xf5f. An entry equal to
  // the kernel's refers to a shared table and must survive the task.
  for (unsigned i = Cap_dir_first; i < Cap_dir_first + Cap_dir_entries; ++i)
    {
      Mword const e = dir()[i];
      if (Pagetable::dir_kind(e) != Pagetable::Kind::Table || e == kdir[i])
        continue;
      dir()[i] = 0;
      Kmem_alloc::allocator()->free(Pagetable::Table_size,
          reinterpret_cast<void *>(Mem_layout::phys_to_pmem(Pagetable::table_phys(e))));
      ram_quota()->free(Pagetable::Table_size);
    }
}

Address Task::cap_page_phys(Address virt) const
{
  Phys_addr p;
  if (!lookup_mapping(to_vpn(virt), &p))
    return Invalid_address;
  return p;
}

Cap_page_table::Insert Task::map_cap_page(Address phys, Address virt)
{
  // The result is converted by its number, so the enumerators of Insert and Mem_space's insert
  // result must keep matching values.
  return Insert(unsigned(insert_mapping(phys, to_vpn(virt), Config::PAGE_SHIFT, Cap_page_attr)));
}

void Task::unmap_cap_page(Address virt)
{
  (void)delete_mapping(to_vpn(virt), Config::PAGE_SHIFT, Page::R);
}

Kobject *Task::create(Ram_quota *q, Mem_space *, qk_msgtag_t tag, Qk::Utcb const *utcb, Qk::Err *err)
{
  // The flexpage argument is message word 2, so a shorter message would leave it unset.
  if (tag.words() < 3)
    {
      *err = Qk::QK_EINVAL;
      return nullptr;
    }
  Task *t = alloc<Task>(q);
  if (!t)
    {
      *err = Qk::QK_ENOMEM;
      return nullptr;
    }
  if (Mword const f = Qk::Factory_msg(utcb).arg())
    if (Qk::Err const e = t->alloc_ku_mem(Qk_fpage(f)))
      {
        // This runs the destructor and returns the slab element, the directory and their charges;
        // the caller gets only the error.
        delete t;
        *err = e;
        return nullptr;
      }
  return t;
}

Qk::Err Task::alloc_ku_mem(Qk_fpage f)
{
  unsigned const order = f.order();
  if (order < Ku_min_order || order > Ku_max_order)
    return Qk::QK_EINVAL;
  // The limit is compared with User_end - size because u_addr + size could wrap: 0xfffff000 plus
  // 0x1000 is 0 in 32 bits. For order 12 the highest accepted address is 0xbffff000.
  Mword const size = Mword(1) << order;
  Address const u_addr = f.mem_address();
  // A mapping is aligned to its page size.
  if (u_addr > User_end - size || (u_addr & (size - 1)))
    return Qk::QK_EINVAL;
  // No reaper can make a block larger than the allocator's largest.
  if (size > Buddy_alloc::Max_size)
    return Qk::QK_ENOMEM;

  if (!ram_quota()->alloc(sizeof(Ku_mem)))
    return Qk::QK_ENOMEM;
  auto *m = static_cast<Ku_mem *>(Ku_mem::slab()->alloc());
  if (!m)
    {
      ram_quota()->free(sizeof(Ku_mem));
      return Qk::QK_ENOMEM;
    }

  void *k_addr;
  if (Qk::Err const e = alloc_ku_mem_chunk(u_addr, size, &k_addr))
    {
      Ku_mem::slab()->free(m);
      ram_quota()->free(sizeof(Ku_mem));
      return e;
    }

  // The record is filled in before it is published. The release exchange pairs with the acquire
  // load in find_ku_mem, so a reader that sees the record also sees its fields. A failed exchange
  // stores the current head in m->next, which is why the retry loop has no body.
  m->u_addr = u_addr;
  m->k_addr = k_addr;
  m->size = size;
  m->next = __atomic_load_n(&_ku_mem, __ATOMIC_ACQUIRE);
  while (!__atomic_compare_exchange_n(&_ku_mem, &m->next, m, true, __ATOMIC_RELEASE,
                                      __ATOMIC_ACQUIRE))
    ;
  return Qk::QK_EOK;
}

Qk::Err Task::alloc_ku_mem_chunk(Address u_addr, Mword size, void **k_addr)
{
  assert((size & (size - 1)) == 0);
  if (!ram_quota()->alloc(size))
    return Qk::QK_ENOMEM;
  void *k = Kmem_alloc::allocator()->alloc(size);
  if (!k)
    {
      ram_quota()->free(size);
      return Qk::QK_ENOMEM;
    }
  // The block becomes readable from user mode, so whatever it held before must be wiped before the
  // first mapping is made.
  memset(k, 0, size);

  Page_order const order = size >= Config::SUPERPAGE_SIZE ? Config::SUPERPAGE_SHIFT
                                                          : Config::PAGE_SHIFT;
  Mword const page = Mword(1) << order;
  for (Mword off = 0; off < size; off += page)
    {
      Phys_addr const pa = Mem_layout::pmem_to_phys(reinterpret_cast<Address>(k) + off);
      assert(pa != Invalid_address);
      Insert_result const r = insert_mapping(pa, to_vpn(u_addr + off), order, Ku_mem_attr);
      if (r == Insert_result::Inserted)
        continue;
      // Passing off limits the removal to pages this loop inserted; a page that caused Exists
      // belongs to an earlier mapping and stays. With 4 KiB pages, a failure on the third page has
      // off = 0x2000, so two mappings are removed, yet the whole block and its charge are
      // returned.
      free_ku_mem_chunk(u_addr, k, size, off);
      switch (r)
        {
        case Insert_result::Exists:
          return Qk::QK_EEXIST;
        case Insert_result::No_memory:
          return Qk::QK_ENOMEM;
        default:
          printf("UTCB mapping failed: va=%p, ph=%p, res=%d\n",
                 reinterpret_cast<void *>(u_addr + off), reinterpret_cast<void *>(pa), int(r));
          printf("BUG in utcb allocation\n");
          return Qk::QK_EFAULT;
        }
    }
  *k_addr = k;
  return Qk::QK_EOK;
}

void Task::free_ku_mem_chunk(Address u_addr, void *k_addr, Mword size, Mword mapped)
{
  // The order must be chosen as in alloc_ku_mem_chunk, or the steps would not match the mappings.
  // These are removed before the block is freed, so user code cannot reach memory that is given
  // out again.
  Page_order const order = size >= Config::SUPERPAGE_SIZE ? Config::SUPERPAGE_SHIFT
                                                          : Config::PAGE_SHIFT;
  for (Mword off = 0; off < mapped; off += Mword(1) << order)
    (void)delete_mapping(to_vpn(u_addr + off), order, Page::R);
  Kmem_alloc::allocator()->free(size, k_addr);
  ram_quota()->free(size);
}

Ku_mem const *Task::find_ku_mem(Address u_addr, Mword size) const
{
  // Kernel-user records are read and written a word at a time.
  if (u_addr & 7)
    return nullptr;
  // Checking size <= m->size first keeps the subtraction from wrapping. In a 0x1000-byte area at
  // 0x10000, a 0x200-byte record fits at 0x10e00 (0xe00 <= 0xe00) but not at 0x10e08.
  for (Ku_mem const *m = __atomic_load_n(&_ku_mem, __ATOMIC_ACQUIRE); m; m = m->next)
    if (u_addr >= m->u_addr && size <= m->size && u_addr - m->u_addr <= m->size - size)
      return m;
  return nullptr;
}

Switch_lock::Status Task::lock_existence(Kobject *o)
{
  // Before kernel threads run, nothing is locked and only validity is checked. Already_held makes
  // the later unlock_existence do nothing, just as it does when the caller held the lock
  // beforehand, so an inner user never drops an outer hold.
  if (!kernel_threads_running)
    return o->existence_lock.valid() ? Switch_lock::Already_held : Switch_lock::Invalid;
  return o->existence_lock.lock();
}

void Task::unlock_existence(Kobject *o, Switch_lock::Status s)
{
  if (s == Switch_lock::Locked)
    o->existence_lock.clear();
}

void Task::destroy(Reap_list &reap)
{
  Kobject::destroy(reap);
  (void)fpage_unmap(this, Everything, Destroy_mask, &reap);
}

void Task::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  // A task answers even a send-only invocation.
  Kobject_helper_base::invoke_handler(
    dst, f, utcb,
    [&](qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *) { return handle_op(rights, tag, in); },
    Kobject_helper_base::Reply::Always);
}

qk_msgtag_t Task::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb)
{
  if (tag.label() != Qk::Proto_task)
    return error_tag(Qk::QK_EBADPROTO);
  // The operation code is itself a message word, so an empty message must be refused before it is
  // read.
  if (!tag.words())
    return error_tag(Qk::QK_EMSGTOOSHORT);

  switch (Qk::Task_msg<Qk::Utcb const>(utcb).op())
    {
    case Qk::Task_map:
      // Changes this task: the write and the control right.
      if ((rights & (Qk::Cap_right_w | Qk::Cap_right_ctl)) != (Qk::Cap_right_w | Qk::Cap_right_ctl))
        return error_tag(Qk::QK_EPERM);
      return sys_map(tag, utcb);
    case Qk::Task_unmap:
      if (!(rights & Qk::Cap_right_ctl))
        return error_tag(Qk::QK_EPERM);
      return sys_unmap(tag, utcb);
    case Qk::Task_cap_test:
      return sys_cap_valid(tag, utcb);
    case Qk::Task_add_ku_mem:
      if (!(rights & Qk::Cap_right_ctl))
        return error_tag(Qk::QK_EPERM);
      return sys_add_ku_mem(tag, utcb);
    default:
      return error_tag(Qk::QK_ENOSYS);
    }
}

qk_msgtag_t Task::sys_map(qk_msgtag_t tag, Qk::Utcb *utcb)
{
  unsigned const words = tag.words();
  if (words < 3)
    return error_tag(Qk::QK_EMSGTOOSHORT);
  if (!tag.items())
    return error_tag(Qk::QK_EINVAL);
  // The typed item with the source capability follows the untyped words and takes two more, so
  // both must still lie within the message registers.
  if (words + 2 > Qk::Utcb_mrs)
    return error_tag(Qk::QK_EMSGTOOLONG);

  // The source task capability is in the caller's capability space and
  // must carry the control right, as this one does.
  Item_cap const c(tag, utcb);
  if (c.status() == Item_cap::Not_object)
    return ipc_error(utcb, Qk::Ipc_send_overflow);
  Task *const src = c.object<Task>();
  if (!src)
    return error_tag(Qk::QK_EINVAL);
  if (!c.has_rights(Qk::Cap_right_ctl))
    return error_tag(Qk::QK_EPERM);

  Qk::Task_msg<Qk::Utcb const> const m(utcb);
  Mword res = 0;
  if (!map_locked(src, Qk_fpage(m.map_fpage()), this, m.send_base(), &res))
    return error_tag(Qk::QK_EINVAL);
  // The low byte of the map result is an IPC error code, zero meaning success. A dying task is
  // reported separately, by map_locked returning false.
  if (Mword const e = res & 0xff)
    return ipc_error(utcb, e);
  return qk_msgtag_t(0, 0, 0, 0);
}

bool Task::map_locked(Task *src, Qk_fpage fp, Task *dst, Mword snd_base, Mword *res)
{
  // The references keep both task objects in memory while this context may wait for a lock. If src
  // and dst are the same task it is counted twice, and dropped twice below.
  dst->inc_ref();
  src->inc_ref();
  // Two tasks are locked in address order, so opposite maps cannot deadlock.
  Task *const first = src < dst ? src : dst;
  Task *const second = src < dst ? dst : src;
  Switch_lock::Status const l1 = lock_existence(first);
  // Already_held is the neutral value: it stays when both tasks are the same, which must be locked
  // only once, or when the first is dying and the second is not tried. In both cases
  // unlock_existence(second, l2) changes nothing.
  Switch_lock::Status l2 = Switch_lock::Already_held;
  if (l1 != Switch_lock::Invalid && second != first)
    l2 = lock_existence(second);
  bool const ok = l1 != Switch_lock::Invalid && l2 != Switch_lock::Invalid;

  Reap_list reap;
  if (ok)
    {
      // Mapping may take long, so interrupts are let in; the existence locks guard both tasks
      // meanwhile. Interrupts are masked again before the locks are released.
      Proc::sti();
      *res = fpage_map(src, fp, dst, Qk_fpage(Qk_fpage::Whole_space), snd_base, &reap);
      Proc::cli();
    }
  unlock_existence(second, l2);
  unlock_existence(first, l1);
  if (src->dec_ref())
    delete src;
  // Whether this was the last reference is remembered, because dst is deleted only after the
  // reaped objects have been processed, and those wait until both locks are free.
  bool const last = dst->dec_ref();
  reap.process();
  if (last)
    delete dst;
  return ok;
}

qk_msgtag_t Task::sys_unmap(qk_msgtag_t tag, Qk::Utcb *utcb)
{
  unsigned const words = tag.words();
  if (words < 2)
    return error_tag(Qk::QK_EMSGTOOSHORT);

  inc_ref();
  Switch_lock::Status const l = lock_existence(this);
  if (l == Switch_lock::Invalid)
    {
      if (dec_ref())
        delete this;
      // A dying task gives the same error as invoking an empty capability slot.
      return ipc_error(utcb, Qk::Ipc_not_existent);
    }

  Reap_list reap;
  Qk::Task_msg const m(utcb);
  Mword const mask = m.unmap_mask();
  Proc::sti();
  for (unsigned i = m.First_unmap_fpage; i < words; ++i)
    {
      Mword const access = fpage_unmap(this, Qk_fpage(m.mr(i)), mask, &reap);
      // The low four bits of each flexpage word are replaced by the access bits that fpage_unmap
      // reported: 0x1234500f with result 2 becomes 0x12345002. The reply tag repeats the word
      // count so that the caller gets these words back.
      m.mr(i) = (m.mr(i) & ~Mword(0xf)) | (access & 0xf);
    }
  Proc::cli();
  unlock_existence(this, l);
  bool const last = dec_ref();
  reap.process();
  // After this only the local word count is used, as the object may be gone.
  if (last)
    delete this;
  return qk_msgtag_t(0, words, 0, 0);
}

qk_msgtag_t Task::sys_cap_valid(qk_msgtag_t tag, Qk::Utcb const *utcb) const
{
  Qk::Task_msg const m(utcb);
  // The answer is returned in the tag's label. Two words ask whether a slot is occupied, three
  // whether two selectors name the same thing. Selector 0x5000 means slot 5.
  Mword const a = m.selector();
  switch (tag.words())
    {
    case 2:
      return qk_msgtag_t(!(a & Sel_local) && lookup(a >> 12), 0, 0, 0);
    case 3:
      {
        Mword const b = m.other_selector();
        // Selectors with the local bit are compared by value without their low 11 bits: 0x5800
        // equals 0x5803 but not 0x5000. Otherwise the lookups are compared, and two that both find
        // nothing count as equal.
        if ((a | b) & Sel_local)
          return qk_msgtag_t((a & ~(Sel_local - 1)) == (b & ~(Sel_local - 1)), 0, 0, 0);
        return qk_msgtag_t(lookup(a >> 12) == lookup(b >> 12), 0, 0, 0);
      }
    default:
      return error_tag(Qk::QK_EINVAL);
    }
}

qk_msgtag_t Task::sys_add_ku_mem(qk_msgtag_t tag, Qk::Utcb const *utcb)
{
  if (!(_perm & Perm_bind))
    return error_tag(Qk::QK_ENOSYS);
  Qk::Task_msg const m(utcb);
  // Areas are added one at a time. If one fails, those before it stay in the task until it is
  // destroyed.
  for (unsigned i = m.First_ku_area; i < tag.words(); ++i)
    {
      Qk_fpage const f(m.mr(i));
      if (!f.raw || f.type() != Qk_fpage::Memory)
        return error_tag(Qk::QK_EINVAL);
      if (Qk::Err const e = alloc_ku_mem(f))
        return error_tag(e);
    }
  return qk_msgtag_t(0, 0, 0, 0);
}

Mword obj_fpage_map(Task *from, Qk_fpage fp_from, Task *to, Qk_fpage fp_to, Mword control,
                    Reap_list *reap)
{
  // The capability-space arguments and the Reap_list reference select a different overload, so
  // this does not call itself.
  return obj_fpage_map(from->obj_space(), fp_from, to->obj_space(), fp_to, control, *reap).raw();
}

Mword obj_fpage_unmap(Task *task, Qk_fpage fp, Mword mask, Reap_list *reap)
{
  return obj_fpage_unmap(task->obj_space(), fp, mask, *reap);
}

// With no permission bits, caps() is 0 and sys_add_ku_mem refuses to add areas.
Kernel_task::Kernel_task(Mword *dir) : Task(Ram_quota::root, dir, 0) {}

void Kernel_task::init(Mword *dir)
{
  // The object lives in static storage instead of the task slab, so it must never pass through
  // Task's operator delete.
  alignas(Kernel_task) static unsigned char storage[sizeof(Kernel_task)];
  assert(!_kernel_task);
  if (!Ram_quota::root->alloc(sizeof(Kernel_task)))
    panic("no memory for the kernel task");
  Kernel_task *t = new (storage) Kernel_task(dir);
  Mem_space::set_kernel_space(t);
  _kernel_task = t;
}

Kernel_task *Kernel_task::kernel_task()
{
  assert(_kernel_task);
  return _kernel_task;
}

void Kernel_task::operator delete(Kernel_task *, std::destroying_delete_t)
{
  panic("the kernel task is never deleted");
}

// ---- vCPU ----

void Task::resume_vcpu(Thread *t, bool user)
{
  // Copying stops before klr, so the kernel's own part of the entry frame is not overwritten from
  // the state area. That area lies in user-writable memory, which is why the saved psr is not
  // taken as it is: fixed bits are cleared and set.
  Vcpu_state *const v = t->vcpu_state();
  if (user)
    {
      t->state_add(Thread_vcpu_user);
      // In the user task every event, page fault and exception goes to the vCPU.
      v->flags |= Vcpu_state::F_user_events;
      t->set_vcpu_user_space_word(reinterpret_cast<Mword>(mem_space()) | 1);
    }

  // The saved frame up to the user LR, then pc and a psr of user mode.
  memcpy(t->regs(), &v->saved, offsetof(Trap_state, klr));
  t->set_user_continuation(v->saved.pc,
                           (v->saved.psr & ~Thread::Psr_given_clear) | Thread::Psr_given_set);

  // The address space is switched only if this CPU does not already run in it, and it has to
  // happen here because return_to_user does not come back.
  if (Mem_space::current(t->cpu()) != mem_space())
    make_current(t->cpu(), Cpu::online_mask());
  t->return_to_user();
}
