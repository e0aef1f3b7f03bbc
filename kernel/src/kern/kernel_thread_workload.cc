// The boot workload: the root pager and the root task, each with one task,
// one thread, its UTCB page and its first capabilities, started on the
// boot CPU.

#include "cap_map.h"
#include "cpu.h"
#include "factory.h"
#include "initial_kobjects.h"
#include "ipc_gate.h"
#include "kernel_thread.h"
#include "kip.h"
#include "map_util.h"
#include "pager0_task.h"
#include "panic.h"
#include "proc.h"
#include "qk/fpage.h"
#include "ram_quota.h"
#include "task.h"

namespace {

// The first capabilities of both tasks.
enum : Mword
{
  // Both tasks use the same numbering, so the factory and the initial objects can later be mapped
  // from pager0 to equal slots in the boot task. Only the boot task gets something at C_pager.
  C_task = 1,
  C_factory = 2,
  C_thread = 3,
  C_pager = 4,
};

// The page has order 12, so it covers 0xbfff0000 to 0xbfff0fff in each task.
constexpr Address Utcb_addr = 0xbfff0000;
// The one kernel-user page of each boot task, at Utcb_addr.
constexpr Qk_fpage Utcb_page = Qk_fpage::mem(Utcb_addr, 12, 0);
constexpr Mword Pager_gate_label = 0x40;

// Every step must succeed: a failure names the step and halts.
#define WORKLOAD_CHECK(ok, text) assert_at(ok, text, "./src/kern/kernel_thread-std.cpp")

// On the boot CPU, with the pending state changes of its creation applied.
void place_on_boot_cpu(Thread *t)
{
  t->apply_pending_state();
  t->set_home_cpu(Cpu::Boot_cpu);
  t->set_cpu(Cpu::Boot_cpu);
}

}

void Kernel_thread::init_workload()
{
  // Interrupts stay off for the whole set-up, so that no timer tick preempts this thread while the
  // tasks are half built.
  Proc::Status const s = Proc::cli_save();
  Reap_list reap;
  qk_kernel_info_t const *const kip = Kip::k();

  Pager0_task *const pager0 = Task::alloc<Pager0_task>(Ram_quota::root);
  WORKLOAD_CHECK(pager0, "pager0");
  WORKLOAD_CHECK(pager0->alloc_ku_mem(Utcb_page) >= 0, "pager0->alloc_ku_mem(utcb) >= 0");
  pager0->inc_ref();

  // Done for pager0 only; the boot task gets a pager to ask instead.
  init_mapdb_mem(pager0);

  WORKLOAD_CHECK(map_obj_initially(pager0, pager0, C_task, reap),
                 "map_obj_initially(pager0, pager0, pager0, C_task, 0)");
  WORKLOAD_CHECK(map_obj_initially(Factory::root(), pager0, C_factory, reap),
                 "map_obj_initially(Factory::root(), pager0, pager0, C_factory, 0)");
  // An object's slot is First_cap plus its index. A missing object leaves its slot empty and does
  // not shift the later ones, so the slot numbers stay fixed.
  for (unsigned c = 0; c < Initial_kobjects::Max; ++c)
    if (Kobject_iface *o = Initial_kobjects::obj(c))
      WORKLOAD_CHECK(map_obj_initially(o, pager0, Initial_kobjects::First_cap + c, reap),
                     "map_obj_initially(Initial_kobjects.obj(c), pager0, pager0, "
                     "Initial_kobjects.first() + c, 0)");

  Thread_object *const pager0_thread = Thread_object::alloc<Thread_object>(Ram_quota::root);
  WORKLOAD_CHECK(pager0_thread, "pager0_thread");
  WORKLOAD_CHECK(map_obj_initially(pager0_thread, pager0, C_thread, reap),
                 "map_obj_initially(pager0_thread, pager0, pager0, C_thread, 0)");
  // Both pointers are null because no pager stands above pager0; the boot thread names C_pager at
  // this step.
  WORKLOAD_CHECK(pager0_thread->control(Thread_ptr_null, Thread_ptr_null) == 0,
                 "pager0_thread->control(Thread_ptr::Null, Thread_ptr::Null) == 0");
  WORKLOAD_CHECK(pager0_thread->bind(pager0, Utcb_addr),
                 "pager0_thread->bind(pager0, User<Utcb>::Ptr((Utcb*)Mem_layout::Utcb_addr))");
  // The image ships this entry address as 0, so the KIP must have been filled in before the
  // workload starts.
  pager0_thread->ex_regs(kip->pager0_eip, 0, 0);

  Task *const boot_task = Task::alloc<Task>(Ram_quota::root);
  WORKLOAD_CHECK(boot_task, "boot_task");
  WORKLOAD_CHECK(boot_task->alloc_ku_mem(Utcb_page) >= 0, "boot_task->alloc_ku_mem(utcb) >= 0");
  boot_task->inc_ref();

  Thread_object *const boot_thread = Thread_object::alloc<Thread_object>(Ram_quota::root);
  WORKLOAD_CHECK(boot_thread, "boot_thread");
  WORKLOAD_CHECK(map_obj_initially(boot_task, boot_task, C_task, reap),
                 "map_obj_initially(boot_task, boot_task, boot_task, C_task, 0)");
  WORKLOAD_CHECK(map_obj_initially(boot_thread, boot_task, C_thread, reap),
                 "map_obj_initially(boot_thread, boot_task, boot_task, C_thread, 0)");
  // C_pager is a slot number in the boot task's space, and the slot is still empty here. The gate
  // must be in it before the boot thread is activated.
  WORKLOAD_CHECK(boot_thread->control(C_pager, Thread_ptr_null) == 0,
                 "boot_thread->control(Thread_ptr(C_pager), Thread_ptr::Null) == 0");
  WORKLOAD_CHECK(boot_thread->bind(boot_task, Utcb_addr),
                 "boot_thread->bind(boot_task, User<Utcb>::Ptr((Utcb*)Mem_layout::Utcb_addr))");
  boot_thread->ex_regs(kip->root_eip, 0, 0);

  // This gate links the two tasks: what the boot thread sends to its pager through C_pager reaches
  // pager0_thread, marked with the label.
  Kobject_iface *const p0_b_gate
    = Ipc_gate::create(Ram_quota::root, pager0_thread, Pager_gate_label);
  WORKLOAD_CHECK(p0_b_gate, "p0_b_gate");
  WORKLOAD_CHECK(map_obj_initially(p0_b_gate, boot_task, C_pager, reap),
                 "map_obj_initially(p0_b_gate, boot_task, boot_task, C_pager, 0)");

  // Both threads get their CPU before either one is activated.
  place_on_boot_cpu(pager0_thread);
  place_on_boot_cpu(boot_thread);

  // Activated ahead of the boot thread, whose page faults it has to answer.
  pager0_thread->activate();

  // From here on capabilities are mapped out of pager0's own slots rather than entered directly,
  // so those slots must have been filled by the steps above.
  WORKLOAD_CHECK(obj_map(pager0, C_factory, 1, boot_task, C_factory, reap).error() == 0,
                 "obj_map(pager0, C_factory, 1, boot_task, C_factory, 0).error() == 0");
  for (unsigned c = 0; c < Initial_kobjects::Max; ++c)
    if (Initial_kobjects::obj(c))
      {
        // Source and destination slot are the same number, and the test on the object matches the
        // one used for pager0, so only slots filled there serve as a source.
        Mword const slot = Initial_kobjects::First_cap + c;
        WORKLOAD_CHECK(obj_map(pager0, slot, 1, boot_task, slot, reap).error() == 0,
                       "obj_map(pager0, c, 1, boot_task, c, 0).error() == 0");
      }

  // Comes last, so that the pager gate, the factory and the initial objects are in place before
  // the thread's first instruction.
  boot_thread->activate();
  Proc::sti_restore(s);
}
