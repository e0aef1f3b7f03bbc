#include <gtest/gtest.h>

#include <cstring>

#include "factory.h"
#include "kernel_stubs.h"
#include "thread_fixture.h"

namespace {

constexpr Mword Ctl = Qk::Cap_right_ctl;
constexpr Mword Err_flag = qk_msgtag_t::QK_TAG_ERROR;
constexpr Mword Unchanged = ~Mword(0);

[[nodiscard]] constexpr qk_msgtag_t thread_tag(unsigned words, unsigned items = 0)
{ return qk_msgtag_t(Qk::Proto_thread, words, items, 0); }

[[nodiscard]] constexpr Mword error_raw(int e) { return qk_msgtag_t(e, 0, 0, 0).raw; }

class Thread_object_test : public Thread_fixture
{
protected:
  void SetUp() override
  {
    Thread_fixture::SetUp();
    t = new_thread(&q);
    ASSERT_TRUE(t);
    // Placed on CPU 0, where the tests run.
    t->set_home_cpu(0);
    t->set_cpu(0);
  }

  void TearDown() override
  {
    Sched_context::rq.cpu(0).dequeue(t->sched());
    if (t->bound_to_user_task())
      {
        t->state_add(Thread_dead);
        t->unbind();
      }
    delete t;
    EXPECT_EQ(q.current(), 0u);
    Thread_fixture::TearDown();
  }

  qk_msgtag_t op(Mword rights, qk_msgtag_t tag, std::initializer_list<Mword> words, Mword dst = 3)
  { return call(t, rights, tag, words, dst); }

  // Control with the six words; the typed item follows when items is 1.
  qk_msgtag_t control(Mword flags, Mword pager, Mword handler, Mword utcb_addr = 0,
                      Mword item = 0, Mword rights = Ctl)
  {
    if (item)
      return op(rights, thread_tag(6, 1),
                {Qk::Thread_control | flags, pager, handler, 0, 0, utcb_addr,
                 QK_ITEM_TYPE_MAP, item});
    return op(rights, thread_tag(6), {Qk::Thread_control | flags, pager, handler, 0, 0,
                                      utcb_addr});
  }

  qk_msgtag_t ex_regs(Mword ip, Mword sp, Mword flags = 0)
  { return op(Ctl, thread_tag(3), {Qk::Thread_ex_regs | flags, ip, sp}); }

  Thread_object *t = nullptr;
};

TEST_F(Thread_object_test, TheFactoryKnowsTheThreadKind)
{
  EXPECT_EQ(Factory::create_fn(Qk::Proto_thread), &Thread_object::create);
}

TEST_F(Thread_object_test, MalformedMessagesAndRights)
{
  struct Case
  {
    char const *what;
    Mword rights;
    qk_msgtag_t tag;
    Mword mr0;
    Mword expect;
  } const cases[] = {
    {"no words", Ctl, thread_tag(0), 0, error_raw(-1001)},
    {"no words, no rights", 0, thread_tag(0), 0, error_raw(-1001)},
    {"unknown op", Ctl, thread_tag(1), 9, error_raw(-38)},
    {"unknown op 0x11", Ctl, thread_tag(1), 0x11, error_raw(-38)},
    {"control, short", Ctl, thread_tag(5), Qk::Thread_control, error_raw(-22)},
    {"control without the control right", 1, thread_tag(6), Qk::Thread_control,
     error_raw(-1)},
    {"ex_regs, 4 words", Ctl, thread_tag(4), Qk::Thread_ex_regs, error_raw(-22)},
    {"ex_regs, 2 words", Ctl, thread_tag(2), Qk::Thread_ex_regs, error_raw(-22)},
    {"ex_regs without the control right", 1, thread_tag(3), Qk::Thread_ex_regs,
     error_raw(-1)},
    {"switch without the control right", 1, thread_tag(1), Qk::Thread_switch,
     error_raw(-1)},
    {"TPIDRURO, one word", Ctl, thread_tag(1), Qk::Thread_set_tpidruro, error_raw(-22)},
    {"TPIDRURO without the control right", 0, thread_tag(2), Qk::Thread_set_tpidruro,
     error_raw(-1)},
    {"vcpu resume outside vCPU mode", Ctl, thread_tag(1), Qk::Thread_vcpu_resume,
     error_raw(-22)},
    {"vcpu control, short", Ctl, thread_tag(1), Qk::Thread_vcpu_control, error_raw(-22)},
    {"deletion IRQ without item", Ctl, thread_tag(1), Qk::Thread_register_del_irq,
     error_raw(-22)},
  };
  for (auto const &c : cases)
    {
      Mword const st = t->state();
      Mword const pc = t->regs()->pc;
      frame.r[0] = c.tag.raw;
      utcb.mr[0] = c.mr0;
      utcb.mr[1] = 0x1234;
      utcb.mr[2] = 0x5678;
      t->invoke(3, c.rights, &frame, &utcb);
      EXPECT_EQ(frame.r[0], c.expect) << c.what;
      EXPECT_EQ(t->state(), st) << c.what;
      EXPECT_EQ(t->regs()->pc, pc) << c.what;
      EXPECT_EQ(t->pager(), Thread::Thread_ptr_null) << c.what;
      EXPECT_EQ(t->tpidruro(), 0u) << c.what;
    }
}

TEST_F(Thread_object_test, DestinationFlags)
{
  // A send-only operation runs, but its reply is dropped: r0 keeps the tag.
  utcb.mr[1] = 0xaaaa;
  qk_msgtag_t const tag = thread_tag(2);
  EXPECT_EQ(op(Ctl, tag, {Qk::Thread_set_tpidruro, 0x77}, 1).raw, tag.raw);
  EXPECT_EQ(t->tpidruro(), 0x77u);
  // A call with flags 0 likewise; a message without words still answers.
  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_set_tpidruro, 0x78}, 0).raw,
            thread_tag(2).raw);
  EXPECT_EQ(t->tpidruro(), 0x78u);
  EXPECT_EQ(op(Ctl, thread_tag(0), {}, 0).raw, error_raw(-1001));
  EXPECT_EQ(op(Ctl, thread_tag(0), {}, 1).raw, error_raw(-1001));

  // Neither send nor receive.
  for (Mword dst : {4u, 8u, 0xcu})
    {
      utcb.error = 0;
      EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_set_tpidruro, 0x79}, dst).raw, Err_flag);
      EXPECT_EQ(utcb.error, Mword(Qk::Ipc_not_existent));
      EXPECT_EQ(t->tpidruro(), 0x78u);
    }
}

TEST_F(Thread_object_test, ControlReadsAndSetsPagerAndHandler)
{
  // Flags 0: the current values, nothing changes.
  EXPECT_EQ(control(0, 0x5000, 0x6000).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(utcb.mr[1], Thread::Thread_ptr_null << 12);
  EXPECT_EQ(utcb.mr[2], Thread::Thread_ptr_null << 12);
  EXPECT_EQ(t->pager(), Thread::Thread_ptr_null);

  EXPECT_EQ(control(Qk::Control_set_pager | Qk::Control_set_handler,
                    0x5000, 0x6000).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(t->pager(), 5u);
  EXPECT_EQ(t->exc_handler(), 6u);

  // Only the handler: the pager stays; the old values come back.
  EXPECT_EQ(control(Qk::Control_set_handler, 0x9000, 0x7000).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(utcb.mr[1], 0x5000u);
  EXPECT_EQ(utcb.mr[2], 0x6000u);
  EXPECT_EQ(t->pager(), 5u);
  EXPECT_EQ(t->exc_handler(), 7u);
}

TEST_F(Thread_object_test, ControlAlienMode)
{
  t->state_add(Thread_dealien);
  EXPECT_EQ(control(Qk::Control_alien, 0, 0).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_FALSE(t->state() & Thread_alien);
  (void)op(Ctl, thread_tag(6), {Mword(Qk::Thread_control) | Qk::Control_alien, 0, 0, 0,
                          Qk::Control_alien, 0});
  EXPECT_TRUE(t->state() & Thread_alien);
  EXPECT_FALSE(t->state() & Thread_dealien);
  EXPECT_EQ(control(Qk::Control_alien, 0, 0).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_FALSE(t->state() & Thread_alien);
}

TEST_F(Thread_object_test, ControlBindsToATask)
{
  Task *target = new_task(&q);
  ASSERT_EQ(target->alloc_ku_mem(Qk_fpage::mem(Ku_base, 12, Qk_fpage::RW)), 0);
  Task *no_bind = Task::alloc<Task>(&q, Unsigned8(Task::Perm_mem | Task::Perm_obj));
  ASSERT_TRUE(no_bind);
  give(caller, target, 10);
  give(caller, target, 11, 1);  // without the control right
  give(caller, no_bind, 12);
  give(caller, t, 13);          // no task

  Mword const bind_pager = Qk::Control_bind | Qk::Control_set_pager;
  struct Case
  {
    char const *what;
    Mword item;
    Mword utcb_addr;
    Mword expect;
    Mword error;
  } const cases[] = {
    {"memory flexpage", Qk_fpage::mem(0x1000, 12, 7).raw, Ku_base, Err_flag, 8},
    {"empty slot", Qk_fpage::obj(20, 0, 0).raw, Ku_base, error_raw(-22), 0},
    {"not a task", Qk_fpage::obj(13, 0, 0).raw, Ku_base, error_raw(-22), 0},
    {"no control right", Qk_fpage::obj(11, 0, 0).raw, Ku_base, error_raw(-1), 0},
    {"task without bind permission", Qk_fpage::obj(12, 0, 0).raw, Ku_base, error_raw(-22), 0},
    {"UTCB outside kernel-user memory", Qk_fpage::obj(10, 0, 0).raw, 0x20000000,
     error_raw(-22), 0},
    {"UTCB not aligned", Qk_fpage::obj(10, 0, 0).raw, Ku_base + 4, error_raw(-22), 0},
  };
  for (auto const &c : cases)
    {
      utcb.error = 0;
      EXPECT_EQ(control(bind_pager, 0x4000, 0, c.utcb_addr, c.item).raw, c.expect) << c.what;
      EXPECT_EQ(utcb.error, c.error) << c.what;
      // Nothing of the request took effect.
      EXPECT_FALSE(t->bound_to_user_task()) << c.what;
      EXPECT_EQ(t->pager(), Thread::Thread_ptr_null) << c.what;
    }
  EXPECT_EQ(target->ref_cnt(), 1u);

  EXPECT_EQ(control(bind_pager, 0x4000, 0, Ku_base + 0x200, Qk_fpage::obj(10, 0, 0).raw).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(t->task(), target);
  EXPECT_EQ(t->utcb_user(), Ku_base + 0x200);
  EXPECT_EQ(t->pager(), 4u);
  EXPECT_EQ(target->ref_cnt(), 2u);

  // Bound already: refused.
  EXPECT_EQ(control(bind_pager, 0x8000, 0, Ku_base, Qk_fpage::obj(10, 0, 0).raw).raw,
            error_raw(-22));
  EXPECT_EQ(t->pager(), 4u);

  t->state_add(Thread_dead);
  t->unbind();
  Reap_list r;
  (void)caller->obj_space()->unmap_caps(10, 4, Obj_space::Unmap_own, 3, r);
  r.process();
  delete no_bind;
  delete target;
}

TEST_F(Thread_object_test, ExRegsRevivesADeadThread)
{
  t->regs()->pc = 0x100;
  t->regs()->usp = 0x200;
  EXPECT_EQ(ex_regs(0x1000, 0x2000).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(utcb.mr[0], 0u);
  EXPECT_EQ(utcb.mr[1], 0x100u);
  EXPECT_EQ(utcb.mr[2], 0x200u);
  EXPECT_EQ(t->regs()->pc, 0x1000u);
  EXPECT_EQ(t->regs()->usp, 0x2000u);
  EXPECT_EQ(t->state() & (Thread_dead | Thread_ready), Mword(Thread_ready));
  EXPECT_TRUE(t->sched()->queued());

  // -1 and no flags: the values come back, nothing changes.
  Mword const st = t->state();
  EXPECT_EQ(ex_regs(Unchanged, Unchanged).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(utcb.mr[1], 0x1000u);
  EXPECT_EQ(utcb.mr[2], 0x2000u);
  EXPECT_EQ(t->regs()->pc, 0x1000u);
  EXPECT_EQ(t->regs()->usp, 0x2000u);
  EXPECT_EQ(t->state(), st);
}

TEST_F(Thread_object_test, ExRegsCancel)
{
  // A dead thread is only revived.
  EXPECT_EQ(ex_regs(Unchanged, Unchanged, Qk::Ex_regs_cancel).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(t->state() & (Thread_dead | Thread_ready | Thread_cancel), Mword(Thread_ready));

  // A blocked one is made ready with its IPC cancelled.
  t->state_change(~Mword(Thread_ready), Thread_rcv_wait);
  EXPECT_EQ(ex_regs(Unchanged, Unchanged, Qk::Ex_regs_cancel).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(t->state() & (Thread_ready | Thread_cancel), Mword(Thread_ready | Thread_cancel));
}

TEST_F(Thread_object_test, ExRegsTriggersAnException)
{
  t->state_change(0, Thread_ready);
  t->regs()->pc = 0x100;
  // Bits a user may set: big-endian, IT, Jazelle, Thumb.
  Mword const user_psr = 0x10 | 0x200 | 0x0600fc00 | 0x01000000 | 0x20;
  t->regs()->psr = user_psr;

  EXPECT_EQ(ex_regs(Unchanged, Unchanged, Qk::Ex_regs_trigger_exception).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(t->regs()->pc, 0xffff01b0u);
  EXPECT_EQ(t->regs()->psr, 0xd3u);
  EXPECT_EQ(t->exc_cont_ip(), 0x100u);
  EXPECT_EQ(t->exc_cont_psr(), user_psr);

  // A second trigger with an ip only replaces the pending exception ip.
  EXPECT_EQ(ex_regs(0x300, Unchanged, Qk::Ex_regs_trigger_exception).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(utcb.mr[1], 0x100u);
  EXPECT_EQ(t->exc_cont_ip(), 0x300u);
  EXPECT_EQ(t->exc_cont_psr(), user_psr);
  EXPECT_EQ(t->regs()->pc, 0xffff01b0u);
  EXPECT_EQ(t->regs()->psr, 0xd3u);
}

TEST_F(Thread_object_test, ExRegsLeavesAThreadInExceptionAlone)
{
  t->state_change(0, Thread_ready | Thread_in_exception);
  t->regs()->pc = 0x100;
  t->regs()->usp = 0x200;
  EXPECT_EQ(ex_regs(0x1000, 0x2000, Qk::Ex_regs_trigger_exception).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(utcb.mr[1], 0x100u);
  EXPECT_EQ(t->regs()->pc, 0x100u);
  EXPECT_EQ(t->regs()->usp, 0x200u);
  EXPECT_EQ(t->exc_cont_ip(), Context::No_continuation);
}

TEST_F(Thread_object_test, ExRegsOnItselfSyncsTheBankedRegisters)
{
  t->state_change(0, Thread_ready);
  Context_fake::run_as(t);
  EXPECT_EQ(ex_regs(0x1000, 0x2000).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  Context_fake::run_as(idle);
  EXPECT_EQ(Thread_board_fake::banked_saves, 1u);
  EXPECT_EQ(Thread_board_fake::banked_loads, 1u);
}

TEST_F(Thread_object_test, StatsAreOpenToEveryHolder)
{
  t->add_consumed_time(0x123456789ull);
  EXPECT_EQ(op(0, thread_tag(1), {Qk::Thread_stats}).raw, qk_msgtag_t(0, 2, 0, 0).raw);
  EXPECT_EQ(utcb.mr[0], 0x23456789u);
  EXPECT_EQ(utcb.mr[1], 0x1u);
}

TEST_F(Thread_object_test, SwitchToAReadyThread)
{
  t->state_change(0, Thread_ready);
  EXPECT_EQ(op(Ctl, thread_tag(1), {Qk::Thread_switch}).raw, qk_msgtag_t(0, 2, 0, 0).raw);
  ASSERT_EQ(Context_fake::switches.size(), 1u);
  EXPECT_EQ(Context_fake::switches[0], (Context_fake::Switch{idle, t}));
  EXPECT_EQ(utcb.mr[0], 0u);
  EXPECT_EQ(utcb.mr[1], 0u);

  // On another CPU: nothing happens.
  t->set_home_cpu(1);
  EXPECT_EQ(op(Ctl, thread_tag(1), {Qk::Thread_switch}).raw, qk_msgtag_t(0, 0, 0, 0).raw);
  EXPECT_EQ(Context_fake::switches.size(), 1u);
  t->set_home_cpu(0);
}

TEST_F(Thread_object_test, SetTpidruroOfItselfLoadsTheRegister)
{
  Context_fake::run_as(t);
  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_set_tpidruro, 0xabc}).raw,
            qk_msgtag_t(0, 0, 0, 0).raw);
  Context_fake::run_as(idle);
  EXPECT_EQ(t->tpidruro(), 0xabcu);
  EXPECT_EQ(Thread_board_fake::tpidruro, 0xabcu);
}

TEST_F(Thread_object_test, VcpuControl)
{
  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_vcpu_control | 0x10000, Ku_base}).raw,
            error_raw(-38));
  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_vcpu_control, 0}).raw, error_raw(-22));
  // Unbound: the area cannot lie in the task's kernel-user memory.
  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_vcpu_control, Ku_base}).raw,
            error_raw(-22));

  ASSERT_TRUE(t->bind(caller, Ku_base));
  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_vcpu_control, Ku_base + 4096 - 0x80}).raw,
            error_raw(-22));
  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_vcpu_control, Ku_base + 0x404}).raw,
            error_raw(-22)) << "not a multiple of 8";
  EXPECT_FALSE(t->state() & Thread_vcpu_enabled);

  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_vcpu_control, Ku_base + 0x400}).raw,
            qk_msgtag_t(0, 0, 0, 0).raw);
  EXPECT_TRUE(t->state() & Thread_vcpu_enabled);
  EXPECT_EQ(t->vcpu_state_user(), Ku_base + 0x400);
  auto const *area = reinterpret_cast<Mword const *>(t->vcpu_state_kernel());
  EXPECT_EQ(area[0], 0x35u);
  EXPECT_EQ(area[0xc4 / 4], Ku_base);  // the TPIDRURO that bind set

  // In vCPU mode a new TPIDRURO goes to the area as well.
  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_set_tpidruro, 0x55}).raw,
            qk_msgtag_t(0, 0, 0, 0).raw);
  EXPECT_EQ(area[0xc4 / 4], 0x55u);
}

struct Test_sender : Sender
{
  void ipc_send_msg(Thread *, bool) override {}
  void ipc_receiver_aborted() override {}
  void modify_label(Mword const *rules, int n) override { label = modified_label(label, rules, n); }
  Mword label = 0;
};

TEST_F(Thread_object_test, ModifySenders)
{
  Test_sender s[60];
  for (unsigned i = 0; i < 60; ++i)
    {
      s[i].label = i;
      s[i].sender_enqueue(t->sender_list(), 10);
    }

  // Four words: no group, nothing touched.
  EXPECT_EQ(op(Ctl, thread_tag(4), {Qk::Thread_modify_senders, ~0u, 0, 0}).raw,
            qk_msgtag_t(0, 0, 0, 0).raw);
  EXPECT_EQ(s[0].label, 0u);

  // One group: every label with bit 0 set gets bit 8 and loses bit 0.
  EXPECT_EQ(op(Ctl, thread_tag(5), {Qk::Thread_modify_senders, 1, 1, 1, 0x100}).raw,
            qk_msgtag_t(0, 0, 0, 0).raw);
  for (unsigned i = 0; i < 60; ++i)
    EXPECT_EQ(s[i].label, (i & 1) ? (i & ~1u) | 0x100 : i) << i;
  // The walk opened an interrupt window after 50 senders.
  EXPECT_EQ(Context_fake::windows, 1u);
  EXPECT_EQ(t->sender_list()->cursor(), nullptr);

  // While a walk is in progress, another one is refused.
  t->sender_list()->set_cursor(t->sender_list()->first());
  EXPECT_EQ(op(Ctl, thread_tag(5), {Qk::Thread_modify_senders, 0, 0, 0, 0x200}).raw,
            error_raw(-16));
  t->sender_list()->set_cursor(nullptr);
  EXPECT_EQ(s[0].label, 0u);

  for (auto &x : s)
    x.sender_dequeue(t->sender_list());
}

TEST_F(Thread_object_test, DeletionIrqItemChecks)
{
  give(caller, caller, 10);
  EXPECT_EQ(op(Ctl, thread_tag(1, 1), {Qk::Thread_register_del_irq, 0,
                                        Qk_fpage::obj(10, 0, 0).raw}).raw,
            Err_flag);
  EXPECT_EQ(utcb.error, Mword(Qk::Ipc_send_overflow));
  EXPECT_EQ(op(Ctl, thread_tag(1, 1), {Qk::Thread_register_del_irq, QK_ITEM_TYPE_MAP,
                                        Qk_fpage::mem(0, 12, 7).raw}).raw,
            Err_flag);
  // A capability that names no IRQ.
  EXPECT_EQ(op(Ctl, thread_tag(1, 1), {Qk::Thread_register_del_irq, QK_ITEM_TYPE_MAP,
                                        Qk_fpage::obj(10, 0, 0).raw}).raw,
            error_raw(-22));
  EXPECT_EQ(t->del_irq(), nullptr);
  Reap_list r;
  (void)caller->obj_space()->unmap_caps(10, 1, Obj_space::Unmap_own, 3, r);
  r.process();
}

TEST_F(Thread_object_test, DestroyKillsALivingThreadAndUnbindsADeadOne)
{
  start(t);
  Mword const refs = t->ref_cnt();
  Reap_list r;
  t->destroy(r);
  EXPECT_TRUE(t->state() & Thread_suspended);
  EXPECT_EQ(t->regs()->pc, 0xffff0200u);
  EXPECT_EQ(t->ref_cnt(), refs + 1);
  (void)t->dec_ref();

  Thread_object *d = new_thread(&q);
  ASSERT_TRUE(d->bind(caller, Ku_base + 0x200));
  Mword const task_refs = caller->ref_cnt();
  d->destroy(r);
  EXPECT_FALSE(d->bound_to_user_task());
  EXPECT_EQ(caller->ref_cnt(), task_refs - 1);
  EXPECT_EQ(q.current(), 2 * Context::Size);
  EXPECT_TRUE(d->put());
  delete d;
  EXPECT_EQ(q.current(), Context::Size);
}

TEST_F(Thread_object_test, DestroyChecksTheMagic)
{
  Thread_object *d = new_thread(&q);
  // Overwrite the magic word as a stray write would.
  Mword const m = Thread::Magic;
  Mword *p = reinterpret_cast<Mword *>(d);
  unsigned i = 0;
  while (p[i] != m)
    ++i;
  p[i] = 0;
  Reap_list r;
  EXPECT_THROW(d->destroy(r), Kernel_panic);
  p[i] = m;
  delete d;
}

} // namespace
