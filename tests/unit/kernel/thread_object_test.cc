/*
 * Drives a thread kernel object mainly through its invoke interface: a tag, UTCB words and at
 * times a typed item go in, and the reply is checked together with the thread's registers, state
 * bits and reference counts. The base fixture owns one thread on CPU 0 and has helpers that build
 * the messages. The derived fixture binds that thread, puts it into vCPU mode and runs as it,
 * since a resume is accepted from the thread itself only. References and quota taken by a test
 * have to be given back, because the teardown expects the quota at zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "factory.h"
#include "kernel_stubs.h"
#include "thread_fixture.h"
#include "vcpu_area.h"

namespace {

constexpr Mword Ctl = Qk::Cap_right_ctl;
// A failed IPC answers with this bit and a code in the UTCB, while an operation that refuses its
// arguments answers with a negative label, as error_raw builds it.
constexpr Mword Err_flag = qk_msgtag_t::QK_TAG_ERROR;
// As ip or sp of an ex_regs message, all ones keep the current value.
constexpr Mword Unchanged = ~Mword(0);

// The word count includes the opcode in word 0 but not the typed items, each of which takes two
// more UTCB words behind them.
[[nodiscard]] constexpr qk_msgtag_t thread_tag(unsigned words, unsigned items = 0)
{ return qk_msgtag_t(Qk::Proto_thread, words, items, 0); }

// Comparing the whole raw tag also shows that a refusal announces no reply words.
[[nodiscard]] constexpr Mword error_raw(int e) { return qk_msgtag_t(e, 0, 0, 0).raw; }

class Thread_object_test : public Thread_fixture
{
protected:
  void SetUp() override
  {
    Thread_fixture::SetUp();
    // The new thread is unbound and dead until a test binds, starts or revives it; several tests
    // build on that.
    t = new_thread(&q);
    ASSERT_TRUE(t);
    // Placed on CPU 0, where the tests run.
    t->set_home_cpu(0);
    t->set_cpu(0);
  }

  void TearDown() override
  {
    // A test may have made t ready, and the run queue must not keep a link to it after the delete.
    Sched_context::rq.cpu(0).dequeue(t->sched());
    if (t->bound_to_user_task())
      {
        // Marked dead first, whatever state the test left it in; the unbind gives back the task
        // reference that the bind took.
        t->state_add(Thread_dead);
        t->unbind();
      }
    delete t;
    // Holds only if every further object a test charged to q is deleted by now.
    EXPECT_EQ(q.current(), 0u);
    Thread_fixture::TearDown();
  }

  // The default destination 3 is send plus receive, so the reply lands in r0 and the UTCB.
  qk_msgtag_t op(Mword rights, qk_msgtag_t tag, std::initializer_list<Mword> words, Mword dst = 3)
  { return call(t, rights, tag, words, dst); }

  // Control with the six words; the typed item follows when items is 1.
  qk_msgtag_t control(Mword flags, Mword pager, Mword handler, Mword utcb_addr = 0,
                      Mword item = 0, Mword rights = Ctl)
  {
    // Item 0 stands for no item. With one, the tag still counts six words, and the item fills
    // words 6 and 7.
    if (item)
      return op(rights, thread_tag(6, 1),
                {Qk::Thread_control | flags, pager, handler, 0, 0, utcb_addr,
                 QK_ITEM_TYPE_MAP, item});
    // Word 4 is fixed at 0, so Control_alien through this helper can only switch alien mode off.
    return op(rights, thread_tag(6), {Qk::Thread_control | flags, pager, handler, 0, 0,
                                      utcb_addr});
  }

  // The flags share word 0 with the opcode, so the message has three words in every case; two or
  // four are refused.
  qk_msgtag_t ex_regs(Mword ip, Mword sp, Mword flags = 0)
  { return op(Ctl, thread_tag(3), {Qk::Thread_ex_regs | flags, ip, sp}); }

  Thread_object *t = nullptr;
};

TEST_F(Thread_object_test, TheFactoryKnowsTheThreadKind)
{
  EXPECT_EQ(Factory::create_fn(Qk::Proto_thread), &Thread_object::create);
}

// Each refusal must come before any effect, so state, pc, pager and TPIDRURO are compared after
// every row. An empty message gives -1001 even without rights, so it is recognised before the
// rights are looked at. The rows that expect -1 have a valid length, which leaves the missing
// right as the only cause.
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
      // Words 1 and 2 are filled even where the tag announces fewer, so that a handler that used
      // them regardless would show up in the pc or TPIDRURO.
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
      // These values have neither the send bit 1 nor the receive bit 2, yet differ from 0, which
      // still runs the operation. The error word is cleared first so that a code from an earlier
      // round cannot satisfy the check.
      utcb.error = 0;
      EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_set_tpidruro, 0x79}, dst).raw, Err_flag);
      EXPECT_EQ(utcb.error, Mword(Qk::Ipc_not_existent));
      EXPECT_EQ(t->tpidruro(), 0x78u);
    }
}

// The reply returns pager and handler as they were before the call, so one operation serves to
// read and to exchange. A word counts only if its flag is set: the 0x9000 in the last call is
// ignored.
TEST_F(Thread_object_test, ControlReadsAndSetsPagerAndHandler)
{
  // Flags 0: the current values, nothing changes.
  EXPECT_EQ(control(0, 0x5000, 0x6000).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  // Capability indices travel shifted left by 12 and are stored without the shift: the 0x5000 sent
  // below is stored as 5 and comes back as 0x5000.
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

// Control_alien in word 0 says that the mode is to be set, and the same bit in word 4 gives its
// new value.
TEST_F(Thread_object_test, ControlAlienMode)
{
  // Set by hand so that the later check, which wants this bit gone once alien mode is on, does not
  // pass trivially.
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
  // One page at Ku_base, so Ku_base + 0x200 is a valid UTCB address in the target and 0x20000000
  // is not.
  ASSERT_EQ(target->alloc_ku_mem(Qk_fpage::mem(Ku_base, 12, Qk_fpage::RW)), 0);
  Task *no_bind = Task::alloc<Task>(&q, Unsigned8(Task::Perm_mem | Task::Perm_obj));
  ASSERT_TRUE(no_bind);
  give(caller, target, 10);
  give(caller, target, 11, 1);  // without the control right
  give(caller, no_bind, 12);
  give(caller, t, 13);          // no task

  // Each request also asks for a new pager, so the pager shows whether a refused bind left half of
  // the request behind.
  Mword const bind_pager = Qk::Control_bind | Qk::Control_set_pager;
  // A flexpage of the wrong kind fails as an IPC, with the error bit and a UTCB code. An object
  // flexpage that leads to nothing usable fails as the operation, with -22 or -1 in the label.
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
  // The refused requests kept no reference; only the one from the creation is left.
  EXPECT_EQ(target->ref_cnt(), 1u);

  EXPECT_EQ(control(bind_pager, 0x4000, 0, Ku_base + 0x200, Qk_fpage::obj(10, 0, 0).raw).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(t->task(), target);
  EXPECT_EQ(t->utcb_user(), Ku_base + 0x200);
  EXPECT_EQ(t->pager(), 4u);
  // The bind holds the task for as long as the thread belongs to it.
  EXPECT_EQ(target->ref_cnt(), 2u);

  // Bound already: refused.
  EXPECT_EQ(control(bind_pager, 0x8000, 0, Ku_base, Qk_fpage::obj(10, 0, 0).raw).raw,
            error_raw(-22));
  EXPECT_EQ(t->pager(), 4u);

  // The unbind cannot wait for the teardown, because the target is deleted at the end of this
  // test. Before that, slots 10 to 13 are emptied too, or the caller's object space would still
  // name freed tasks.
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
  // Marker values that the reply must return while the frame takes the new ones.
  t->regs()->pc = 0x100;
  t->regs()->usp = 0x200;
  EXPECT_EQ(ex_regs(0x1000, 0x2000).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(utcb.mr[0], 0u);
  EXPECT_EQ(utcb.mr[1], 0x100u);
  EXPECT_EQ(utcb.mr[2], 0x200u);
  EXPECT_EQ(t->regs()->pc, 0x1000u);
  EXPECT_EQ(t->regs()->usp, 0x2000u);
  EXPECT_EQ(t->state() & (Thread_dead | Thread_ready), Mword(Thread_ready));
  // Reviving includes the enqueue, so the thread can be scheduled without a further call.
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
  // Thread_cancel is in the mask to show that it stays clear, as a revived thread has no IPC to
  // cancel.
  EXPECT_EQ(t->state() & (Thread_dead | Thread_ready | Thread_cancel), Mword(Thread_ready));

  // A blocked one is made ready with its IPC cancelled.
  t->state_change(~Mword(Thread_ready), Thread_rcv_wait);
  EXPECT_EQ(ex_regs(Unchanged, Unchanged, Qk::Ex_regs_cancel).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(t->state() & (Thread_ready | Thread_cancel), Mword(Thread_ready | Thread_cancel));
}

TEST_F(Thread_object_test, ExRegsTriggersAnException)
{
  // The mask 0 drops every state bit, Thread_dead among them, so the thread counts as alive
  // without having been started.
  t->state_change(0, Thread_ready);
  t->regs()->pc = 0x100;
  // Bits a user may set: big-endian, IT, Jazelle, Thumb.
  Mword const user_psr = 0x10 | 0x200 | 0x0600fc00 | 0x01000000 | 0x20;
  // The value is 0x0700fe30. It has to reach the continuation whole, or the thread would return in
  // the wrong instruction set or byte order.
  t->regs()->psr = user_psr;

  EXPECT_EQ(ex_regs(Unchanged, Unchanged, Qk::Ex_regs_trigger_exception).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  // The frame now leads to a kernel stub in supervisor mode with IRQ and FIQ masked (0xd3), and
  // the user pc and psr are parked in the exception continuation.
  EXPECT_EQ(t->regs()->pc, 0xffff01b0u);
  EXPECT_EQ(t->regs()->psr, 0xd3u);
  EXPECT_EQ(t->exc_cont_ip(), 0x100u);
  EXPECT_EQ(t->exc_cont_psr(), user_psr);

  // A second trigger with an ip only replaces the pending exception ip.
  EXPECT_EQ(ex_regs(0x300, Unchanged, Qk::Ex_regs_trigger_exception).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  // While the exception is pending, the reported ip is the parked 0x100 and not the stub address
  // in the frame.
  EXPECT_EQ(utcb.mr[1], 0x100u);
  EXPECT_EQ(t->exc_cont_ip(), 0x300u);
  EXPECT_EQ(t->exc_cont_psr(), user_psr);
  EXPECT_EQ(t->regs()->pc, 0xffff01b0u);
  EXPECT_EQ(t->regs()->psr, 0xd3u);
}

TEST_F(Thread_object_test, ExRegsLeavesAThreadInExceptionAlone)
{
  // With Thread_in_exception set, the call still answers with the current values but neither
  // writes the registers nor triggers another exception.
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

// Between the kill and its end the frame leads to the kill stub in a
// privileged mode: no exchange may point that mode at user code.
TEST_F(Thread_object_test, ExRegsLeavesADyingThreadsFrameAlone)
{
  start(t);
  // The kill points the frame at 0xffff0200 and takes a reference. The thread never runs to its
  // end here, so the test drops that reference itself.
  ASSERT_TRUE(t->kill());
  for (Mword flags : {Mword(0), Mword(Qk::Ex_regs_trigger_exception), Mword(Qk::Ex_regs_cancel)})
    {
      SCOPED_TRACE(flags);
      EXPECT_EQ(ex_regs(0x3000, 0x4000, flags).raw, qk_msgtag_t(0, 3, 0, 0).raw);
      // The reply shows the kill stub's address, since nothing is parked in the continuation in
      // this state.
      EXPECT_EQ(utcb.mr[1], 0xffff0200u);
      EXPECT_EQ(utcb.mr[2], 0x2000u);
      EXPECT_EQ(t->regs()->pc, 0xffff0200u);
      EXPECT_EQ(t->regs()->psr, 0xd3u);
      EXPECT_EQ(t->regs()->usp, 0x2000u);
      EXPECT_EQ(t->exc_cont_ip(), Context::No_continuation);
      EXPECT_TRUE(t->state() & Thread_suspended);
    }
  // The kill's reference.
  (void)t->dec_ref();
}

TEST_F(Thread_object_test, ExRegsOnItselfSyncsTheBankedRegisters)
{
  t->state_change(0, Thread_ready);
  // Caller and target are now the same thread, whose user stack pointer is in the CPU's banked
  // registers and not in the frame. They are saved before the exchange and loaded after it, once
  // each.
  Context_fake::run_as(t);
  EXPECT_EQ(ex_regs(0x1000, 0x2000).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  // The teardown deletes t, so it must not remain the current context.
  Context_fake::run_as(idle);
  EXPECT_EQ(Thread_board_fake::banked_saves, 1u);
  EXPECT_EQ(Thread_board_fake::banked_loads, 1u);
}

TEST_F(Thread_object_test, StatsAreOpenToEveryHolder)
{
  t->add_consumed_time(0x123456789ull);
  EXPECT_EQ(op(0, thread_tag(1), {Qk::Thread_stats}).raw, qk_msgtag_t(0, 2, 0, 0).raw);
  // The 64-bit time comes back low word first: 0x123456789 splits into 0x23456789 and 0x1.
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
  // The label is 0 as after a real switch; only the missing two reply words tell that no switch
  // took place.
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
  // No context switch follows that would load the register for the running thread, so the stored
  // value alone would not reach it.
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
  // Only 0x80 bytes are left in the page from here, while the area reaches at least to offset
  // 0xc4.
  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_vcpu_control, Ku_base + 4096 - 0x80}).raw,
            error_raw(-22));
  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_vcpu_control, Ku_base + 0x404}).raw,
            error_raw(-22)) << "not a multiple of 8";
  EXPECT_FALSE(t->state() & Thread_vcpu_enabled);

  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_vcpu_control, Ku_base + 0x400}).raw,
            qk_msgtag_t(0, 0, 0, 0).raw);
  EXPECT_TRUE(t->state() & Thread_vcpu_enabled);
  EXPECT_EQ(t->vcpu_state_user(), Ku_base + 0x400);
  // Read through the kernel address as an array of words, so byte offset 0xc4 is word 49.
  auto const *area = reinterpret_cast<Mword const *>(t->vcpu_state_kernel());
  EXPECT_EQ(area[0], 0x35u);
  EXPECT_EQ(area[0xc4 / 4], Ku_base);  // the TPIDRURO that bind set

  // In vCPU mode a new TPIDRURO goes to the area as well.
  EXPECT_EQ(op(Ctl, thread_tag(2), {Qk::Thread_set_tpidruro, 0x55}).raw,
            qk_msgtag_t(0, 0, 0, 0).raw);
  EXPECT_EQ(area[0xc4 / 4], 0x55u);
}

// ---- vCPU resume ----

class Thread_object_vcpu_test : public Thread_object_test
{
protected:
  // A multiple of 8 with 0x200 bytes left in the page, and clear of the UTCB at its start.
  static constexpr Address Area = Ku_base + 0xe00;
  static constexpr Mword User_slot = 0x21;
  static constexpr Mword Weak_slot = 0x22;   // the same task without the control right
  static constexpr Mword Other_slot = 0x23;  // a thread
  static constexpr Mword Own_slot = 0x24;    // the thread's own task

  void SetUp() override
  {
    Thread_object_test::SetUp();
    // The bind comes first, as the vCPU area has to lie in the kernel-user memory of the thread's
    // own task.
    ASSERT_TRUE(t->bind(caller, Ku_base));
    v = enter_vcpu_mode(t, Area);
    ASSERT_TRUE(v);
    user = new_task(&q);
    give(caller, user, User_slot);
    give(caller, user, Weak_slot, 1);
    give(caller, t, Other_slot);
    give(caller, caller, Own_slot);
    v->entry_ip = 0x6000;
    v->entry_sp = 0x7000;
    // Two different values, so that TPIDRURO tells which of the two contexts was loaded last.
    v->own_tpidruro = 0x0c0c;
    v->user_tpidruro = 0x0d0d;
    // Every register gets its own value, r12 for example 0x10c, so that a shifted copy would be
    // noticed.
    for (unsigned i = 0; i < 13; ++i)
      v->saved.r[i] = 0x100 + i;
    v->saved.pfa = 0x51;
    v->saved.error = 0x52;
    v->saved.usp = 0x9000;
    v->saved.ulr = 0x9004;
    v->saved.klr = 0x9008;
    v->saved.pc = 0x4444;
    // The resume has to turn the low bits 0x1f3 into 0x130: IRQ and FIQ masks cleared, mode 0x13
    // replaced by user mode 0x10, T and bit 8 kept.
    v->saved.psr = 0x600001f3;  // flags, T, masks and a privileged mode
    Context_fake::run_as(t);
  }

  void TearDown() override
  {
    Context_fake::run_as(idle);
    t->state_del(Thread_vcpu_user | Thread_vcpu_enabled | Thread_vcpu_fpu_disabled);
    t->set_vcpu_state(0, 0);
    // Drops the thread's reference to the user task, without which the count below could not be 1.
    t->set_vcpu_user_task(nullptr);
    Reap_list r;
    for (Mword slot : {User_slot, Weak_slot, Other_slot, Own_slot})
      (void)caller->obj_space()->unmap_caps(slot, 1, Obj_space::Unmap_own, Cap_slot::All, r);
    EXPECT_EQ(user->ref_cnt(), 1u);
    delete user;
    Thread_object_test::TearDown();
  }

  // The answer of a failed resume; none when the thread left for user mode.
  std::optional<Mword> resume()
  {
    // A resume that succeeds does not come back through invoke: the board fake throws where the
    // thread would leave for user mode. An empty result therefore means success, and a value is
    // the raw error tag.
    try
      {
        return op(Ctl, thread_tag(1), {Qk::Thread_vcpu_resume}).raw;
      }
    catch (Thread_board_fake::Left_to_user const &l)
      {
        EXPECT_EQ(l.thread, t);
        return std::nullopt;
      }
  }

  Qk::Vcpu_state *v = nullptr;
  Task *user = nullptr;
};

// The first refusal is due to the caller being another thread, the second to the vCPU mode being
// off.
TEST_F(Thread_object_vcpu_test, OnlyTheThreadItselfInVcpuMode)
{
  Context_fake::run_as(idle);
  EXPECT_EQ(resume(), error_raw(-22));
  Context_fake::run_as(t);
  t->state_del(Thread_vcpu_enabled);
  EXPECT_EQ(resume(), error_raw(-22));
  t->state_add(Thread_vcpu_enabled);
}

TEST_F(Thread_object_vcpu_test, TheUserTaskSelector)
{
  // The rows run in order and build on each other. A selector with zero low bits is looked up and
  // then marked with bit 0, so 0x21000 becomes 0x21001. A slot with low bits set keeps the task
  // already held, even if it names another slot, and 8, with no slot, drops it. A lookup that
  // finds no task also drops the old one and marks the selector; a missing right leaves it
  // unmarked.
  struct Case
  {
    char const *what;
    Mword sel;
    std::optional<Mword> answer;  // with the user-mode bit in the saved flags
    Task *user_task;              // afterwards
    Mword sel_after;
  } const cases[] = {
    {"a task without the control right", Weak_slot << 12, error_raw(-1), nullptr, Weak_slot << 12},
    {"a task", User_slot << 12, std::nullopt, user, (User_slot << 12) | 1},
    {"kept by a later resume", (User_slot << 12) | 1, std::nullopt, user, (User_slot << 12) | 1},
    {"kept past another flag value", Weak_slot << 12 | 2, std::nullopt, user, Weak_slot << 12 | 2},
    {"dropped", 8, error_raw(-2), nullptr, 8},
    {"a thread is no task", Other_slot << 12, error_raw(-2), nullptr, (Other_slot << 12) | 1},
    {"taken again", User_slot << 12, std::nullopt, user, (User_slot << 12) | 1},
    {"an empty slot", 0x30 << 12, error_raw(-2), nullptr, (0x30 << 12) | 1},
    {"taken once more", User_slot << 12, std::nullopt, user, (User_slot << 12) | 1},
    {"dying", (User_slot << 12) | 1, error_raw(-2), user, (User_slot << 12) | 1},
  };
  for (Case const &c : cases)
    {
      // Takes the thread out of the user context that a successful row left it in, without going
      // through an upcall.
      t->state_del(Thread_vcpu_user);
      t->set_vcpu_user_space_word(t->vcpu_user_space_word() & ~Mword(1));
      v->user_task = c.sel;
      v->saved_flags = Qk::Vcpu_state::F_user;
      // True for the dying row alone, the one that fails with -2 while the task is still held. It
      // has to be last, since the lock is not made valid again.
      if (c.answer == error_raw(-2) && c.user_task)
        user->existence_lock.invalidate();
      EXPECT_EQ(resume(), c.answer) << c.what;
      EXPECT_EQ(t->vcpu_user_task(), c.user_task) << c.what;
      EXPECT_EQ(v->user_task, c.sel_after) << c.what;
    }
}

TEST_F(Thread_object_vcpu_test, ResumeInTheOwnTask)
{
  // Without F_user the thread resumes in its own task. The current flags start at 0 so that the
  // copy of the saved ones is visible.
  v->saved_flags = Qk::Vcpu_state::F_events | Qk::Vcpu_state::F_exceptions;
  v->flags = 0;
  EXPECT_EQ(resume(), std::nullopt);

  Trap_state const *const r = t->regs();
  EXPECT_EQ(r->pfa, 0x51u);
  EXPECT_EQ(r->r[12], 0x10cu);
  EXPECT_EQ(r->usp, 0x9000u);
  EXPECT_EQ(r->ulr, 0x9004u);
  EXPECT_EQ(r->pc, 0x4444u);
  // User mode whatever the area asked for; T and the flags stay.
  EXPECT_EQ(r->psr, 0x60000130u);
  EXPECT_EQ(v->flags, v->saved_flags);
  EXPECT_FALSE(t->state() & Thread_vcpu_user);
  EXPECT_EQ(t->effective_space(), t->space());
}

TEST_F(Thread_object_vcpu_test, ResumeInTheUserTask)
{
  v->user_task = User_slot << 12;
  // The selector is set once, so the second round finds it marked by the first and resumes with
  // the task already held.
  for (bool fpu : {false, true})
    {
      t->state_del(Thread_vcpu_user);
      t->set_vcpu_user_space_word(t->vcpu_user_space_word() & ~Mword(1));
      v->saved_flags = Qk::Vcpu_state::F_user | (fpu ? Qk::Vcpu_state::F_fpu : 0);
      v->flags = 0;
      EXPECT_EQ(resume(), std::nullopt);

      EXPECT_EQ(t->regs()->pc, 0x4444u);
      EXPECT_EQ(t->regs()->psr, 0x60000130u);
      EXPECT_TRUE(t->state() & Thread_vcpu_user);
      // Without F_fpu in the saved flags the user context runs with the FPU disabled.
      EXPECT_EQ(bool(t->state() & Thread_vcpu_fpu_disabled), !fpu);
      EXPECT_EQ(t->effective_space(), user->mem_space());
      EXPECT_EQ(Mem_space::current(0), user->mem_space());
      // F_user_events is added on entry to the user task although the saved flags did not ask for
      // it.
      EXPECT_EQ(v->flags, v->saved_flags | Qk::Vcpu_state::F_user_events);
      EXPECT_EQ(Thread_board_fake::tpidruro, 0x0d0du);
    }

  // An upcall takes it back into its own task.
  t->set_exc_cont(0x4448, 0x10);
  t->vcpu_upcall(t->regs());
  EXPECT_FALSE(t->state() & (Thread_vcpu_user | Thread_vcpu_fpu_disabled));
  EXPECT_EQ(Mem_space::current(0), t->space());
  EXPECT_EQ(Thread_board_fake::tpidruro, 0x0c0cu);
  EXPECT_EQ(t->vcpu_user_task(), user) << "kept for the next resume";
  EXPECT_EQ(user->ref_cnt(), 2u) << "the thread's reference";
}

// The own task as the user task: the user context is left as from any other.
TEST_F(Thread_object_vcpu_test, TheOwnTaskAsUserTask)
{
  Mword const refs = caller->ref_cnt();
  // Both contexts share one address space here, so the space cannot tell them apart; the state
  // bits and TPIDRURO have to show the switch.
  v->user_task = Own_slot << 12;
  v->saved_flags = Qk::Vcpu_state::F_user;
  EXPECT_EQ(resume(), std::nullopt);
  EXPECT_TRUE(t->state() & (Thread_vcpu_user | Thread_vcpu_fpu_disabled));
  EXPECT_EQ(Thread_board_fake::tpidruro, 0x0d0du);

  t->set_exc_cont(0x4448, 0x10);
  t->vcpu_upcall(t->regs());
  EXPECT_FALSE(t->state() & (Thread_vcpu_user | Thread_vcpu_fpu_disabled));
  EXPECT_EQ(Thread_board_fake::tpidruro, 0x0c0cu);
  // Released before the teardown so that the caller's count can be compared with the one from the
  // start.
  t->set_vcpu_user_task(nullptr);
  EXPECT_EQ(caller->ref_cnt(), refs);
}

// An exception trigger that reached the thread while its resume had
// interrupts open keeps its stub: the state to resume, or the poll's entry,
// waits in the exception continuation.
TEST_F(Thread_object_vcpu_test, AnExceptionTriggerThatCameMeanwhileStays)
{
  // Without pending senders the continuation receives the saved state (0x4444); with them the
  // poll's upcall puts the entry there (0x6000, psr 0x10).
  for (Unsigned16 sticky : {0, 1})
    {
      Trap_state *const r = t->regs();
      r->pc = 0x1110;
      r->psr = 0x10;
      t->set_exc_cont(Context::No_continuation, 0);
      t->ex_regs(Thread::Thread_ptr_null, Thread::Thread_ptr_null,
                 Qk::Ex_regs_trigger_exception);
      ASSERT_EQ(r->pc, 0xffff01b0u);
      v->saved_flags = Qk::Vcpu_state::F_events;
      v->sticky = sticky;
      EXPECT_EQ(resume(), std::nullopt) << sticky;
      // A resume that wrote its pc into the frame would lose the triggered exception.
      EXPECT_EQ(r->pc, 0xffff01b0u) << sticky;
      EXPECT_EQ(r->psr, 0xd3u) << sticky;
      EXPECT_EQ(t->exc_cont_ip(), sticky ? 0x6000u : 0x4444u) << sticky;
      EXPECT_EQ(t->exc_cont_psr(), sticky ? 0x10u : 0x60000130u) << sticky;
    }
  t->set_exc_cont(Context::No_continuation, 0);
}

// With events enabled in the state to resume and senders pending, the
// resume polls: what it finds (or the timeout of the poll) goes to the
// entry instead.
TEST_F(Thread_object_vcpu_test, PendingSendersComeFirst)
{
  // A poll happens only with F_events saved and the sticky flag set. A cancelled one counts as if
  // no sender had been there, and the saved state is resumed.
  struct Case
  {
    char const *what;
    Unsigned16 saved_flags;
    Unsigned16 sticky;
    Mword extra_state;
    bool upcall;
    // An upcall out of kernel mode stays on the saved stack (0x9000), while one out of user mode
    // starts on entry_sp (0x7000).
    Mword sp;
  } const cases[] = {
    {"pending, kernel mode", Qk::Vcpu_state::F_events, 1, 0, true, 0x9000},
    {"pending, user mode", Qk::Vcpu_state::F_events | Qk::Vcpu_state::F_user, 1, 0, true, 0x7000},
    {"none pending", Qk::Vcpu_state::F_events, 0, 0, false, 0x9000},
    {"events disabled", 0, 1, 0, false, 0x9000},
    {"poll cancelled", Qk::Vcpu_state::F_events, 1, Thread_cancel, false, 0x9000},
  };
  v->user_task = User_slot << 12;
  for (Case const &c : cases)
    {
      t->state_del(Thread_vcpu_user);
      t->set_vcpu_user_space_word(t->vcpu_user_space_word() & ~Mword(1));
      t->state_add(c.extra_state);
      Trap_state *const r = t->regs();
      r->psr = 0x30;
      r->pc = 0x1110;
      v->saved.error = 0x52;
      v->saved_flags = c.saved_flags;
      v->sticky = c.sticky;
      v->flags = 0;
      EXPECT_EQ(resume(), std::nullopt) << c.what;
      if (c.upcall)
        {
          EXPECT_EQ(r->pc, 0x6000u) << c.what;
          EXPECT_EQ(r->r[0], Area) << c.what;
          EXPECT_EQ(r->psr, 0x10u) << c.what;
          // Only the top six bits change; the 0x52 below them survives.
          EXPECT_EQ(v->saved.error, 0xfc000052u) << c.what;
          // The entry code starts with events off, so no further event can interrupt it as an
          // upcall.
          EXPECT_EQ(v->flags, 0u) << c.what;
          // No sender is really queued: the sticky flag alone starts the poll, and its timeout is
          // what gets delivered.
          EXPECT_EQ(v->ipc[0], Mword(qk_msgtag_t::QK_TAG_ERROR)) << c.what;
          EXPECT_FALSE(t->state() & Thread_vcpu_user) << c.what;
        }
      else
        {
          EXPECT_EQ(r->pc, 0x4444u) << c.what;
          EXPECT_EQ(v->saved.error, 0x52u) << c.what;
        }
      EXPECT_EQ(r->usp, c.sp) << c.what;
      EXPECT_EQ(t->state() & 0x1fc, 0u) << c.what;
    }
}

// The least a sender needs to stand in a thread's list. No message is sent in the test, so the IPC
// hooks are empty and only the label matters.
struct Test_sender : Sender
{
  void ipc_send_msg(Thread *, bool) override {}
  void ipc_receiver_aborted() override {}
  void modify_label(Mword const *rules, int n) override { label = modified_label(label, rules, n); }
  Mword label = 0;
};

TEST_F(Thread_object_test, ModifySenders)
{
  // Sixty is more than the 50 senders handled between two interrupt windows and less than 100, so
  // exactly one window is expected.
  Test_sender s[60];
  for (unsigned i = 0; i < 60; ++i)
    {
      s[i].label = i;
      s[i].sender_enqueue(t->sender_list(), 10);
    }

  // Four words: no group, nothing touched.
  EXPECT_EQ(op(Ctl, thread_tag(4), {Qk::Thread_modify_senders, ~0u, 0, 0}).raw,
            qk_msgtag_t(0, 0, 0, 0).raw);
  // The opcode and three words are one word short of a group, which is accepted and does nothing.
  EXPECT_EQ(s[0].label, 0u);

  // One group: every label with bit 0 set gets bit 8 and loses bit 0.
  EXPECT_EQ(op(Ctl, thread_tag(5), {Qk::Thread_modify_senders, 1, 1, 1, 0x100}).raw,
            qk_msgtag_t(0, 0, 0, 0).raw);
  // Label 5 becomes 0x104, while label 4 does not match and stays.
  for (unsigned i = 0; i < 60; ++i)
    EXPECT_EQ(s[i].label, (i & 1) ? (i & ~1u) | 0x100 : i) << i;
  // The walk opened an interrupt window after 50 senders.
  EXPECT_EQ(Context_fake::windows, 1u);
  // A cursor left behind would make each later walk fail as busy.
  EXPECT_EQ(t->sender_list()->cursor(), nullptr);

  // While a walk is in progress, another one is refused.
  t->sender_list()->set_cursor(t->sender_list()->first());
  EXPECT_EQ(op(Ctl, thread_tag(5), {Qk::Thread_modify_senders, 0, 0, 0, 0x200}).raw,
            error_raw(-16));
  t->sender_list()->set_cursor(nullptr);
  // The refused rule has mask 0 and would match every label, so an unchanged 0 shows that it was
  // not applied.
  EXPECT_EQ(s[0].label, 0u);

  // The senders live on this function's stack and must leave the list of t before they go.
  for (auto &x : s)
    x.sender_dequeue(t->sender_list());
}

TEST_F(Thread_object_test, DeletionIrqItemChecks)
{
  // The slot names a task, which serves the last of three failures. A wrong item type and a memory
  // flexpage fail as an IPC, a capability of the wrong kind with -22 from the operation.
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
  // Destroying a living thread only begins its kill: it waits at the kill stub, and the added
  // reference keeps the object until its end.
  Mword const refs = t->ref_cnt();
  Reap_list r;
  t->destroy(r);
  EXPECT_TRUE(t->state() & Thread_suspended);
  EXPECT_EQ(t->regs()->pc, 0xffff0200u);
  EXPECT_EQ(t->ref_cnt(), refs + 1);
  (void)t->dec_ref();

  // Never started and therefore dead, so the destroy unbinds it at once and returns the task
  // reference.
  Thread_object *d = new_thread(&q);
  ASSERT_TRUE(d->bind(caller, Ku_base + 0x200));
  Mword const task_refs = caller->ref_cnt();
  d->destroy(r);
  EXPECT_FALSE(d->bound_to_user_task());
  EXPECT_EQ(caller->ref_cnt(), task_refs - 1);
  // The destroy releases no memory: both threads stay charged until d is deleted.
  EXPECT_EQ(q.current(), 2 * Context::Size);
  // True says that the last reference is gone and the object may be deleted.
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
  // Finds the word by its value, so the test does not depend on the member's offset; the search
  // ends because a constructed thread holds it.
  while (p[i] != m)
    ++i;
  p[i] = 0;
  Reap_list r;
  EXPECT_THROW(d->destroy(r), Kernel_panic);
  // Put back so that the delete meets an intact object.
  p[i] = m;
  delete d;
}

} // namespace
