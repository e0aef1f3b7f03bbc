#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "arm/cpu.h"
#include "cpu_sim.h"
#include "irq_chip.h"
#include "irq_chip_soft.h"
#include "kernel_stubs.h"
#include "mem_space.h"
#include "rcupdate.h"
#include "thread_fixture.h"
#include "vcpu_area.h"

namespace {

class Thread_test : public Thread_fixture
{
protected:
  void SetUp() override
  {
    Thread_fixture::SetUp();
    t = new_thread(&q);
    ASSERT_TRUE(t);
  }

  void TearDown() override
  {
    Ready_queue_fp &rq = Sched_context::rq.cpu(0);
    rq.dequeue(t->sched());
    if (t->bound_to_user_task())
      {
        t->state_add(Thread_dead);
        t->unbind();
      }
    delete t;
    EXPECT_EQ(q.current(), 0u);
    Thread_fixture::TearDown();
  }

  Thread_object *t = nullptr;
};

TEST_F(Thread_test, NewThreadIsDeadUnboundAndCharged)
{
  EXPECT_EQ(q.current(), Context::Size);
  EXPECT_EQ(reinterpret_cast<Address>(t) & (Context::Size - 1), 0u);
  EXPECT_EQ(t->state(), Mword(Thread_dead));
  EXPECT_EQ(t->sched()->prio(), 1u);
  EXPECT_EQ(t->sched()->quantum(), 10000u);
  EXPECT_EQ(t->pager(), Thread::Thread_ptr_null);
  EXPECT_EQ(t->exc_handler(), Thread::Thread_ptr_null);
  EXPECT_EQ(t->space(), Mem_space::kernel_space());
  EXPECT_FALSE(t->bound_to_user_task());
  EXPECT_EQ(t->ref_cnt(), 1u);
  EXPECT_EQ(t->home_cpu(), unsigned(Per_cpu_data::Invalid_cpu));
  EXPECT_EQ(t->exc_cont_ip(), Context::No_continuation);
  EXPECT_EQ(t->magic(), Thread::Magic);
  EXPECT_EQ(t->quota(), &q);
  EXPECT_EQ(t->regs()->psr, 0x10u);
  for (Mword r : t->regs()->r)
    EXPECT_EQ(r, 0u);
  // The first switch to it resumes at the first entry to user mode.
  EXPECT_EQ(*t->kernel_sp(), reinterpret_cast<Mword>(&Thread::user_invoke));

  Kobject_iface *o = static_cast<Kobject *>(t);
  EXPECT_EQ(kobject_cast<Thread>(o), t);
  EXPECT_EQ(kobject_cast<Thread_object>(o), t);
  EXPECT_EQ(kobject_cast<Task>(o), nullptr);
}

TEST_F(Thread_test, CreationFailsWithoutQuota)
{
  Test_quota small{Context::Size - 1};
  Qk::Err err = Qk::QK_EOK;
  EXPECT_EQ(Thread_object::create(&small, nullptr, qk_msgtag_t(), &utcb, &err), nullptr);
  EXPECT_EQ(err, 12);
  EXPECT_EQ(small.current(), 0u);
}

TEST_F(Thread_test, BindSetsTheUtcbAddresses)
{
  Mword const refs = caller->ref_cnt();
  Address const u = Ku_base + 0x200;
  ASSERT_TRUE(t->bind(caller, u));
  Ku_mem const *m = caller->find_ku_mem(Ku_base, 4096);
  ASSERT_TRUE(m);
  EXPECT_EQ(t->space(), caller->mem_space());
  EXPECT_EQ(t->task(), caller);
  EXPECT_EQ(t->utcb_user(), u);
  EXPECT_EQ(t->utcb_kernel(), reinterpret_cast<Address>(m->k_addr) + 0x200);
  EXPECT_EQ(t->tpidruro(), u);
  EXPECT_EQ(t->tpidrurw(), u);
  EXPECT_EQ(caller->ref_cnt(), refs + 1);
  // The lock bit of the space word is free again.
  EXPECT_EQ(*t->space_word() & 2, 0u);

  // Bound once: a second bind fails and changes nothing.
  Task *other = new_task(&q);
  ASSERT_EQ(other->alloc_ku_mem(Qk_fpage::mem(Ku_base, 12, Qk_fpage::RW)), 0);
  EXPECT_FALSE(t->bind(other, Ku_base));
  EXPECT_EQ(t->task(), caller);
  EXPECT_EQ(other->ref_cnt(), 1u);
  delete other;

  t->unbind();
  EXPECT_EQ(t->space(), Mem_space::kernel_space());
  EXPECT_EQ(caller->ref_cnt(), refs);
}

TEST_F(Thread_test, BindRefusesBadUtcbAddresses)
{
  Address const cases[] = {
    Ku_base + 4,            // not 8-byte aligned
    Ku_base + 4096 - 256,   // runs past the area
    Ku_base + 4096,         // behind it
    Ku_base - 512,          // before it
  };
  for (Address u : cases)
    {
      EXPECT_FALSE(t->bind(caller, u)) << std::hex << u;
      EXPECT_FALSE(t->bound_to_user_task());
      EXPECT_EQ(t->utcb_user(), 0u);
    }
  EXPECT_EQ(caller->ref_cnt(), 1u);
}

// A thread that never ran leaves vCPU mode with its task: nothing may reach
// the state area in kernel-user memory that the task takes with it.
TEST_F(Thread_test, UnbindEndsVcpuMode)
{
  ASSERT_TRUE(t->bind(caller, Ku_base));
  ASSERT_TRUE(enter_vcpu_mode(t, Ku_base + 0xe00));
  t->unbind();
  EXPECT_EQ(t->vcpu_state(), nullptr);
  EXPECT_FALSE(t->state() & Thread_vcpu_enabled);
  EXPECT_EQ(t->vcpu_state_kernel(), 0u);
}

TEST_F(Thread_test, ControlKeepsWhatIsNotGiven)
{
  EXPECT_EQ(t->control(5, 7), 0);
  EXPECT_EQ(t->control(Thread::Thread_ptr_null, 9), 0);
  EXPECT_EQ(t->pager(), 5u);
  EXPECT_EQ(t->exc_handler(), 9u);
  EXPECT_EQ(t->control(3, Thread::Thread_ptr_null), 0);
  EXPECT_EQ(t->pager(), 3u);
  EXPECT_EQ(t->exc_handler(), 9u);
}

TEST(Thread_state, DebuggerNames)
{
  struct Case
  {
    Mword bit;
    char const *name;
  } const cases[] = {
    {0x1, "ready"}, {0x2, "drq_rdy"}, {0x4, "send"}, {0x8, "rcv_wait"},
    {0x10, "rcv_in_progr"}, {0x20, "transfer"}, {0x40, "<0x40>"}, {0x80, "cancel"},
    {0x100, "timeout"}, {0x200, "dead"}, {0x400, "suspended"}, {0x800, "<0x800>"},
    {0x1000, "migrate"}, {0x2000, "resched"}, {0x4000, "<0x4000>"}, {0x8000, "fpu"},
    {0x10000, "alien"}, {0x20000, "dealien"}, {0x40000, "exc_progr"}, {0x80000, "<0x80000>"},
    {0x100000, "drq"}, {0x200000, "lock_wait"}, {0x400000, "vcpu"}, {0x800000, "vcpu_user"},
    {0x1000000, "vcpu_fpu_disabled"}, {0x2000000, "vcpu_ext"}, {0x80000000, "<0x80000000>"},
  };
  for (auto const &c : cases)
    {
      char buf[16];
      EXPECT_STREQ(Thread::state_name(c.bit, buf), c.name) << std::hex << c.bit;
    }
  EXPECT_EQ(Mword(Thread_ready_mask), 0x3u);
  EXPECT_EQ(Mword(Thread_ipc_mask), 0x1cu);
}

TEST_F(Thread_test, KillOfAThreadThatIsNotRunning)
{
  start(t);
  // Bits a user may leave in its PSR: big-endian, IT, Thumb, Jazelle.
  t->regs()->psr = 0x0600fe30 | 0x10;
  Mword const refs = t->ref_cnt();

  EXPECT_TRUE(t->kill());
  EXPECT_EQ(t->state() & (Thread_cancel | Thread_suspended | Thread_ready),
            Mword(Thread_cancel | Thread_suspended | Thread_ready));
  EXPECT_EQ(t->regs()->pc, 0xffff0200u);
  EXPECT_EQ(t->regs()->psr, 0xd3u);
  EXPECT_EQ(t->ref_cnt(), refs + 1);
  EXPECT_TRUE(t->sched()->queued());

  // A second kill finds it suspended and changes nothing more.
  Mword const st = t->state();
  EXPECT_TRUE(t->kill());
  EXPECT_EQ(t->state(), st);
  EXPECT_EQ(t->ref_cnt(), refs + 1);
  (void)t->dec_ref();
}

// A thread that exposes the runner of its home-CPU operations.
class Remote_probe final : public Thread_object
{
public:
  explicit Remote_probe(Ram_quota *q) : Thread_object(q) {}
  using Thread::exec_on_home_cpu;
};

// Without an online home (started or killed, but not placed), an operation
// runs where it is asked for, under that home's pending-list lock that
// every CPU takes for it: two CPUs never change the thread (its sender
// list, its state) at once.
TEST_F(Thread_test, OperationsOnAThreadWithoutHomeRunUnderItsHomesListLock)
{
  alignas(Context::Size) static unsigned char block[Context::Size];
  std::memset(block, 0, sizeof(block));
  auto *const p = new (block) Remote_probe(&q);
  ASSERT_EQ(p->home_cpu(), unsigned(Per_cpu_data::Invalid_cpu));

  struct Seen
  {
    unsigned runs = 0;
    bool locked = false;
  } seen;
  Mword const r = p->exec_on_home_cpu(
    [](Thread *t, void *a) -> Mword {
      auto *const s = static_cast<Seen *>(a);
      ++s->runs;
      s->locked = Context::Pending_rqq::rq.cpu(t->home_cpu()).is_locked();
      return 7;
    },
    &seen);
  EXPECT_EQ(r, 7u);
  EXPECT_EQ(seen.runs, 1u);
  EXPECT_TRUE(seen.locked);
  EXPECT_FALSE(Context::Pending_rqq::rq.cpu(Per_cpu_data::Invalid_cpu).is_locked());
  EXPECT_FALSE(p->sched()->queued());
  EXPECT_FALSE(idle->state() & Thread_drq_wait);
  p->~Remote_probe();
}

TEST_F(Thread_test, KillOfADeadThreadChangesNothing)
{
  Mword const pc = t->regs()->pc;
  EXPECT_TRUE(t->kill());
  EXPECT_EQ(t->state(), Mword(Thread_dead));
  EXPECT_EQ(t->regs()->pc, pc);
  EXPECT_EQ(t->regs()->psr, 0x10u);
  EXPECT_EQ(t->ref_cnt(), 1u);
  EXPECT_FALSE(t->sched()->queued());
}

TEST_F(Thread_test, FirstEntryRegisters)
{
  Trap_state *r = t->regs();
  for (Mword &w : r->r)
    w = 0xdead;
  r->psr = 0x1f0 | 0x10 | 0x200;  // IRQ, FIQ, abort masked, Thumb; E set
  t->prepare_user_entry(0x3000, 0x4711);
  EXPECT_EQ(r->r[0], 0u);  // not the root pager
  EXPECT_EQ(r->r[1], 0x4711u);
  for (unsigned i = 2; i < 13; ++i)
    EXPECT_EQ(r->r[i], 0u);
  EXPECT_EQ(r->psr, (Mword(0x1f0 | 0x10 | 0x200) & ~Mword(0x1d0)) | 0x110);
}

TEST_F(Thread_test, KillBeforeTheFirstRunKeepsTheStubStatus)
{
  start(t);
  ASSERT_TRUE(t->kill());
  t->prepare_user_entry(0x3000, 0x4711);
  EXPECT_EQ(t->regs()->pc, 0xffff0200u);
  EXPECT_EQ(t->regs()->psr, 0xd3u);
}

TEST_F(Thread_test, FirstEntryOfTheRootPagerGetsTheKip)
{
  ASSERT_EQ(pager0->alloc_ku_mem(Qk_fpage::mem(Ku_base, 12, Qk_fpage::RW)), 0);
  ASSERT_TRUE(t->bind(pager0, Ku_base));
  t->set_exc_cont(0x500, 0x10 | 0x80);
  Mword const psr = t->regs()->psr;
  t->prepare_user_entry(0x3000, 0x4711);
  EXPECT_EQ(t->regs()->r[0], 0x3000u);
  EXPECT_EQ(t->regs()->r[1], 0x4711u);
  // A pending continuation gets the fixed PSR instead of the frame.
  EXPECT_EQ(t->exc_cont_psr(), 0x110u);
  EXPECT_EQ(t->regs()->psr, psr);
}

struct Test_irq : Irq_base
{
  Test_irq() : Irq_base([](Irq_base *i, void *) { ++static_cast<Test_irq *>(i)->hits; }) {}
  void switch_mode(bool) override {}
  unsigned hits = 0;
};

TEST_F(Thread_test, DeletionIrq)
{
  // IRQs start on the software chip, a stateless object.
  new (Irq_chip_soft::sw_chip()) Irq_chip_soft();
  Test_irq a, b;
  ASSERT_TRUE(t->register_delete_irq(&a));
  EXPECT_EQ(t->del_irq(), &a);
  EXPECT_EQ(a.pin(), reinterpret_cast<Mword>(static_cast<Thread *>(t)));
  EXPECT_STREQ(a.chip()->chip_type(), "Bound");

  // A second one is refused and stays where it was.
  Irq_chip *const b_chip = b.chip();
  EXPECT_FALSE(t->register_delete_irq(&b));
  EXPECT_EQ(t->del_irq(), &a);
  EXPECT_EQ(b.chip(), b_chip);

  // Detaching it from the deletion chip clears the thread's word.
  a.chip()->unbind(&a);
  EXPECT_EQ(t->del_irq(), nullptr);
  EXPECT_EQ(a.chip(), b_chip);
  EXPECT_TRUE(t->register_delete_irq(&b));
  b.chip()->unbind(&b);
}

TEST_F(Thread_test, ReleaseOfTheLastReferenceQueuesTheObject)
{
  t->inc_ref();
  Reap_list r;
  t->release(r);
  EXPECT_TRUE(r.empty());
  t->release(r);
  EXPECT_EQ(r.front(), static_cast<Kobject *>(t));
  EXPECT_EQ(t->ref_cnt(), 1u);
}

} // namespace

// The dying thread's own clean-up, run as the thread, up to the hand-over
// to the CPU's kernel context.
class Thread_death_test : public Thread_fixture
{
protected:
  void SetUp() override
  {
    Thread_fixture::SetUp();
    // CPU 0 known by its core number, as RCU finds the calling CPU.
    new (&Cpu::cpus.cpu(0)) Cpu(0);
    Cpu_sim::run_on(0);
    Cpu::cpus.cpu(0).init(false, false);
    new (&Rcu::rcu_data.cpu(0)) Rcu_data(0);
    new (&Rcu::rcu_timeout.cpu(0)) Rcu_timeout();
    Rcu::init();
    Rcu::cpu_online(0);
    new (Irq_chip_soft::sw_chip()) Irq_chip_soft();

    t = new_thread(&q);
    ASSERT_TRUE(t);
    idle->set_space(Mem_space::kernel_space());
    t->set_home_cpu(0);
    t->set_cpu(0);
    t->set_utcb(Ku_base, reinterpret_cast<Address>(&own_utcb));
    own_utcb.free_marker = 1;
    t->ex_regs(0x1000, 0x2000, 0);
    Sched_context::rq.cpu(0).enqueue(idle->sched());
  }

  void TearDown() override
  {
    Context_fake::run_as(idle);
    Sched_context::rq.cpu(0).dequeue(idle->sched());
    Thread_fixture::TearDown();
  }

  // t, killed, runs its last steps; the kernel context runs the ticks of
  // the grace period. Answers the number of ticks.
  unsigned die()
  {
    EXPECT_TRUE(t->kill());
    unsigned ticks = 0;
    Context_fake::on_switch = [&](Context *, Context *to) {
      if (to == idle && (t->state(false) & Thread_lock_wait))
        for (; ticks < 3; ++ticks)
          (void)Rcu::do_pending_work(0);
    };
    Context_fake::run_as(t);
    EXPECT_THROW(
      {
        try
          {
            t->leave_and_kill_myself();
          }
        catch (Kernel_panic const &e)
          {
            EXPECT_NE(std::string(e.what()).find("Im dead"), std::string::npos) << e.what();
            throw;
          }
      },
      Kernel_panic);
    Context_fake::run_as(idle);
    Context_fake::on_switch = nullptr;
    return ticks;
  }

  // The kernel context drops the kill's reference, then the last one goes.
  void free_dead_thread()
  {
    EXPECT_EQ(t->ref_cnt(), 2u);
    EXPECT_FALSE(idle->drq_q().handle_requests());
    EXPECT_EQ(t->ref_cnt(), 1u);
    EXPECT_TRUE(t->put());
    delete t;
    EXPECT_EQ(q.current(), 0u);
  }

  Thread_object *t = nullptr;
  Qk::Utcb own_utcb{};
};

struct Aborted_sender : Sender
{
  void ipc_send_msg(Thread *, bool) override {}
  void ipc_receiver_aborted() override { ++aborted; }
  void modify_label(Mword const *, int) override {}
  unsigned aborted = 0;
};

TEST_F(Thread_death_test, LeaveAndKillMyself)
{
  Aborted_sender s[3];
  for (auto &x : s)
    x.sender_enqueue(t->sender_list(), 5);
  Test_irq irq;
  ASSERT_TRUE(t->register_delete_irq(&irq));
  unsigned const ticks = die();

  for (auto const &x : s)
    {
      EXPECT_EQ(x.aborted, 1u);
      EXPECT_FALSE(x.in_sender_list());
    }
  EXPECT_EQ(own_utcb.free_marker, 0u);
  EXPECT_EQ(irq.hits, 1u);
  EXPECT_EQ(t->del_irq(), nullptr);
  EXPECT_EQ(ticks, 3u);
  // Dying: suspended until the kernel context took it over.
  Mword const bits = Thread_dead | Thread_ready_mask | Thread_suspended | Thread_lock_wait;
  EXPECT_EQ(t->state(false) & bits, Mword(Thread_dead | Thread_suspended));
  EXPECT_EQ(t->home_cpu(), unsigned(Per_cpu_data::Invalid_cpu));
  EXPECT_FALSE(t->sched()->queued());

  // The kernel context gives it a fresh start, as a thread that never ran,
  // and drops the kill's reference; then the last one goes.
  EXPECT_EQ(t->ref_cnt(), 2u);
  EXPECT_FALSE(idle->drq_q().handle_requests());
  EXPECT_EQ(t->ref_cnt(), 1u);
  EXPECT_EQ(t->state(false) & bits, Mword(Thread_dead));
  EXPECT_EQ(t->regs()->pc, 0u);
  EXPECT_TRUE(t->put());
  delete t;
  EXPECT_EQ(q.current(), 0u);
}

// A thread on its CPU's pending list (a change from another CPU whose
// interrupt this CPU has not taken yet) leaves the list as it dies: no
// list holds a thread without a home, which may be freed by then.
TEST_F(Thread_death_test, ADyingThreadLeavesItsCpusPendingList)
{
  Context::Pending_rqq &p0 = Context::Pending_rqq::rq.cpu(0);
  new (&p0) Context::Pending_rqq();
  Cpu::set_online(0);
  Context::Pending_rqq::enqueue(t);
  ASSERT_EQ(p0.first(), t->pending_rq());

  (void)die();
  EXPECT_TRUE(p0.empty());
  EXPECT_FALSE(t->pending_rq()->queued());
  free_dead_thread();
}

// A thread that dies in its vCPU user task leaves it and vCPU mode, and its
// references to both tasks go.
TEST_F(Thread_death_test, LeavesVcpuModeAndDropsItsUserTask)
{
  Test_quota uq(0x100000);
  Task *const user = new_task(&uq);
  ASSERT_TRUE(t->bind(caller, Ku_base));
  ASSERT_TRUE(enter_vcpu_mode(t, Ku_base + 0xe00));
  t->set_vcpu_user_task(user);
  t->set_vcpu_user_space_word(t->vcpu_user_space_word() | 1);
  t->state_add(Thread_vcpu_user | Thread_vcpu_fpu_disabled);
  EXPECT_EQ(user->ref_cnt(), 2u);
  Mword const caller_refs = caller->ref_cnt();

  (void)die();

  EXPECT_FALSE(t->state(false) & (Thread_vcpu_enabled | Thread_vcpu_user
                                  | Thread_vcpu_fpu_disabled));
  EXPECT_EQ(t->vcpu_state_kernel(), 0u);
  EXPECT_EQ(t->vcpu_user_task(), nullptr);
  EXPECT_EQ(t->effective_space(), Mem_space::kernel_space());
  EXPECT_EQ(user->ref_cnt(), 1u);
  EXPECT_EQ(caller->ref_cnt(), caller_refs - 1);
  free_dead_thread();
  delete user;
}
