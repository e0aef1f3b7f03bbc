#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "arm/cpu.h"
#include "cpu_sim.h"
#include "factory.h"
#include "ipi_fake.h"
#include "irq.h"
#include "irq_chip_soft.h"
#include "irq_object_fakes.h"
#include "kernel_stack.h"
#include "kernel_stubs.h"
#include "ksemaphore.h"
#include "mem_space.h"
#include "per_cpu_data.h"
#include "qk/fpage.h"
#include "rcupdate.h"
#include "running_threads_fixture.h"
#include "vcpu_area.h"

namespace {

constexpr Mword Never = 0;
constexpr Mword No_wait = 0x400;
constexpr Mword Error_untouched = 0x5a;
constexpr Mword First_slot = 20;
constexpr Mword Tag_error = qk_msgtag_t::QK_TAG_ERROR;

// Destination words of an invocation.
constexpr Mword Send = 1;
constexpr Mword Recv = 2;
constexpr Mword Call = 3;

// Real threads of CPU 0 that run in turn, with IRQ objects and semaphores
// bound to them: a thread that blocks switches to the highest-priority
// ready one, which then runs the action the test gave it (once).
class Thread_irq_test : public Running_threads_fixture
{
protected:
  void SetUp() override
  {
    Running_threads_fixture::SetUp();
    Irq_object_fakes::ensure_sw_chip();
  }

  void release_objects() override
  {
    for (Irq_sender *i : irqs)
      {
        // Detached on the bound thread's own CPU.
        if (Irq_thread *b = i->bound())
          Context_fake::run_as(b->irq_context());
        Reap_list r;
        i->destroy(r);
        delete i;
        Context_fake::run_as(idle);
      }
    for (Semaphore *s : sems)
      delete s;
    for (Mword slot : given)
      {
        Reap_list r;
        (void)caller->obj_space()->unmap_caps(slot, 1, Obj_space::Unmap_own, Cap_slot::All, r);
      }
  }

  // A ready thread of prio on cpu with a UTCB of its own, named by a
  // capability of the caller's task.
  Thread_object *thread(unsigned prio, unsigned cpu = 0)
  {
    Thread_object *t = new_thread(&q);
    t->sched_context()->set_prio(prio);
    EXPECT_TRUE(t->bind(caller, Ku_base + 0x200 * threads.size()));
    t->set_home_cpu(cpu);
    t->set_cpu(cpu);
    // Started from its own CPU, as the thread itself.
    Address const sp = Fake_stack::sp;
    Context_fake::run_as(t);
    t->ex_regs(0x1000, 0x2000, 0);
    Fake_stack::sp = sp;
    t->utcb()->error = Error_untouched;
    threads.push_back(t);
    give_cap(static_cast<Kobject *>(t));
    return t;
  }

  // The capability slot of the last object given.
  Mword give_cap(Kobject_iface *o)
  {
    Mword const slot = First_slot + given.size();
    give(caller, o, slot);
    given.push_back(slot);
    return slot;
  }

  Irq_sender *irq()
  {
    Qk::Err err = Qk::QK_EOK;
    auto *i = static_cast<Irq_sender *>(
      Factory::create_fn(Qk::Proto_irq_sender)(&q, nullptr, qk_msgtag_t(), &utcb, &err));
    EXPECT_TRUE(i);
    irqs.push_back(i);
    return i;
  }

  Semaphore *semaphore()
  {
    Qk::Err err = Qk::QK_EOK;
    auto *s = static_cast<Semaphore *>(
      Factory::create_fn(Qk::Proto_semaphore)(&q, nullptr, qk_msgtag_t(), &utcb, &err));
    EXPECT_TRUE(s);
    sems.push_back(s);
    return s;
  }

  // The bind invocation naming the capability in slot.
  qk_msgtag_t bind(Irq_sender *i, Mword slot, Mword label)
  {
    return call(i, 3, qk_msgtag_t(-10, 2, 1, 0),
                { Qk::Kobject_bind, label, QK_ITEM_TYPE_MAP, Qk_fpage::obj(slot, 0, 0xf).raw });
  }

  qk_msgtag_t bind(Irq_sender *i, Thread_object *t, Mword label)
  {
    auto it = std::find(threads.begin(), threads.end(), t);
    return bind(i, given[it - threads.begin()], label);
  }

  // A send-only trigger, as a program or a chip pin would fire it.
  void trigger(Kobject_iface *o)
  {
    frame.r[0] = qk_msgtag_t(-1, 0, 0, 0).raw;
    o->invoke(Send, 3, &frame, &utcb);
  }

  // A receive of t, open (from null) or closed, from its entry frame.
  static Trap_state *receive(Thread *t, Sender *from, Mword timeout)
  {
    Trap_state *const f = t->regs();
    f->r[0] = 0x1234;
    f->r[4] = 0;
    Kernel_stack::run_on(t, [&] {
      t->do_ipc(qk_msgtag_t(), 0, nullptr, true, from, timeout, f, 3);
    });
    return f;
  }

  // An invocation of o by t with its entry frame and UTCB.
  static Trap_state *invoke_as(Thread *t, Kobject_iface *o, Mword dst, qk_msgtag_t tag,
                               std::initializer_list<Mword> words, Mword timeout)
  {
    Trap_state *const f = t->regs();
    unsigned n = 0;
    for (Mword w : words)
      t->utcb()->mr[n++] = w;
    f->r[0] = tag.raw;
    f->r[3] = timeout;
    f->r[4] = 0;
    Kernel_stack::run_on(t, [&] { o->invoke(dst, 3, f, t->utcb()); });
    return f;
  }

  // The timeout queue runs at a later tick.
  static void tick(Unsigned64 now)
  {
    Console_fakes::clock = now;
    (void)Timeout_q::timeout_q.cpu(0).do_timeouts();
  }

  std::vector<Irq_sender *> irqs;
  std::vector<Semaphore *> sems;
  std::vector<Mword> given;
};

TEST_F(Thread_irq_test, BindingNeedsARealThread)
{
  Thread_object *t = thread(10);
  Irq_sender *i = irq();
  Mword const not_a_thread = give_cap(irq());
  Mword const refs = t->ref_cnt();

  EXPECT_EQ(bind(i, not_a_thread, 1).label(), -22);
  EXPECT_EQ(i->bound(), nullptr);

  ASSERT_EQ(bind(i, t, 1).raw, 0u);
  EXPECT_EQ(i->bound(), static_cast<Irq_thread *>(t));
  EXPECT_EQ(t->ref_cnt(), refs + 1);

  // The detach gives the reference back.
  ASSERT_EQ(call(i, 3, qk_msgtag_t(-18, 1, 0, 0), { Qk::Irq_detach }).raw, 0u);
  EXPECT_EQ(i->bound(), nullptr);
  EXPECT_EQ(t->ref_cnt(), refs);
}

// A thread in vCPU mode with events enabled takes an IRQ it does not wait
// for as an upcall; with events off the IRQ waits in its sender list and
// the sticky flag tells the vCPU so.
TEST_F(Thread_irq_test, AnIrqToAVcpuIsAnUpcallOrPending)
{
  Thread_object *t = thread(10);
  Qk::Vcpu_state *const v = enter_vcpu_mode(t, Ku_base + 0xe00);
  ASSERT_TRUE(v);
  Irq_sender *i = irq();
  ASSERT_EQ(bind(i, t, 0x70).raw, 0u);
  Trap_state *const r = t->regs();
  r->psr = 0x10;
  r->pc = 0x1230;

  v->flags = 0;
  trigger(i);
  EXPECT_EQ(v->sticky, Qk::Vcpu_state::S_senders_pending);
  EXPECT_EQ(r->pc, 0x1230u);
  // Taken by a receive, it leaves the list and the flag goes.
  as(t);
  EXPECT_EQ(receive(t, nullptr, No_wait)->r[4], 0x70u);
  EXPECT_EQ(v->sticky, 0u);
  Context_fake::run_as(idle);

  v->flags = Qk::Vcpu_state::F_events;
  r->pc = 0x1230;
  r->psr = 0x10;
  trigger(i);
  EXPECT_EQ(r->pc, 0xffff0460u);
  EXPECT_EQ(r->psr, 0xd3u);
  EXPECT_EQ(t->exc_cont_ip(), 0x1230u);
  EXPECT_EQ(v->ipc[0], qk_msgtag_t().raw);
  EXPECT_EQ(v->ipc[4], 0x70u);
  EXPECT_EQ(v->sticky, 0u);
  EXPECT_EQ(t->state() & 0x1fc, 0u);
  EXPECT_FALSE(i->in_sender_list());

  t->set_exc_cont(Context::No_continuation, 0);
  t->state_del(Thread_vcpu_enabled);
  t->set_vcpu_state(0, 0);
}

TEST_F(Thread_irq_test, TriggersBeforeTheReceiveArriveAsOneMessage)
{
  struct Case
  {
    char const *what;
    bool closed;  // the unmask-and-wait invocation of the IRQ, else an open receive
  };
  for (Case c : { Case{ "open receive", false }, Case{ "unmask and wait", true } })
    {
      Thread_object *t = thread(10);
      Irq_sender *i = irq();
      ASSERT_EQ(bind(i, t, 0x55).raw, 0u);
      for (int n = 0; n < 3; ++n)
        trigger(i);
      EXPECT_TRUE(i->in_sender_list()) << c.what;
      EXPECT_EQ(i->queued(), 3u) << c.what;

      as(t);
      Trap_state *f = c.closed ? invoke_as(t, i, Call, qk_msgtag_t(-1, 1, 0, 0),
                                           { Qk::Irq_unmask }, No_wait)
                               : receive(t, nullptr, No_wait);
      EXPECT_EQ(f->r[0], 0u) << c.what;
      EXPECT_EQ(f->r[4], 0x55u) << c.what;
      EXPECT_EQ(t->utcb()->error, Error_untouched) << c.what;
      EXPECT_EQ(t->state() & 0x1fc, 0u) << c.what;
      EXPECT_FALSE(i->in_sender_list()) << c.what;
      EXPECT_TRUE(t->sender_list()->empty()) << c.what;
      EXPECT_EQ(i->queued(), 0u) << c.what;

      // Nothing is left for a second receive.
      f = receive(t, nullptr, No_wait);
      EXPECT_EQ(f->r[0], 0x1234u | Tag_error) << c.what;
      EXPECT_EQ(t->utcb()->error, Mword(Qk::Ipc_recv_timeout)) << c.what;

      // A trigger after the take is a new message.
      trigger(i);
      EXPECT_TRUE(i->in_sender_list()) << c.what;
      Context_fake::run_as(idle);
    }
}

TEST_F(Thread_irq_test, ATriggerEndsTheWaitOfAThreadThatWaitsForIt)
{
  struct Case
  {
    char const *what;
    bool closed_on_irq;   // the IRQ's own receive phase
    bool closed_on_other; // a closed receive from another thread
    bool wakes;
  };
  Case const cases[] = {
    { "open receive", false, false, true },
    { "closed receive from the IRQ", true, false, true },
    { "closed receive from another sender", false, true, false },
  };
  for (Case const &c : cases)
    {
      // The receiver has the higher priority: it runs at once when woken.
      Thread_object *t = thread(20);
      Thread_object *other = thread(10);
      Irq_sender *i = irq();
      ASSERT_EQ(bind(i, t, 0x77).raw, 0u);
      bool queued_at_trigger = false;
      acts[other] = [&] {
        trigger(i);
        queued_at_trigger = i->in_sender_list();
        if (!c.wakes)
          tick(Console_fakes::clock + 2000);
      };
      Context_fake::switches.clear();

      as(t);
      Mword const timeout = c.wakes ? Never : 0x0001;
      Trap_state *f = c.closed_on_irq
                        ? invoke_as(t, i, Recv, qk_msgtag_t(), {}, timeout)
                        : receive(t, c.closed_on_other ? static_cast<Thread *>(other) : nullptr,
                                  timeout);

      EXPECT_EQ(queued_at_trigger, !c.wakes) << c.what;
      if (c.wakes)
        {
          EXPECT_EQ(f->r[0], 0u) << c.what;
          EXPECT_EQ(f->r[4], 0x77u) << c.what;
          EXPECT_EQ(t->utcb()->error, Error_untouched) << c.what;
          EXPECT_EQ(i->queued(), 0u) << c.what;
          // The woken receiver preempted the thread that triggered.
          auto const &sw = Context_fake::switches;
          Context_fake::Switch const preempt{ other, t };
          EXPECT_NE(std::find(sw.begin(), sw.end(), preempt), sw.end()) << c.what;
        }
      else
        {
          EXPECT_EQ(t->utcb()->error, Mword(Qk::Ipc_recv_timeout)) << c.what;
          EXPECT_EQ(i->wait_queue(), t->sender_list()) << c.what;
        }
      EXPECT_EQ(t->state() & 0x1fc, 0u) << c.what;
      EXPECT_EQ(t->armed_timeout(), nullptr) << c.what;
      Context_fake::run_as(idle);
      for (Thread *x : { static_cast<Thread *>(t), static_cast<Thread *>(other) })
        {
          rq().dequeue(x->sched());
          x->state_del(Thread_ready);
        }
    }
}

TEST_F(Thread_irq_test, DestroyOfABoundIrqLeavesTheThreadsSenderList)
{
  Thread_object *t = thread(10);
  Irq_sender *i = irq();
  Mword const refs = t->ref_cnt();
  ASSERT_EQ(bind(i, t, 1).raw, 0u);
  trigger(i);
  ASSERT_TRUE(i->in_sender_list());

  Reap_list r;
  i->destroy(r);
  EXPECT_FALSE(i->in_sender_list());
  EXPECT_TRUE(t->sender_list()->empty());
  EXPECT_EQ(i->bound(), nullptr);
  EXPECT_EQ(t->ref_cnt(), refs);
}

TEST_F(Thread_irq_test, SemaphoreDownBlocksARealThreadUntilAnUpOrItsTimeout)
{
  struct Case
  {
    char const *what;
    bool up;  // else the timeout fires
    Mword timeout;
    Mword result;
    Mword error;
  };
  Case const cases[] = {
    { "up", true, Never, 0, 0 },
    { "timeout", false, 0x0001, Tag_error, Qk::Ipc_recv_timeout },
  };
  for (Case const &c : cases)
    {
      Thread_object *t = thread(10);
      Thread_object *other = thread(20);
      Semaphore *s = semaphore();
      Irq_sender *i = irq();
      ASSERT_EQ(bind(i, t, 9).raw, 0u);
      bool blocked = false, irq_queued = false;
      acts[other] = [&] {
        blocked = !(t->state() & Thread_ready) && t->wait_queue() && s->has_waiters();
        // An IRQ message does not end a semaphore wait.
        trigger(i);
        irq_queued = i->in_sender_list();
        if (c.up)
          trigger(s);
        else
          tick(Console_fakes::clock + 2000);
      };

      as(t);
      Trap_state *f = invoke_as(t, s, Call, qk_msgtag_t(Qk::Proto_semaphore, 1, 0, 0),
                                { Qk::Semaphore_down }, c.timeout);

      EXPECT_TRUE(blocked) << c.what;
      EXPECT_TRUE(irq_queued) << c.what;
      EXPECT_EQ(f->r[0], c.result) << c.what;
      EXPECT_EQ(t->utcb()->error & 0xff, c.error) << c.what;
      EXPECT_FALSE(s->has_waiters()) << c.what;
      EXPECT_EQ(t->wait_queue(), nullptr) << c.what;
      EXPECT_EQ(t->partner(), nullptr) << c.what;
      EXPECT_EQ(t->state() & 0x1fc, 0u) << c.what;
      EXPECT_EQ(s->count(), 0) << c.what;

      // The IRQ message that came meanwhile is there for the next receive.
      Trap_state *r = receive(t, nullptr, No_wait);
      EXPECT_EQ(r->r[4], 9u) << c.what;
      Context_fake::run_as(idle);
      for (Thread *x : { static_cast<Thread *>(t), static_cast<Thread *>(other) })
        {
          rq().dequeue(x->sched());
          x->state_del(Thread_ready);
        }
    }
}

// A thread homed on CPU 1 gets its IRQ messages there.
class Thread_irq_remote_test : public Thread_irq_test
{
protected:
  void SetUp() override
  {
    Thread_irq_test::SetUp();
    add_cpu1();
    Ipi_fake::reset();
  }

  void TearDown() override
  {
    Ipi_fake::reset();
    Thread_irq_test::TearDown();
  }
};

TEST_F(Thread_irq_remote_test, DeliveryGoesToTheHomeCpuAndARebindThereMovesItOn)
{
  Thread_object *t = thread(10, 1);
  Irq_sender *i = irq();
  ASSERT_EQ(bind(i, t, 0x31).raw, 0u);

  // Triggered on CPU 0: the request waits in t's queue for CPU 1.
  trigger(i);
  trigger(i);
  EXPECT_TRUE(i->delivery_drq()->queued());
  EXPECT_FALSE(i->in_sender_list());
  EXPECT_EQ(Ipi_fake::sent, (std::vector<Ipi_fake::Sent>{ { Ipi::Request, 0, 1 } }));

  // CPU 1 runs it: the IRQ queues there and the receive takes it.
  Context_fake::run_as(t);
  EXPECT_FALSE(t->drq_q().handle_requests());
  EXPECT_FALSE(i->delivery_drq()->queued());
  EXPECT_EQ(i->wait_queue(), t->sender_list());
  Trap_state *f = receive(t, nullptr, No_wait);
  EXPECT_EQ(f->r[4], 0x31u);
  EXPECT_EQ(i->queued(), 0u);

  // A delivery still on its way when CPU 1 binds the IRQ to another
  // thread goes to that one.
  Thread_object *u = thread(10, 1);
  Context_fake::run_as(idle);
  trigger(i);
  ASSERT_TRUE(i->delivery_drq()->queued());
  Context_fake::run_as(t);
  ASSERT_EQ(bind(i, u, 0x32).raw, 0u);
  EXPECT_FALSE(i->delivery_drq()->queued());
  EXPECT_TRUE(t->drq_q().empty());
  EXPECT_EQ(i->wait_queue(), u->sender_list());
  EXPECT_TRUE(t->sender_list()->empty());
  Context_fake::run_as(u);
  f = receive(u, nullptr, No_wait);
  EXPECT_EQ(f->r[4], 0x32u);
  Context_fake::run_as(idle);
}

// A thread's death, run as the thread up to the hand-over to the kernel
// context; RCU runs on CPU 0 for its grace period.
class Thread_irq_death_test : public Thread_irq_test
{
protected:
  void SetUp() override
  {
    Thread_irq_test::SetUp();
    new (&Cpu::cpus.cpu(0)) Cpu(0);
    Cpu_sim::run_on(0);
    Cpu::cpus.cpu(0).init(false, false);
    new (&Rcu::rcu_data.cpu(0)) Rcu_data(0);
    new (&Rcu::rcu_timeout.cpu(0)) Rcu_timeout();
    Rcu::init();
    Rcu::cpu_online(0);
  }

  void die(Thread_object *t)
  {
    ASSERT_TRUE(t->kill());
    unsigned ticks = 0;
    Context_fake::on_switch = [&](Context *, Context *) {
      if (t->state(false) & Thread_lock_wait)
        for (; ticks < 3; ++ticks)
          (void)Rcu::do_pending_work(0);
    };
    Context_fake::run_as(t);
    EXPECT_EQ(panic_of([&] { t->leave_and_kill_myself(); }).find("Im dead") != std::string::npos,
              true);
    Context_fake::run_as(idle);
    Context_fake::on_switch = nullptr;
    // The kernel context drops the kill's reference.
    EXPECT_FALSE(idle->drq_q().handle_requests());
  }
};

TEST_F(Thread_irq_death_test, ADyingThreadReleasesItsIrqAndFiresItsDeletionIrqOnce)
{
  Thread_object *dying = thread(10);
  Thread_object *parent = thread(10);
  Irq_sender *queued = irq();
  Irq_sender *del = irq();
  ASSERT_EQ(bind(queued, dying, 1).raw, 0u);
  ASSERT_EQ(bind(del, parent, 0xd1).raw, 0u);
  // Registered by the thread operation, through a capability.
  Mword const del_slot = give_cap(del);
  ASSERT_EQ(call(dying, 3, qk_msgtag_t(Qk::Proto_thread, 1, 1, 0),
                 { Qk::Thread_register_del_irq, QK_ITEM_TYPE_MAP,
                   Qk_fpage::obj(del_slot, 0, 0xf).raw }).raw,
            0u);
  ASSERT_EQ(dying->del_irq(), static_cast<Irq_base *>(del));
  trigger(queued);
  trigger(queued);
  ASSERT_TRUE(queued->in_sender_list());

  die(dying);

  // The IRQ left the dead thread's list, and its count with it.
  EXPECT_FALSE(queued->in_sender_list());
  EXPECT_TRUE(dying->sender_list()->empty());
  EXPECT_EQ(queued->queued(), 0u);
  EXPECT_EQ(dying->del_irq(), nullptr);

  as(parent);
  Trap_state *f = receive(parent, nullptr, No_wait);
  EXPECT_EQ(f->r[0], 0u);
  EXPECT_EQ(f->r[4], 0xd1u);
  f = receive(parent, nullptr, No_wait);
  EXPECT_EQ(parent->utcb()->error, Mword(Qk::Ipc_recv_timeout));
  Context_fake::run_as(idle);

  // Bound to someone else, the released IRQ delivers again.
  ASSERT_EQ(bind(queued, parent, 2).raw, 0u);
  trigger(queued);
  EXPECT_EQ(queued->wait_queue(), parent->sender_list());
}

} // namespace
