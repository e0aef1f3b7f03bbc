/*
 * Sends hand-built messages to the scheduler object and checks the reply tag, the reply words in
 * utcb.mr and what happened to the thread or IRQ named in the message. The base fixture marks CPUs
 * 0 to 3 present and online, homes one thread on CPU 0 and puts capabilities into fixed slots of
 * the caller. One derived fixture adds data for CPU 1, so that threads can move between per-CPU
 * lists; another adds IRQ objects for the scheduler's interrupt pin. The scheduler, its pin and
 * the per-CPU queues outlive a test, so each TearDown has to detach its objects before they are
 * freed.
 */
#include <gtest/gtest.h>

#include "arm/cpu.h"
#include "cap_map.h"
#include "ipi_fake.h"
#include "irq.h"
#include "irq_chip_soft.h"
#include "irq_object_fakes.h"
#include "qk/icu_proto.h"
#include "scheduler.h"
#include "thread_fixture.h"

namespace {

constexpr Mword Thread_slot = 40;
constexpr Mword Weak_thread_slot = 41;
constexpr Mword Task_slot = 42;
constexpr Mword Irq_slot = 43;
// The complete tag of a failed message transfer, whose cause is then in utcb.error. A refusal by
// the scheduler looks different: err() puts the negative number in the label and utcb.error stays
// as it was.
constexpr Mword Err_flag = qk_msgtag_t::QK_TAG_ERROR;

[[nodiscard]] constexpr Mword err(int e) { return qk_msgtag_t(e, 0, 0, 0).raw; }
// The word count leaves out the items. sched_tag(5, 1) therefore goes with seven message words:
// five plain ones and the two that make up the item.
[[nodiscard]] constexpr qk_msgtag_t sched_tag(unsigned words, unsigned items = 0)
{ return qk_msgtag_t(Qk::Proto_scheduler, words, items, 0); }
// Second word of an item; the first is the 0x8 that callers place before it. Order 0 names a
// single slot, and 0xf passes on whatever rights the slot holds.
[[nodiscard]] Mword item(Mword slot) { return Qk_fpage::obj(slot, 0, 0xf).raw; }

// Global because the hook it feeds is called with nothing but a CPU number. Nothing clears it
// between tests, so a test must set the entries it reads.
Unsigned64 idle_times[Sched_cpu_set::Nr_cpus];
Unsigned64 fake_idle_time(unsigned cpu) { return idle_times[cpu]; }

// The four CPUs of the board, all present and online; CPUs 4-15 are never
// brought up by any test.
class Scheduler_test : public Thread_fixture
{
protected:
  void SetUp() override
  {
    Thread_fixture::SetUp();
    Irq_object_fakes::ensure_sw_chip();
    for (unsigned c = 0; c < 4; ++c)
      {
        Cpu::set_present(c);
        Cpu::set_online(c);
      }
    Scheduler::idle_consumed_time = fake_idle_time;
    t = new_thread(&q);
    ASSERT_TRUE(t);
    // A new thread has no home CPU. Without these two calls the first run_thread in a test would
    // be a first placement instead of a change to a thread that already lives on CPU 0.
    t->set_home_cpu(0);
    t->set_cpu(0);
    give(caller, t, Thread_slot);
    // The same thread without the control right, so that a refusal can be put down to the
    // capability and not to the object.
    give(caller, t, Weak_thread_slot, Qk::Cap_right_w);
    // A valid capability for something that is not a thread.
    give(caller, caller, Task_slot);
  }

  void TearDown() override
  {
    // Slots a test never filled are unmapped as well, so the list need not follow what each test
    // did. The capabilities go first, while the thread they refer to still exists.
    for (Mword s : {Thread_slot, Weak_thread_slot, Task_slot, Irq_slot})
      (void)obj_fpage_unmap(caller->obj_space(), Qk_fpage::obj(s, 0, 0xf),
                            Obj_space::Unmap_own, reap);
    // The ready queue outlives the test and must not keep a link to t once t is deleted.
    Sched_context::rq.cpu(0).dequeue(t->sched());
    delete t;
    Scheduler::idle_consumed_time = [](unsigned) -> Unsigned64 { return 0; };
    Thread_fixture::TearDown();
  }

  static Scheduler *sched() { return Scheduler::scheduler(); }

  // Sends the short form of the request. The top byte of set0 is the granularity and its low part
  // the offset; map is the bitmap counted from that offset. So set0 0 with map 0x2 asks for CPU 1.
  qk_msgtag_t run_thread(Mword set0, Mword map, Mword prio, Mword quantum, Mword slot,
                         Mword rights = 3)
  {
    return call(sched(), rights, sched_tag(5, 1),
                {Qk::Sched_run_thread, set0, map, prio, quantum, 0x8, item(slot)});
  }

  Thread_object *t = nullptr;
};

TEST(Sched_cpu_set, MembershipGranularityAndChoice)
{
  // Granularity 1 from CPU 2: bit 0 covers CPUs 2-3, bit 1 covers 4-5.
  Sched_cpu_set const pairs(0x01000003, 0x2);
  // The offset 3 is rounded down to a multiple of the granule size 2, giving 2. Map 0x2 has just
  // bit 1 set, hence CPUs 4 and 5.
  EXPECT_EQ(pairs.offset(), 2u);
  EXPECT_FALSE(pairs.contains(1));
  EXPECT_FALSE(pairs.contains(3));
  EXPECT_TRUE(pairs.contains(4));
  EXPECT_TRUE(pairs.contains(5));
  EXPECT_FALSE(pairs.contains(6));

  // Granularities above 24 count as 24; the offset is then always 0.
  Sched_cpu_set const coarse(0xff000010, 0x1);
  // 0xff is cut to 24, and 0x10 rounded down to a multiple of 2^24 is 0. Bit 0 then spans CPU 0 to
  // 2^24 - 1, which takes in CPU 15.
  EXPECT_EQ(coarse.granularity(), 24u);
  EXPECT_EQ(coarse.offset(), 0u);
  EXPECT_TRUE(coarse.contains(15));

  // Bits beyond 31 of the bitmap cover no CPU.
  EXPECT_FALSE(Sched_cpu_set(0, ~Mword(0)).contains(32 + 0));

  Sched_cpu_set const all(0, 0xf);
  // The arguments are the home CPU, the caller's CPU, the present mask and the online mask. In the
  // second call 0xb lacks bit 2, so home CPU 2 is offline. In the third, home 16 is no CPU and the
  // caller's CPU 0 is outside 0xc, which leaves CPU 2. A result of 16 means that no CPU fits.
  EXPECT_EQ(all.choose(2, 0, 0xf, 0xf), 2u) << "the home CPU wins over lower ones";
  EXPECT_EQ(all.choose(2, 1, 0xf, 0xb), 1u) << "an offline home gives way to the caller's CPU";
  EXPECT_EQ(Sched_cpu_set(0, 0xc).choose(16, 0, 0xf, 0xf), 2u) << "then the lowest present";
  EXPECT_EQ(Sched_cpu_set(0, 0).choose(0, 0, 0xf, 0xf), 16u) << "an empty set: no CPU";
  EXPECT_EQ(Sched_cpu_set(0, 0x30).choose(0, 0, 0xf, 0xf), 16u) << "only absent CPUs";
}

TEST_F(Scheduler_test, InfoReportsPresentCpus)
{
  struct Case { Mword set0; Mword bitmap; };
  // CPUs 0 to 3 seen through different windows. In pairs they fill bits 0 and 1, giving 0x3; from
  // offset 2, CPUs 2 and 3 give 0x3 again. 0x01000003 rounds its offset to 2, where one pair is
  // left: 0x1. Offset 15 is the last one accepted and finds no present CPU.
  for (Case c : {Case{0, 0xf}, Case{0x01000000, 0x3}, Case{2, 0x3}, Case{0x01000003, 0x1},
                 Case{15, 0}})
    {
      SCOPED_TRACE(c.set0);
      ASSERT_EQ(call(sched(), 3, sched_tag(2), {Qk::Sched_info, c.set0}).raw,
                qk_msgtag_t(0, 3, 0, 0).raw);
      EXPECT_EQ(utcb.mr[0], c.bitmap);
      EXPECT_EQ(utcb.mr[1], 16u);
      EXPECT_EQ(utcb.mr[2], 2u);
    }
}

TEST_F(Scheduler_test, RunThreadSetsPriorityAndQuantum)
{
  ASSERT_EQ(run_thread(0, 0x1, 77, 5000, Thread_slot).raw, 0u);
  EXPECT_EQ(t->sched_context()->prio(), 77u);
  EXPECT_EQ(t->sched_context()->quantum(), 5000u);
  EXPECT_EQ(t->home_cpu(), 0u);

  // Kept on its online home CPU although CPU 0 is not the only one asked for.
  ASSERT_EQ(run_thread(0, 0xf, 12, 3000, Thread_slot).raw, 0u);
  EXPECT_EQ(t->sched_context()->prio(), 12u);
  EXPECT_EQ(t->home_cpu(), 0u);

  // The extended block: quantum in word 4, priority in word 5 of the record.
  ASSERT_EQ(call(sched(), 3, sched_tag(7, 1),
                 {Qk::Sched_run_thread, 0, 0x1, Mword(-1), 24, 2500, 40, 0x8,
                  item(Thread_slot)}).raw,
            0u);
  // A priority word of -1 announces the extended form. The record starts at the word after the
  // operation, and 24 is its length in bytes: six words of four bytes each. Note that the quantum
  // comes before the priority here, the reverse of the short form.
  EXPECT_EQ(t->sched_context()->prio(), 40u);
  EXPECT_EQ(t->sched_context()->quantum(), 2500u);
}

// CPU 1 with per-CPU data of its own.
class Scheduler_move_test : public Scheduler_test
{
protected:
  void SetUp() override
  {
    Scheduler_test::SetUp();
    // Moves in these tests touch CPU 1's pending list, which needs that CPU's own copy of the
    // per-CPU data. The base fixture only sets the present and online marks.
    add_cpu1();
    Ipi_fake::reset();
  }

  void TearDown() override
  {
    // A hook left behind would use the thread and contexts of a finished test at the next lock
    // release.
    Proc::on_sev = nullptr;
    Ipi_fake::reset();
    Scheduler_test::TearDown();
  }

  [[nodiscard]] static Context::Pending_rqq &pending(unsigned cpu)
  { return Context::Pending_rqq::rq.cpu(cpu); }
};

// A thread placed for the first time on another CPU goes to that CPU's
// pending list: only the CPU itself touches its ready queue.
TEST_F(Scheduler_move_test, AFirstPlacementElsewhereGoesThroughThatCpusPendingList)
{
  // Slot 50 lies outside those the fixture empties, so the test has to unmap it itself.
  constexpr Mword Fresh_slot = Thread_slot + 10;
  Thread_object *f = new_thread(&q);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->home_cpu(), Per_cpu_data::Invalid_cpu);
  f->state_add(Thread_ready);
  give(caller, f, Fresh_slot);

  // Map 0x2 allows CPU 1 alone, while t and the caller are set up around CPU 0.
  ASSERT_EQ(run_thread(0, 0x2, 20, 1000, Fresh_slot).raw, 0u);
  EXPECT_EQ(f->home_cpu(), 1u);
  EXPECT_FALSE(f->sched()->queued());
  EXPECT_EQ(pending(1).first(), f->pending_rq());

  // The list is linked through the thread itself, so f must be out of it before the delete below.
  f->leave_pending_list(f->home_cpu());
  f->state_del(Thread_ready);
  (void)obj_fpage_unmap(caller->obj_space(), Qk_fpage::obj(Fresh_slot, 0, 0xf),
                        Obj_space::Unmap_own, reap);
  delete f;
}

// A thread that waits in its CPU's pending list when it is moved leaves
// that list and waits in its new CPU's instead.
TEST_F(Scheduler_move_test, AMovedThreadLeavesItsOldCpusPendingList)
{
  // Goes to the list of the thread's current home, CPU 0, as the next check confirms.
  Context::Pending_rqq::enqueue(t);
  ASSERT_EQ(pending(0).first(), t->pending_rq());

  ASSERT_EQ(run_thread(0, 0x2, 20, 1000, Thread_slot).raw, 0u);
  EXPECT_EQ(t->home_cpu(), 1u);
  EXPECT_TRUE(pending(0).empty());
  EXPECT_EQ(pending(1).first(), t->pending_rq());

  t->leave_pending_list(0);
}

// Another CPU queues the thread on its home CPU's pending list just as it
// moves (when the lock of the old CPU's list is released): it waits on the
// new CPU's list, and the old CPU never finds a thread homed elsewhere.
TEST_F(Scheduler_move_test, AThreadQueuedWhileItMovesWaitsOnTheNewCpusList)
{
  // These are static because the lambda below captures nothing. They are assigned again on every
  // run, since a static initialiser would keep pointers from an earlier fixture.
  static Context_fake::Blocks<1> cpu1;
  static Thread_object *moving;
  static Context *back;
  static Context *other;
  moving = t;
  back = idle;
  other = cpu1.make(0, 1, 0);
  Proc::on_sev = [] {
    // Many lock releases reach this hook. It acts on the first one that finds the move under way,
    // which the migration bit of the thread's state shows.
    if (!other || !(moving->state(false) & Thread_finish_migration))
      return;
    Context *const o = other;
    // Cleared before the enqueue, not after it: the enqueue takes and releases a list lock itself
    // and would otherwise enter this hook again without end.
    other = nullptr;
    // The enqueue has to run as a context of CPU 1 to count as another CPU's doing; afterwards the
    // interrupted mover is made current again.
    Context_fake::run_as(o);
    Context::Pending_rqq::enqueue(moving);
    Context_fake::run_as(back);
  };

  ASSERT_EQ(run_thread(0, 0x2, 20, 1000, Thread_slot).raw, 0u);
  // Proves that the hook fired inside the move. Without this check the test would also pass if the
  // race never took place.
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(t->home_cpu(), 1u);
  EXPECT_TRUE(pending(0).empty());
  EXPECT_EQ(pending(1).first(), t->pending_rq());

  t->leave_pending_list(0);
}

TEST_F(Scheduler_test, RunThreadErrorsChangeNothing)
{
  // A known starting point. The cases below carry other values, mostly 9 and 100, so a request
  // that is refused but half carried out shows up as a changed priority or quantum.
  ASSERT_EQ(run_thread(0, 0x1, 30, 4000, Thread_slot).raw, 0u);
  utcb.error = 0;

  struct Case
  {
    char const *what;
    qk_msgtag_t tag;
    // Refers to an array that lives as long as the Case initialised in place here. A Case returned
    // from a function would be left with a dangling list.
    std::initializer_list<Mword> words;
    Mword answer;
    Mword rights = 3;   // on the scheduler's capability
  };
  Mword const op = Qk::Sched_run_thread;
  // Each entry spoils one thing in a valid request. 0xf0 names CPUs 4 to 7. The negative priority
  // is -2 because -1 selects the extended form. There, 23 is one byte short of the six-word
  // record, and 28 asks for a seventh word that the tag's seven words, operation included, do not
  // hold.
  Case const cases[] = {
    {"four words", sched_tag(4, 1), {op, 0, 1, 9, 0x8, item(Thread_slot)}, err(-22)},
    {"no item", sched_tag(5), {op, 0, 1, 9, 100}, err(-22)},
    {"zero item word", sched_tag(5, 1), {op, 0, 1, 9, 100, 0, item(Thread_slot)}, err(-22)},
    {"empty slot", sched_tag(5, 1), {op, 0, 1, 9, 100, 0x8, item(60)}, err(-22)},
    {"empty CPU set", sched_tag(5, 1), {op, 0, 0, 9, 100, 0x8, item(Thread_slot)}, err(-22)},
    {"only absent CPUs", sched_tag(5, 1), {op, 0, 0xf0, 9, 100, 0x8, item(Thread_slot)},
     err(-22)},
    {"not a thread", sched_tag(5, 1), {op, 0, 1, 9, 100, 0x8, item(Task_slot)}, err(-22)},
    {"no control right", sched_tag(5, 1), {op, 0, 1, 9, 100, 0x8, item(Weak_thread_slot)},
     err(-1)},
    {"no control right on the scheduler", sched_tag(5, 1),
     {op, 0, 1, 9, 100, 0x8, item(Thread_slot)}, err(-1), 1},
    {"negative priority", sched_tag(5, 1), {op, 0, 1, Mword(-2), 100, 0x8, item(Thread_slot)},
     err(-34)},
    {"extended block too short", sched_tag(7, 1),
     {op, 0, 1, Mword(-1), 23, 100, 9, 0x8, item(Thread_slot)}, err(-22)},
    {"extended block beyond the message", sched_tag(7, 1),
     {op, 0, 1, Mword(-1), 28, 100, 9, 0x8, item(Thread_slot)}, err(-22)},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(call(sched(), c.rights, c.tag, c.words).raw, c.answer);
      EXPECT_EQ(t->sched_context()->prio(), 30u);
      EXPECT_EQ(t->sched_context()->quantum(), 4000u);
      EXPECT_EQ(utcb.error, 0u);
    }

  // A memory flexpage as the item: the IPC error, also for a send-only call.
  EXPECT_EQ(call(sched(), 3, sched_tag(5, 1),
                 {op, 0, 1, 9, 100, 0x8, Qk_fpage::mem(0x1000, 12, Qk_fpage::RW).raw}, 1)
              .raw,
            Err_flag);
  // Here the transfer fails, not the request, so the cause lands in the UTCB. The last argument 1
  // of the call makes it send-only.
  EXPECT_EQ(utcb.error, Mword(Qk::Ipc_send_overflow));
  EXPECT_EQ(t->sched_context()->prio(), 30u);
}

TEST_F(Scheduler_test, IdleTimeOfFirstOnlineCpu)
{
  idle_times[2] = 0x123456789abcull;
  idle_times[3] = 7;
  // CPUs 2 and 3 asked for (granularity 1, offset 2): CPU 2 answers.
  ASSERT_EQ(call(sched(), 3, sched_tag(3), {Qk::Sched_idle_time, 0x01000002, 0x1}).raw,
            qk_msgtag_t(0, 2, 0, 0).raw);
  // The time is 64 bits wide and comes back low word first: 0x123456789abc splits into 0x56789abc
  // and 0x1234.
  EXPECT_EQ(utcb.mr[0], 0x56789abcu);
  EXPECT_EQ(utcb.mr[1], 0x1234u);

  // Map 0x8 from offset 0 leaves CPU 3 alone, so the answer must change with the set.
  ASSERT_EQ(call(sched(), 3, sched_tag(3), {Qk::Sched_idle_time, 0, 0x8}).raw,
            qk_msgtag_t(0, 2, 0, 0).raw);
  EXPECT_EQ(utcb.mr[0], 7u);

  // Only CPUs that never came online; an offset beyond the CPU numbers.
  EXPECT_EQ(call(sched(), 3, sched_tag(3), {Qk::Sched_idle_time, 8, 0xff}).raw, err(-22));
  EXPECT_EQ(call(sched(), 3, sched_tag(3), {Qk::Sched_idle_time, 16, 0x1}).raw, err(-22));
}

TEST_F(Scheduler_test, ProtocolErrors)
{
  struct Case
  {
    char const *what;
    qk_msgtag_t tag;
    std::initializer_list<Mword> words;
    Mword answer;
    Mword rights = 3;
  };
  // The scheduler also answers the interrupt controller protocol, label -1. In the case with 62
  // words, the two items add two words each and make 66; two real words are enough, as the tag
  // alone is refused. Pin 1 is rejected because pin 0 is the only one.
  Case const cases[] = {
    {"other label", qk_msgtag_t(-12, 2, 0, 0), {0, 0}, err(-39)},
    {"no words", sched_tag(0), {}, err(-1001)},
    {"unknown op", sched_tag(2), {3, 0}, err(-38)},
    {"info with one word", sched_tag(1), {Qk::Sched_info}, err(-1001)},
    {"info beyond the registers", sched_tag(62, 2), {Qk::Sched_info, 0}, err(-1001)},
    {"info offset 16", sched_tag(2), {Qk::Sched_info, 16}, err(-34)},
    {"idle time with two words", sched_tag(2), {Qk::Sched_idle_time, 0}, err(-1001)},
    {"interrupt controller without words", qk_msgtag_t(-1, 0, 0, 0), {}, err(-1001)},
    {"interrupt controller unknown op", qk_msgtag_t(-1, 1, 0, 0), {9}, err(-38)},
    {"msi info", qk_msgtag_t(-1, 4, 0, 0), {Qk::Icu_msi_info, 0, 0, 0}, err(-38)},
    {"set mode of pin 1", qk_msgtag_t(-1, 3, 0, 0), {Qk::Icu_set_mode, 1, 0}, err(-22)},
    {"set mode without the control right", qk_msgtag_t(-1, 3, 0, 0),
     {Qk::Icu_set_mode, 0, 0}, err(-1), 1},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(call(sched(), c.rights, c.tag, c.words).raw, c.answer);
    }

  ASSERT_EQ(call(sched(), 3, qk_msgtag_t(-1, 1, 0, 0), {Qk::Icu_info}).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(utcb.mr[0], 0u);
  // One pin, which agrees with pin 1 being refused above.
  EXPECT_EQ(utcb.mr[1], 1u);
  EXPECT_EQ(utcb.mr[2], 0u);
}

// An IRQ object that counts its hits and remembers its hit mode.
class Counting_irq final : public Irq
{
public:
  // Starts out on the soft chip, which is also where an unbind returns it, so the tests can tell
  // bound from unbound by chip().
  Counting_irq() : Irq(count, nullptr) { set_chip(Irq_chip_soft::sw_chip(), 0); }
  void switch_mode(bool is_edge) override { edge = is_edge; }
  // Empty because the tests pass the object as an item and never send it a message.
  void invoke(Mword, Mword, Trap_state *, Qk::Utcb *) override {}

  unsigned hits = 0;
  // Starts false, so that a true value after a bind shows the scheduler switched the mode.
  bool edge = false;

private:
  // The cast holds because the constructor registers this function for its own object alone.
  static void count(Irq_base *b, void *) { ++static_cast<Counting_irq *>(b)->hits; }
};

class Scheduler_irq_test : public Scheduler_test
{
protected:
  void SetUp() override
  {
    Scheduler_test::SetUp();
    give(caller, &irq, Irq_slot);
  }

  // The unbind comes first: the scheduler outlives the test, while irq dies with the fixture. Its
  // answer is dropped, since a test may have unbound the IRQ already or never bound it.
  void TearDown() override
  {
    (void)call(sched(), 3, qk_msgtag_t(-1, 2, 1, 0),
               {Qk::Icu_unbind, 0, 0x8, item(Irq_slot)});
    for (Mword s : {Irq_slot, Other_slot})
      (void)obj_fpage_unmap(caller->obj_space(), Qk_fpage::obj(s, 0, 0xf),
                            Obj_space::Unmap_own, reap);
    Scheduler_test::TearDown();
  }

  // The defaults form a permitted request on the fixture's IRQ. The rights are those on the
  // scheduler's capability; those on the IRQ come from its slot.
  qk_msgtag_t icu(Mword op, Mword pin, Mword slot = Irq_slot, Mword rights = 3)
  {
    return call(sched(), rights, qk_msgtag_t(-1, 2, 1, 0), {op, pin, 0x8, item(slot)});
  }

  static constexpr Mword Other_slot = Irq_slot + 10;
  Counting_irq irq;
  Counting_irq other;
};

TEST_F(Scheduler_irq_test, BindTriggerAndUnbind)
{
  EXPECT_EQ(icu(Qk::Icu_bind, 1).raw, err(-22)) << "only pin 0";
  EXPECT_EQ(icu(Qk::Icu_bind, 0, Thread_slot).raw, err(-22)) << "not an IRQ";
  // Neither refused bind may leave anything at the pin, or the valid bind below would find it
  // taken.
  EXPECT_EQ(sched()->pin_irq(), nullptr);

  ASSERT_EQ(icu(Qk::Icu_bind, 0).raw, 0u);
  EXPECT_EQ(sched()->pin_irq(), &irq);
  EXPECT_EQ(irq.chip(), static_cast<Irq_chip *>(sched()));
  EXPECT_EQ(irq.pin(), 0u);
  EXPECT_TRUE(irq.edge);

  // The pin's event is a CPU coming online; the call hits whatever IRQ is bound.
  sched()->cpu_online();
  EXPECT_EQ(irq.hits, 1u);

  // Set mode of pin 0 keeps the bound IRQ edge-triggered.
  irq.edge = false;
  EXPECT_EQ(call(sched(), 3, qk_msgtag_t(-1, 3, 0, 0), {Qk::Icu_set_mode, 0, 0}).raw, 0u);
  EXPECT_TRUE(irq.edge);

  // Mask and unmask answer nothing; a receiving caller goes on to receive.
  Mword const r0 = call(sched(), 3, qk_msgtag_t(-1, 2, 0, 0), {Qk::Icu_unmask, 0}, 1).raw;
  // An unmask that works and one that is refused look alike in r0, so the checks that follow read
  // the IRQ's own mask state.
  EXPECT_EQ(r0, qk_msgtag_t(-1, 2, 0, 0).raw) << "a send-only unmask leaves r0 alone";
  EXPECT_TRUE(irq.unmasked());
  (void)call(sched(), 1, qk_msgtag_t(-1, 2, 0, 0), {Qk::Icu_mask, 0});
  EXPECT_TRUE(irq.unmasked()) << "masking needs the control right";
  (void)call(sched(), 3, qk_msgtag_t(-1, 2, 0, 0), {Qk::Icu_mask, 0});
  EXPECT_FALSE(irq.unmasked());

  EXPECT_EQ(icu(Qk::Icu_unbind, 0, Irq_slot, 1).raw, err(-1)) << "no control right";
  EXPECT_EQ(sched()->pin_irq(), &irq);
  ASSERT_EQ(icu(Qk::Icu_unbind, 0).raw, 0u);
  EXPECT_EQ(sched()->pin_irq(), nullptr);
  EXPECT_EQ(irq.chip(), static_cast<Irq_chip *>(Irq_chip_soft::sw_chip()));
  sched()->cpu_online();
  EXPECT_EQ(irq.hits, 1u) << "nothing bound: nothing hit";
}

TEST_F(Scheduler_irq_test, BindNeedsWriteRightAndAFreePin)
{
  // Rights 2 leave out the write right, which a bind needs on the IRQ. The slot is emptied before
  // it is filled again with full rights, so the second attempt fails for the taken pin and nothing
  // else.
  give(caller, &other, Other_slot, 2);
  EXPECT_EQ(icu(Qk::Icu_bind, 0, Other_slot).raw, err(-1)) << "no write right";
  EXPECT_EQ(sched()->pin_irq(), nullptr);
  (void)obj_fpage_unmap(caller->obj_space(), Qk_fpage::obj(Other_slot, 0, 0xf),
                        Obj_space::Unmap_own, reap);

  ASSERT_EQ(icu(Qk::Icu_bind, 0).raw, 0u);
  give(caller, &other, Other_slot);
  EXPECT_EQ(icu(Qk::Icu_bind, 0, Other_slot).raw, err(-22)) << "pin taken";
  EXPECT_EQ(sched()->pin_irq(), &irq);
  // A refused IRQ stays on the chip it had; a bind must not detach it first and then give up.
  EXPECT_EQ(other.chip(), static_cast<Irq_chip *>(Irq_chip_soft::sw_chip()));
}

TEST_F(Scheduler_test, DeleteKeepsTheObject)
{
  ::testing::internal::CaptureStdout();
  // Deleted through the base class, so the deletion has to reach the scheduler's own handling. The
  // request afterwards shows that the object still answers.
  Kobject *o = sched();
  delete o;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "WARNING: tried to delete kernel scheduler object.\n"
                        "         The system is now useless\n");
  EXPECT_EQ(call(sched(), 3, sched_tag(2), {Qk::Sched_info, 0}).raw,
            qk_msgtag_t(0, 3, 0, 0).raw);
}

} // namespace
