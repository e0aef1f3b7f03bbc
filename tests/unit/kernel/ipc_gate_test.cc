/*
 * Exercises IPC gates as kernel objects: creation through the factory, binding to a thread,
 * forwarding, waiting of senders, and deletion. A gate offers two interfaces, a control part that
 * answers the kernel-object protocol and a plain part that only forwards; the tests invoke both
 * directly with a frame and a UTCB. Ipc_gate_fake records forwards, waits and wakeups, so a test
 * reads there what a gate did with a message. The fixture keeps two threads and a separate quota,
 * and the tests compare reference counts and quota use before and after to see that a gate gives
 * back what it took.
 */
#include <gtest/gtest.h>

#include "cap_map.h"
#include "factory.h"
#include "ipc_gate.h"
#include "ipc_gate_fake.h"
#include "irq_chip.h"
#include "kernel_stubs.h"
#include "thread_fixture.h"

namespace {

constexpr Mword Err_flag = qk_msgtag_t::QK_TAG_ERROR;
constexpr Mword Gate_size = sizeof(Ipc_gate_ctl);
// SetUp fills these slots. Slot 99 is used as an empty one, and slots 30 and 31 hold extra
// capabilities in single tests.
constexpr Mword Thread_slot = 20;
constexpr Mword Weak_thread_slot = 21;
constexpr Mword Task_slot = 22;

// The raw tag of a failed control call: the label carries the negated error number, as in
// error_raw(-22), and there are no words or items.
[[nodiscard]] constexpr Mword error_raw(int e) { return qk_msgtag_t(e, 0, 0, 0).raw; }
[[nodiscard]] constexpr Mword obj_item(Mword slot) { return Qk_fpage::obj(slot, 0, 0).raw; }

// An IRQ that only counts its hits.
class Counting_irq final : public Irq_base
{
public:
  // Passes count as the hit handler, so a hit reaches the counter without an interrupt chip behind
  // it.
  Counting_irq() : Irq_base(count) { set_chip(nullptr, 0); }
  void switch_mode(bool) override {}
  unsigned hits = 0;

private:
  // The cast holds because count is private and is handed over only by this class's own
  // constructor, so b is the Counting_irq it was registered with.
  static void count(Irq_base *b, void *) { ++static_cast<Counting_irq *>(b)->hits; }
};

class Ipc_gate_test : public Thread_fixture
{
protected:
  // Order matters here: the fake is reset before any gate exists, and the reference counts are
  // read last, after the test's references and the capabilities have been added. Tests can then
  // expect refs + 1 for one bound gate.
  void SetUp() override
  {
    Thread_fixture::SetUp();
    Ipc_gate_fake::reset();
    t = new_thread(&q);
    t2 = new_thread(&q);
    ASSERT_TRUE(t && t2);
    // The test's own references keep the threads alive whatever the gates do.
    t->inc_ref();
    t2->inc_ref();
    give(caller, t, Thread_slot);
    // Rights 1 lack value 2, which binding a thread to a gate demands; the cases for a weak thread
    // capability rely on this.
    give(caller, t2, Weak_thread_slot, 1);
    give(caller, caller, Task_slot);
    refs = t->ref_cnt();
    refs2 = t2->ref_cnt();
  }

  // Takes the threads apart in steps: off the ready queue, deletion IRQ cleared, unbound from
  // their task, capabilities unmapped, and only then deleted. A capability or queue entry that
  // outlived its thread would point to freed memory.
  void TearDown() override
  {
    for (Thread_object *x : {t, t2})
      {
        Sched_context::rq.cpu(0).dequeue(x->sched());
        if (Irq_base *i = x->del_irq())
          x->clear_del_irq(i);
        if (x->bound_to_user_task())
          {
            x->state_add(Thread_dead);
            x->unbind();
          }
      }
    Reap_list r;
    // Thread_slot + 10 is slot 30, which several tests fill; unmapping a slot that a test left
    // empty is expected to do nothing.
    for (Mword s : {Thread_slot, Weak_thread_slot, Task_slot, Thread_slot + 10})
      (void)caller->obj_space()->unmap_caps(s, 1, Obj_space::Unmap_own, 3, r);
    r.process();
    delete t;
    delete t2;
    // Checked for each test: a gate that was not deleted, or did not return its memory, shows up
    // here.
    EXPECT_EQ(gate_quota.current(), 0u);
    Thread_fixture::TearDown();
  }

  // The factory kind with the given words and, when item_word is not 0,
  // one typed item {item_word, item}.
  Kobject *create(std::initializer_list<Mword> words, Mword item_word = 0, Mword item = 0,
                  unsigned items = 0)
  {
    unsigned i = 0;
    for (Mword w : words)
      utcb.mr[i++] = w;
    // The tag counts plain words only, and the typed item follows them directly. For {0, 0, 0x40}
    // with one item, n is 3 and the item lies in mr[3] and mr[4].
    unsigned const n = i;
    // The number of items decides, not item_word, so that a void item with item_word 0 can still
    // be sent.
    if (items)
      {
        utcb.mr[i++] = item_word;
        utcb.mr[i++] = item;
      }
    // Reset for each call, so that an error seen afterwards comes from this creation and not from
    // an earlier one.
    err = Qk::QK_EOK;
    return Ipc_gate::create(&gate_quota, caller->mem_space(), qk_msgtag_t(0, n, items, 0),
                            &utcb, &err);
  }

  // A gate bound to t with label 0x40 through the factory kind.
  Ipc_gate_ctl *bound_gate()
  {
    Kobject *o = create({0, 0, 0x40}, QK_ITEM_TYPE_MAP, obj_item(Thread_slot), 1);
    // ASSERT_TRUE needs a function returning void, so this only records the failure; callers
    // assert on the returned pointer, which stays null through the cast.
    EXPECT_TRUE(o);
    // Valid because the factory hands back the control part of the gate, as CreatesUnderTheQuota
    // checks with kobject_cast.
    return static_cast<Ipc_gate_ctl *>(o);
  }

  // A control call through the control part.
  qk_msgtag_t ctl(Ipc_gate *g, Mword rights, unsigned words, std::initializer_list<Mword> mrs,
                  unsigned items = 0, Mword dst = 3)
  { return call(g->ctl(), rights, qk_msgtag_t(Qk::Proto_kobject, words, items, 0), mrs, dst); }

  // Gone through the reap list as its last capability would make it go.
  void drop(Kobject_iface *o)
  {
    // Deletion has two stages: the object is first put on the reap list, and its memory and thread
    // reference are released when the list is processed.
    o->initiate_deletion(reap);
    reap.process();
  }

  // Kept apart from the quota the threads are created from, so that current() counts gates alone.
  Test_quota gate_quota{0x10000};
  Thread_object *t = nullptr;
  Thread_object *t2 = nullptr;
  // The threads' references before any gate: the test's and the capabilities'.
  Mword refs = 0;
  Mword refs2 = 0;
  Qk::Err err = Qk::QK_EOK;
};

TEST_F(Ipc_gate_test, FactoryKindsAreRegistered)
{
  EXPECT_EQ(Factory::create_fn(0), Factory::create_fn(Qk::Proto_kobject));
  // Without this check the comparison above would also pass if neither kind were registered.
  EXPECT_NE(Factory::create_fn(0), nullptr);
}

TEST_F(Ipc_gate_test, CreatesUnderTheQuota)
{
  struct Case
  {
    char const *what;
    // The arrays behind these lists live as long as the cases array, since aggregate
    // initialization extends their lifetime; the loop can still read them.
    std::initializer_list<Mword> words;
    Mword item_word, item;
    unsigned items;
    int err;          // 0: created
    bool bound;
    Mword label;
  };
  Case const cases[] = {
    {"no item: label 0 whatever MR2 holds", {0, 0, 0x1234}, 0, 0, 0, 0, false, 0},
    {"item bound to the thread", {0, 0, 0x80}, QK_ITEM_TYPE_MAP, obj_item(Thread_slot), 1, 0, true,
     0x80},
    {"void item", {0, 0, 0x80}, 0, obj_item(Thread_slot), 1, 22, false, 0},
    {"memory flexpage", {0, 0, 0x80}, QK_ITEM_TYPE_MAP, Qk_fpage::mem(0x1000, 12, 7).raw, 1, 22,
     false, 0},
    {"empty slot", {0, 0, 0x80}, QK_ITEM_TYPE_MAP, obj_item(99), 1, 22, false, 0},
    {"a task, not a thread", {0, 0, 0x80}, QK_ITEM_TYPE_MAP, obj_item(Task_slot), 1, 22, false, 0},
    {"thread capability without value 2", {0, 0, 0x80}, QK_ITEM_TYPE_MAP,
     obj_item(Weak_thread_slot), 1, 1, false, 0},
    {"item with two words", {0, 0}, QK_ITEM_TYPE_MAP, obj_item(Thread_slot), 1, 1001, false, 0},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Kobject *o = create(c.words, c.item_word, c.item, c.items);
      if (c.err)
        {
          // A refused creation must leave no trace: no object, no charge on the quota and no
          // reference on the thread.
          EXPECT_FALSE(o);
          EXPECT_EQ(err, c.err);
          EXPECT_EQ(gate_quota.current(), 0u);
          EXPECT_EQ(t->ref_cnt(), refs);
          continue;
        }
      ASSERT_TRUE(o);
      EXPECT_EQ(gate_quota.current(), Gate_size);
      // The control part comes back, and casts down to the gate.
      Ipc_gate *g = kobject_cast<Ipc_gate>(o);
      ASSERT_TRUE(g);
      EXPECT_NE(kobject_cast<Ipc_gate_ctl>(o), nullptr);
      EXPECT_EQ(g->label(), c.label);
      EXPECT_EQ(g->thread(), c.bound ? t : nullptr);
      // The bool adds as 0 or 1: a bound gate holds exactly one reference on its thread, an
      // unbound one none.
      EXPECT_EQ(t->ref_cnt(), refs + c.bound);
      drop(g->ctl());
      EXPECT_EQ(gate_quota.current(), 0u);
      EXPECT_EQ(t->ref_cnt(), refs);
    }
}

TEST_F(Ipc_gate_test, ItemBeyondTheRegistersCountsAsNone)
{
  for (unsigned i = 0; i < Qk::Utcb_mrs; ++i)
    utcb.mr[i] = 7;
  // The item would start at mr[62], after the 62 plain words. It is expected to be ignored, so the
  // gate is unbound and its label is 0, although the label word mr[2] holds 7.
  Kobject *o = Ipc_gate::create(&gate_quota, nullptr, qk_msgtag_t(0, 62, 1, 0), &utcb, &err);
  ASSERT_TRUE(o);
  Ipc_gate *g = kobject_cast<Ipc_gate>(o);
  EXPECT_EQ(g->thread(), nullptr);
  EXPECT_EQ(g->label(), 0u);
  drop(g->ctl());
}

TEST_F(Ipc_gate_test, ExhaustedQuotaAnswers12)
{
  // One byte less than a gate needs, the closest size that must still fail.
  Test_quota small{Gate_size - 1};
  Kobject *o = Ipc_gate::create(&small, nullptr, qk_msgtag_t(0, 3, 0, 0), &utcb, &err);
  EXPECT_FALSE(o);
  EXPECT_EQ(err, 12);
  EXPECT_EQ(small.current(), 0u);
  // The direct creation has to fail in the same way, and without keeping a reference on the thread
  // it was given.
  EXPECT_EQ(Ipc_gate::create(&small, t, 0x40), nullptr);
  EXPECT_EQ(t->ref_cnt(), refs);
}

TEST_F(Ipc_gate_test, BindChecksRightsAndChangesNothingOnFailure)
{
  struct Case
  {
    char const *what;
    Mword gate_rights;
    unsigned words, items;
    Mword item_word, item;
    Mword result;
    Mword utcb_error;
  };
  Mword const map = QK_ITEM_TYPE_MAP;
  Case const cases[] = {
    {"gate capability without value 2", 1, 2, 1, map, obj_item(Thread_slot), error_raw(-1), 0},
    {"one word", 2, 1, 1, map, obj_item(Thread_slot), error_raw(-1001), 0},
    {"no item", 2, 2, 0, 0, 0, error_raw(-22), 0},
    {"not an object flexpage", 2, 2, 1, map, Qk_fpage::mem(0x1000, 12, 7).raw, Err_flag, 8},
    {"empty slot", 2, 2, 1, map, obj_item(99), error_raw(-22), 0},
    {"a task", 2, 2, 1, map, obj_item(Task_slot), error_raw(-22), 0},
    {"thread capability without value 2", 3, 2, 1, map, obj_item(Weak_thread_slot), error_raw(-1),
     0},
  };
  // One gate serves all cases, already bound to t with label 0x40. A failing bind that changed
  // anything would be seen in the checks after it.
  Ipc_gate_ctl *g = bound_gate();
  ASSERT_TRUE(g);
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      utcb.error = 0;
      // With one word there is no label, so the item directly follows the opcode in mr[1] and
      // mr[2]. With two words, 0x100 is the new label and the item moves to mr[2] and mr[3].
      qk_msgtag_t const r =
        c.words == 1 ? ctl(g, c.gate_rights, 1, {Qk::Kobject_bind, c.item_word, c.item}, c.items)
                     : ctl(g, c.gate_rights, 2, {Qk::Kobject_bind, 0x100, c.item_word, c.item},
                           c.items);
      EXPECT_EQ(r.raw, c.result);
      EXPECT_EQ(utcb.error, c.utcb_error);
      EXPECT_EQ(g->thread(), t);
      EXPECT_EQ(g->label(), 0x40u);
      // The one extra reference belongs to the binding made at creation; a failed bind neither
      // drops it nor adds one to t2.
      EXPECT_EQ(t->ref_cnt(), refs + 1);
      EXPECT_EQ(t2->ref_cnt(), refs2);
    }
  drop(g->ctl());
}

TEST_F(Ipc_gate_test, BindExchangesTheThreadAndWakesWaitersAroundAGracePeriod)
{
  Ipc_gate *g = kobject_cast<Ipc_gate>(Ipc_gate::create(&gate_quota, nullptr, 0));
  ASSERT_TRUE(g);
  give(caller, t2, Thread_slot + 10);  // a second, full capability to t2
  // Read again because the capability just given may hold a reference of its own, which must not
  // be taken for the gate's.
  refs2 = t2->ref_cnt();

  unsigned wakeups_at_grace = 0;
  // Samples the wakeup count in the middle of the bind. One wakeup at this point and two at the
  // end show that waiters are woken once before the grace period ends and once more after it.
  Kobject_hooks_fake::state.during_grace_period = [&] {
    wakeups_at_grace = Ipc_gate_fake::state.wakeups;
  };
  EXPECT_EQ(ctl(g, 3, 2, {Qk::Kobject_bind, 0x100, QK_ITEM_TYPE_MAP, obj_item(Thread_slot)}, 1)
              .raw, 0u);
  EXPECT_EQ(g->thread(), t);
  EXPECT_EQ(g->label(), 0x100u);
  EXPECT_EQ(t->ref_cnt(), refs + 1);
  EXPECT_EQ(wakeups_at_grace, 1u);
  EXPECT_EQ(Ipc_gate_fake::state.wakeups, 2u);

  // Rebinding drops the reference on the old thread.
  EXPECT_EQ(ctl(g, 2, 2, {Qk::Kobject_bind, 0x200, QK_ITEM_TYPE_MAP,
                          obj_item(Thread_slot + 10)}, 1).raw, 0u);
  EXPECT_EQ(g->thread(), t2);
  // Label and thread are exchanged together: 0x100 with t has become 0x200 with t2.
  EXPECT_EQ(g->label(), 0x200u);
  EXPECT_EQ(t->ref_cnt(), refs);
  EXPECT_EQ(t2->ref_cnt(), refs2 + 1);

  drop(g->ctl());
  EXPECT_EQ(t2->ref_cnt(), refs2);
}

TEST_F(Ipc_gate_test, InfoAndOtherControlOps)
{
  Ipc_gate_ctl *g = bound_gate();
  ASSERT_TRUE(g);
  struct Case
  {
    char const *what;
    unsigned words;
    std::initializer_list<Mword> mrs;
    Mword result;
  };
  Case const cases[] = {
    {"no words", 0, {}, error_raw(-22)},
    {"info, without rights", 1, {Qk::Gate_info}, qk_msgtag_t(0, 1, 0, 0).raw},
    {"op 0 with one word", 1, {0}, error_raw(-22)},
    {"unknown op", 1, {0x12}, error_raw(-38)},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      utcb.mr[0] = 0x5555;
      EXPECT_EQ(ctl(g, 0, c.words, c.mrs).raw, c.result);
      // Picks out the info row, the only one answered with one word; that word is the label 0x40
      // set by bound_gate().
      if (c.result == qk_msgtag_t(0, 1, 0, 0).raw)
        {
          EXPECT_EQ(utcb.mr[0], 0x40u);
        }
    }
  // The control part answers the kernel-object protocol itself, even for opcodes it refuses, and
  // passes none of these messages to the thread.
  EXPECT_EQ(Ipc_gate_fake::state.forwards, 0u);

  // A send-only info leaves the caller's words and tag alone.
  utcb.mr[0] = Qk::Gate_info;
  frame.r[0] = qk_msgtag_t(Qk::Proto_kobject, 1, 0, 0).raw;
  g->ctl()->invoke(1, 0, &frame, &utcb);
  EXPECT_EQ(frame.r[0], qk_msgtag_t(Qk::Proto_kobject, 1, 0, 0).raw);
  EXPECT_EQ(utcb.mr[0], Mword(Qk::Gate_info));
  drop(g->ctl());
}

// A server takes its own capability out of the count, so that the gate
// dies with the last client capability.
TEST_F(Ipc_gate_test, ReferenceDecrementLowersTheCountThatUnmapsSee)
{
  Counting_irq irq;
  ASSERT_TRUE(t->register_delete_irq(&irq));
  Ipc_gate_ctl *g = bound_gate();
  ASSERT_TRUE(g);
  Mword const server = 30, client = 31;
  give(caller, g->ctl(), server);
  // Mapping from the server's slot, rather than giving the gate a second time, puts both
  // capabilities under one mapping root, which then counts 2.
  ASSERT_FALSE(obj_map(caller->obj_space(), server, 1, caller->obj_space(), client, reap)
                 .error());
  ASSERT_EQ(g->mapping_root()->cap_count(), 2u);

  // Changing the count is for the gate's controller; one word is too short.
  EXPECT_EQ(ctl(g, 1, 2, {Qk::Kobject_dec_refcnt, 1}).raw, error_raw(-1));
  EXPECT_EQ(ctl(g, 0, 1, {Qk::Kobject_dec_refcnt}).raw, error_raw(-22));
  EXPECT_EQ(g->mapping_root()->cap_count(), 2u);

  // Takes 1 off the count of 2 and answers with the new count, 1, in the first word.
  ASSERT_EQ(ctl(g, 3, 2, {Qk::Kobject_dec_refcnt, 1}).raw, qk_msgtag_t(0, 1, 0, 0).raw);
  EXPECT_EQ(utcb.mr[0], 1u);
  // Nothing is removed at once.
  EXPECT_FALSE(caller->slot(server)->empty());
  EXPECT_FALSE(caller->slot(client)->empty());
  EXPECT_EQ(irq.hits, 0u);

  // The client's capability is now the last counted one.
  (void)obj_fpage_unmap(caller->obj_space(), Qk_fpage::obj(client, 0, 0xf),
                        Obj_space::Unmap_own, reap);
  reap.process();
  EXPECT_EQ(irq.hits, 1u);
  // Only the client's slot was unmapped. Its removal brought the lowered count from 1 to 0, so the
  // gate was deleted and the server's remaining capability went with it.
  EXPECT_TRUE(caller->slot(server)->empty());
  EXPECT_EQ(gate_quota.current(), 0u);
}

TEST_F(Ipc_gate_test, ForwardsWithTheLabelAndTheCapabilityRights)
{
  Kobject_iface *g = Ipc_gate::create(&gate_quota, t, 0x41);
  ASSERT_TRUE(g);
  for (Mword rights : {0u, 1u, 2u, 3u})
    {
      SCOPED_TRACE(rights);
      frame.r[0] = qk_msgtag_t(0, 1, 0, 0).raw;
      g->invoke(3, rights, &frame, &utcb);
      EXPECT_EQ(Ipc_gate_fake::state.last_forward.partner, t);
      // The server's low bits are kept, the rights ORed in.
      EXPECT_EQ(Ipc_gate_fake::state.last_forward.label, 0x41u | rights);
      EXPECT_EQ(Ipc_gate_fake::state.last_forward.dst, 3u);
    }

  // The plain gate forwards even the control protocol.
  Ipc_gate_fake::reset();
  EXPECT_EQ(call(g, 3, qk_msgtag_t(Qk::Proto_kobject, 1, 0, 0), {Qk::Gate_info}).raw,
            qk_msgtag_t(Qk::Proto_kobject, 1, 0, 0).raw);
  // The forward count proves that the plain part did not interpret the info request; the tag comes
  // back as it was sent.
  EXPECT_EQ(Ipc_gate_fake::state.forwards, 1u);

  // Neither send nor receive.
  frame.r[0] = 0;
  utcb.error = 0;
  g->invoke(4, 3, &frame, &utcb);
  EXPECT_EQ(frame.r[0], Err_flag);
  EXPECT_EQ(utcb.error, Mword(Qk::Ipc_not_existent));
  EXPECT_EQ(Ipc_gate_fake::state.forwards, 1u);

  drop(g);
}

TEST_F(Ipc_gate_test, DowngradeLeavesOnlyForwarding)
{
  Ipc_gate_ctl *g = bound_gate();
  ASSERT_TRUE(g);
  // Attributes other than Attr_ctl leave the control interface in place.
  EXPECT_EQ(g->ctl()->downgrade(0x10), g->ctl());
  Kobject_iface *plain = g->ctl()->downgrade(Ipc_gate::Attr_ctl);
  EXPECT_EQ(plain, g->plain());
  EXPECT_EQ(plain->downgrade(Ipc_gate::Attr_ctl), plain);
  // Both parts share one mapping root, so capabilities to either count towards the lifetime of the
  // same gate.
  EXPECT_EQ(plain->mapping_root(), g->ctl()->mapping_root());
  // Both parts cast down to the gate; only the control part to its class.
  EXPECT_EQ(kobject_cast<Ipc_gate>(plain), g);
  EXPECT_EQ(kobject_cast<Ipc_gate>(g->ctl()), g);
  EXPECT_EQ(kobject_cast<Ipc_gate_ctl>(g->ctl()), g);
  EXPECT_EQ(kobject_cast<Ipc_gate_ctl>(plain), nullptr);
  EXPECT_EQ(kobject_cast<Thread_object>(plain), nullptr);
  drop(g->ctl());
}

TEST_F(Ipc_gate_test, SenderToAnUnboundGate)
{
  Ipc_gate *g = kobject_cast<Ipc_gate>(Ipc_gate::create(&gate_quota, nullptr, 0x40));
  ASSERT_TRUE(g);
  // Sends through the control part with tag label 0, which is not the control protocol, so the
  // gate treats the message as IPC. The capability's rights are 1.
  auto send = [&](Mword timeouts) {
    frame.r[0] = qk_msgtag_t(0, 1, 0, 0).raw;
    frame.r[3] = timeouts;
    utcb.error = 0;
    g->ctl()->invoke(3, 1, &frame, &utcb);
  };

  // A zero send timeout fails at once, without waiting.
  for (Mword timeouts : {0x04000000u, 0x00000000u + (Mword(Qk::Timeout::Absolute) << 16)})
    {
      SCOPED_TRACE(timeouts);
      // Zeroed buffer registers leave no stale time for the absolute timeout of the second round.
      utcb.br[0] = utcb.br[1] = 0;
      send(timeouts);
      EXPECT_EQ(frame.r[0], Err_flag);
      EXPECT_EQ(utcb.error, Mword(Qk::Ipc_send_timeout));
    }
  EXPECT_EQ(Ipc_gate_fake::state.waits, 0u);

  // The wait's own error goes to the caller.
  Ipc_gate_fake::state.wait_error = Qk::Ipc_send_timeout;
  // A finite send timeout that is not zero: the sender does wait, and with a deadline of kind At.
  send(0x04010000);
  EXPECT_EQ(utcb.error, Mword(Qk::Ipc_send_timeout));
  EXPECT_EQ(Ipc_gate_fake::state.last_deadline.kind, Ipc_deadline::At);

  // Woken but still unbound.
  Ipc_gate_fake::state.wait_error = 0;
  send(0);
  EXPECT_EQ(Ipc_gate_fake::state.last_deadline.kind, Ipc_deadline::Forever);
  EXPECT_EQ(frame.r[0], Err_flag);
  EXPECT_EQ(utcb.error, Mword(Qk::Ipc_not_existent));
  EXPECT_EQ(Ipc_gate_fake::state.forwards, 0u);

  // A bind while the sender waits: the message is delivered.
  Ipc_gate_fake::state.during_wait = [&] {
    // The bind runs inside the sender's own invoke, so it needs its own frame and UTCB; using the
    // fixture's would overwrite the message still waiting to be sent.
    Qk::Utcb u{};
    Trap_state f{};
    u.mr[0] = Qk::Kobject_bind;
    u.mr[1] = 0x80;
    u.mr[2] = QK_ITEM_TYPE_MAP;
    u.mr[3] = obj_item(Thread_slot);
    f.r[0] = qk_msgtag_t(Qk::Proto_kobject, 2, 1, 0).raw;
    g->ctl()->invoke(3, 3, &f, &u);
  };
  send(0);
  EXPECT_EQ(Ipc_gate_fake::state.forwards, 1u);
  EXPECT_EQ(Ipc_gate_fake::state.last_forward.partner, t);
  // The new label 0x80 with the sender's rights 1 ORed in: the gate reads its label after the
  // wait, not the 0x40 it had before.
  EXPECT_EQ(Ipc_gate_fake::state.last_forward.label, 0x81u);
  drop(g->ctl());
}

TEST_F(Ipc_gate_test, LocalToTheTaskOfItsThread)
{
  // The gate is local to the task of its bound thread, so t has to be running in the caller's task
  // before the checks.
  start(t);
  Task *other = new_task(&root);
  ASSERT_TRUE(other);
  Ipc_gate_ctl *g = bound_gate();
  ASSERT_TRUE(g);
  Kobject_iface *unbound = Ipc_gate::create(&gate_quota, nullptr, 0x80);
  ASSERT_TRUE(unbound);

  // Both interfaces answer the label as the local id.
  for (Kobject_iface *i : {g->plain(), g->ctl()})
    {
      EXPECT_TRUE(i->is_local(caller));
      EXPECT_FALSE(i->is_local(other));
      EXPECT_EQ(i->obj_id(), 0x40u);
    }
  EXPECT_FALSE(unbound->is_local(caller));
  // An unbound gate has no task to compare with, and a null task must not count as a match for
  // that.
  EXPECT_FALSE(unbound->is_local(nullptr));

  drop(g->ctl());
  drop(unbound);
  delete other;
}

TEST_F(Ipc_gate_test, DeletionFiresTheDeletionIrqOnceAndReleasesEverything)
{
  Counting_irq irq;
  ASSERT_TRUE(t->register_delete_irq(&irq));
  Ipc_gate_ctl *g = bound_gate();
  ASSERT_TRUE(g);
  EXPECT_EQ(t->ref_cnt(), refs + 1);
  // The only capability to the gate, so the unmap below finds nothing else to remove.
  give(caller, g->ctl(), 30);
  (void)obj_fpage_unmap(caller->obj_space(), Qk_fpage::obj(30, 0, 0xf),
                        Obj_space::Unmap_own | Obj_space::Unmap_delete, reap);
  reap.process();
  EXPECT_EQ(irq.hits, 1u);
  EXPECT_EQ(t->ref_cnt(), refs);
  EXPECT_EQ(gate_quota.current(), 0u);
  // Senders may be waiting on a gate when it goes, so deletion has to wake them.
  EXPECT_GE(Ipc_gate_fake::state.wakeups, 1u);

  // A gate whose last capability only forwards tells the server too: the
  // clients of a server hold such capabilities.
  Kobject_iface *plain = Ipc_gate::create(&gate_quota, t, 0x40);
  ASSERT_TRUE(plain);
  drop(plain);
  // One more hit for the second gate: the IRQ stays registered with the thread and fires once for
  // each gate deleted.
  EXPECT_EQ(irq.hits, 2u);
  EXPECT_EQ(t->ref_cnt(), refs);
  EXPECT_EQ(gate_quota.current(), 0u);
}

} // namespace
