/*
 * Tests how an invocation of a factory becomes a new kernel object behind a capability of the
 * caller, and how its memory is charged and given back. The first two tests call the window
 * decoder and the creator table directly. The others go through the fixture's create(), which puts
 * the receive buffer and arguments into utcb and the tag into frame, invokes the factory and
 * returns the tag left in frame. The result is then looked up in the caller's slots and the
 * quota's current() is compared, after drop() where the object has to go first.
 */
#include <gtest/gtest.h>

#include <string>

#include "cap_map.h"
#include "factory.h"
#include "kernel_stubs.h"
#include "kobject_hooks_fake.h"
#include "slab_poison.h"
#include "task_fixture.h"

namespace {

constexpr Mword Own_delete = Obj_space::Unmap_own | Obj_space::Unmap_delete;
// A new task costs its quota sizeof(Task) plus these 16384 bytes; the expected charges below are
// built from that sum.
constexpr Mword Task_dir = 16 * 1024;

// Error answers are a bare label without words, items or flags, so a whole raw tag can be compared
// at once.
[[nodiscard]] constexpr Mword label_tag(int label) { return qk_msgtag_t(label, 0, 0, 0).raw; }

TEST(Factory_rcv_window, DecodesTheObjectBuffer)
{
  struct Case
  {
    char const *what;
    unsigned index;
    Mword buf, next;
    bool ok;
    Mword window;
  };
  // A one-word buffer has bits 1 and 3 set and carries its slot from bit 12 up: 0x7005a keeps
  // 0x70000, its bits 4-7 (5) become the low four bits, and 0x30 is added, which gives 0x70035.
  // With bit 3 alone, the next register is taken as the window, and it has to be an object
  // flexpage.
  Case const cases[] = {
    {"one-word buffer names slot 10", 0, 0xa00a, 0, true, 0xa030},
    {"one-word buffer moves bits 4-7 to the rights", 3, 0x7005a, 0, true, 0x70035},
    {"two-word buffer: the next register is the window", 5, 0x8, Qk_fpage::obj(0x40, 4, 0).raw,
     true, Qk_fpage::obj(0x40, 4, 0).raw},
    {"zero buffer word", 0, 0, 0, false, 0},
    {"not a buffer (bit 3 clear)", 0, 0xa002, 0, false, 0},
    {"window of memory", 0, 0x8, Qk_fpage::mem(0x100000, 12, 7).raw, false, 0},
    {"window of I/O ports", 0, 0x8, Qk_fpage::io(0x10, 4, 0).raw, false, 0},
    {"two-word buffer in the last register", 57, 0x8, 0, false, 0},
    {"index beyond the buffer registers", 58, 0xa00a, 0, false, 0},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Qk::Utcb u{};
      // The index under test sits from bit 10 up, so index 5 gives 0x141f.
      u.bdr = c.index << 10 | 0x1f;  // the other indices do not matter
      // The last two rows lie at the end of the array: 57 has no register after it and 58 names
      // none. The two guards keep the test's own writes in bounds.
      if (c.index < Qk::Utcb_brs)
        u.br[c.index] = c.buf;
      if (c.index + 1 < Qk::Utcb_brs)
        u.br[c.index + 1] = c.next;
      // A value that no row expects as a window: a refused buffer must leave the output as it was.
      Qk_fpage w(0x1234);
      ASSERT_EQ(Factory::rcv_window(&u, &w), c.ok);
      EXPECT_EQ(w.raw, c.ok ? c.window : 0x1234u);
    }
}

TEST(Factory_table, RegistrationMistakesStopTheKernel)
{
  struct Case
  {
    long label;
    char const *message;
  };
  // The first two labels are refused as such, the last two because a creator already holds their
  // place. A message that ends in a colon and a blank is only the start of the panic text.
  Case const cases[] = {
    {1, "error: registering factory for invalid protocol/label: 1\n"},
    {-23, "error: registering factory for invalid protocol/label: -23\n"},
    {-15, "error: factory for protocol/label -15 already registered: "},
    {-11, "error: factory for protocol/label -11 already registered: "},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.label);
      try
        {
          Factory::register_factory(c.label, Factory::create);
          ADD_FAILURE() << "no panic";
        }
      catch (Kernel_panic const &e)
        {
          // rfind() with position 0 can match only at the start, so this is a prefix test.
          EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
  // A refused registration must not replace the old entry: Factory::create was offered for -11
  // too, yet Task::create is still there.
  EXPECT_EQ(Factory::create_fn(-15), &Factory::create);
  EXPECT_EQ(Factory::create_fn(-11), &Task::create);
}

class Factory_test : public Task_fixture
{
protected:
  // Invoke f for kind with the given argument words; the capability goes
  // to slot through a one-word receive buffer.
  qk_msgtag_t create(Factory *f, int kind, std::initializer_list<Mword> args, Mword slot,
                     Mword rights = 3, Mword dst = 3)
  {
    utcb.bdr = 0;
    // Slot 10 gives 0xa00a, the first buffer of the decoder test.
    utcb.br[0] = (slot << 12) | 0xa;
    utcb.mr[0] = Mword(kind);
    // Register 0 holds the kind, so arguments start at 1, and i ends up as the word count of the
    // tag: two arguments make 3 words.
    unsigned i = 1;
    for (Mword a : args)
      utcb.mr[i++] = a;
    frame.r[0] = qk_msgtag_t(Qk::Proto_factory, i, 0, 0).raw;
    f->invoke(dst, rights, &frame, &utcb);
    return qk_msgtag_t(frame.r[0]);
  }

  template<typename T>
  T *at(Mword slot)
  { return kobject_cast<T>(caller->lookup(slot)); }

  // The caller's capability in slot goes, deleting what it names.
  void drop(Mword slot)
  {
    (void)obj_fpage_unmap(caller->obj_space(), Qk_fpage::obj(slot, 0, 0xf), Own_delete, reap);
    // The unmap is handed the reap list, and the list is worked off here so that a test can check
    // the charges right after drop().
    reap.process();
  }

  Test_quota parent{0x100000};
};

TEST_F(Factory_test, CreatesTaskIntoTheNamedSlot)
{
  Factory f(&parent, 0x10000);
  qk_msgtag_t r = create(&f, Qk::Proto_task, {0x40001, 0}, 10);
  EXPECT_EQ(r.raw, 0x40u);
  EXPECT_EQ(utcb.mr[0], 0x38u);
  Task *t = at<Task>(10);
  ASSERT_TRUE(t);
  EXPECT_EQ(caller->slot(10)->rights(), 3u);
  EXPECT_TRUE(caller->slot(10)->flags() & Cap_slot::Delete);
  EXPECT_EQ(t->ram_quota(), &f);
  // The charge goes to the invoked factory, which is also the new task's quota.
  EXPECT_EQ(f.current(), sizeof(Task) + Task_dir);

  drop(10);
  EXPECT_EQ(f.current(), 0u);
  EXPECT_EQ(Kobject_hooks_fake::state.grace_periods, 1u);
}

TEST_F(Factory_test, SendOnlyOrNoFlagsCreatesNothing)
{
  Factory f(&parent, 0x10000);
  // Both values lack bit 1, the receive flag that the default dst of 3 has.
  for (Mword dst : {0u, 1u})
    {
      SCOPED_TRACE(dst);
      qk_msgtag_t r = create(&f, Qk::Proto_task, {0, 0}, 10, 3, dst);
      // The tag is still the request's own: the kind and two arguments, 3 words.
      EXPECT_EQ(r.raw, qk_msgtag_t(Qk::Proto_factory, 3, 0, 0).raw);
      EXPECT_FALSE(caller->lookup(10));
      EXPECT_EQ(f.current(), 0u);
    }
  // A send-only call with a bad label does not answer either.
  frame.r[0] = qk_msgtag_t(-11, 1, 0, 0).raw;
  f.invoke(1, 3, &frame, &utcb);
  EXPECT_EQ(frame.r[0], qk_msgtag_t(-11, 1, 0, 0).raw);

  // Receive only: the receive phase of the IPC path.
  f.invoke(2 | 4, 3, &frame, &utcb);
  EXPECT_EQ(Kobject_hooks_fake::state.receives, 1u);
  EXPECT_TRUE(Kobject_hooks_fake::state.last_receive.open_wait);
}

TEST_F(Factory_test, MalformedInvocationsAnswerTheirError)
{
  Factory f(&parent, 0x10000);
  struct Case
  {
    char const *what;
    Mword tag, rights, kind, buf;
    Mword r0, error;
  };
  // With this flag in the tag the error code is in utcb.error, here 9. Rows that answer with a
  // label expect utcb.error to stay 0.
  constexpr Mword Overflow = 0x8000;
  Case const cases[] = {
    {"wrong protocol", qk_msgtag_t(-11, 3, 0, 0).raw, 3, Mword(-11), 0xa00a, label_tag(-39), 0},
    {"no control right", qk_msgtag_t(-15, 3, 0, 0).raw, 1, Mword(-11), 0xa00a, label_tag(-1), 0},
    {"no words", qk_msgtag_t(-15, 0, 0, 0).raw, 3, Mword(-11), 0xa00a, label_tag(-1001), 0},
    {"no receive buffer", qk_msgtag_t(-15, 3, 0, 0).raw, 3, Mword(-11), 0, Overflow, 9},
    {"memory receive window", qk_msgtag_t(-15, 3, 0, 0).raw, 3, Mword(-11), 0x8, Overflow, 9},
    {"kind -1 has a name only", qk_msgtag_t(-15, 3, 0, 0).raw, 3, Mword(-1), 0xa00a,
     label_tag(-19), 0},
    {"kind -16", qk_msgtag_t(-15, 3, 0, 0).raw, 3, Mword(-16), 0xa00a, label_tag(-19), 0},
    {"kind -17", qk_msgtag_t(-15, 3, 0, 0).raw, 3, Mword(-17), 0xa00a, label_tag(-19), 0},
    {"kind 1", qk_msgtag_t(-15, 3, 0, 0).raw, 3, 1, 0xa00a, label_tag(-19), 0},
    {"kind -23", qk_msgtag_t(-15, 3, 0, 0).raw, 3, Mword(-23), 0xa00a, label_tag(-19), 0},
    {"task kind with two words", qk_msgtag_t(-15, 2, 0, 0).raw, 3, Mword(-11), 0xa00a,
     label_tag(-22), 0},
    {"factory kind with two words", qk_msgtag_t(-15, 2, 0, 0).raw, 3, Mword(-15), 0xa00a,
     label_tag(-22), 0},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      utcb = Qk::Utcb{};
      utcb.mr[0] = c.kind;
      // An acceptable limit for the factory kind, so that its two-word row can fail only for the
      // word count.
      utcb.mr[2] = 0x1000;
      utcb.br[0] = c.buf;
      // Read as the window only by the row whose buffer is 0x8; the one-word buffers do not use
      // it.
      utcb.br[1] = Qk_fpage::mem(0, 12, 7).raw;
      frame.r[0] = c.tag;
      f.invoke(3, c.rights, &frame, &utcb);
      EXPECT_EQ(frame.r[0], c.r0);
      EXPECT_EQ(utcb.error, c.error);
      EXPECT_FALSE(caller->lookup(10));
      // Whatever stage refuses the call, no charge may be left behind.
      EXPECT_EQ(f.current(), 0u);
    }
}

TEST_F(Factory_test, QuotaRefusesPastItsLimit)
{
  // Room for one task and 0x100 bytes more, which is far less than a second task needs.
  Factory f(&parent, sizeof(Task) + Task_dir + 0x100);
  ASSERT_EQ(create(&f, Qk::Proto_task, {0, 0}, 10).raw, 0x40u);
  Mword const used = f.current();

  EXPECT_EQ(create(&f, Qk::Proto_task, {0, 0}, 11).raw, label_tag(-12));
  EXPECT_FALSE(caller->lookup(11));
  EXPECT_EQ(f.current(), used);
  // The parent pays only for what was charged to it directly.
  EXPECT_EQ(parent.current(), 0u);

  drop(10);
  EXPECT_EQ(f.current(), 0u);
}

TEST_F(Factory_test, FactoryKindLimits)
{
  struct Case
  {
    char const *what;
    Mword own_limit;  // of the invoked factory; 0: unlimited
    Mword limit;
    Mword r0;
  };
  // A limit has to lie between 1 and 0x7ffffffe. The child's limit and its object are charged
  // together, so 0x1000 does not fit a parent of 0x1000 because sizeof(Factory) comes on top,
  // while 0x100 does.
  Case const cases[] = {
    {"limit 0", 0, 0, label_tag(-12)},
    {"limit 0x7fffffff", 0, 0x7fffffff, label_tag(-12)},
    {"limit 0xffffffff", 0, 0xffffffff, label_tag(-12)},
    {"limit and object beyond the parent", 0x1000, 0x1000, label_tag(-12)},
    {"largest limit", 0, 0x7ffffffe, 0x40},
    {"limit inside the parent", 0x1000, 0x100, 0x40},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Factory f(&parent, c.own_limit);
      ASSERT_EQ(create(&f, Qk::Proto_factory, {0x40001, c.limit}, 12).raw, c.r0);
      Factory *n = at<Factory>(12);
      if (c.r0 != 0x40)
        {
          EXPECT_FALSE(n);
          EXPECT_EQ(f.current(), 0u);
          continue;
        }
      ASSERT_TRUE(n);
      EXPECT_EQ(n->limit(), c.limit);
      EXPECT_EQ(n->parent(), &f);
      // The quota part has to start at the address of the factory itself.
      EXPECT_EQ(static_cast<void *>(n), static_cast<void *>(static_cast<Ram_quota *>(n)));
      // A factory with limit 0 is unlimited and keeps no count, so its current() stays 0 even
      // after a success.
      EXPECT_EQ(f.current(), c.own_limit ? c.limit + sizeof(Factory) : 0);
      drop(12);
      EXPECT_EQ(f.current(), 0u);
    }
}

// A child factory whose last capability goes stays while objects created
// through it live; the last of them frees it, and its own charge goes
// back to the parent.
TEST_F(Factory_test, DyingFactoryLivesUntilItsLastChargeIsRefunded)
{
  // Builds a chain: root creates p, p creates c, and c creates the task. Each creation is charged
  // to the factory invoked for it.
  ASSERT_EQ(create(&root, Qk::Proto_factory, {0, 0x100000}, 20).raw, 0x40u);
  Factory *p = at<Factory>(20);
  ASSERT_TRUE(p);
  ASSERT_EQ(create(p, Qk::Proto_factory, {0, 0x40000}, 21).raw, 0x40u);
  Factory *c = at<Factory>(21);
  ASSERT_TRUE(c);
  EXPECT_EQ(p->current(), 0x40000 + sizeof(Factory));
  ASSERT_EQ(create(c, Qk::Proto_task, {0, 0}, 22).raw, 0x40u);
  Mword const task_charge = c->current();
  EXPECT_EQ(task_charge, sizeof(Task) + Task_dir);

  // From here c is held only by the charge of the task in slot 22. It may be read until drop(22)
  // and not after.
  drop(21);
  EXPECT_FALSE(caller->lookup(21));
  // Still there, dying: no further charges succeed.
  EXPECT_EQ(c->current(), task_charge | Ram_quota::Dying);
  EXPECT_EQ(p->current(), 0x40000 + sizeof(Factory));
  EXPECT_EQ(create(c, Qk::Proto_task, {0, 0}, 23).raw, label_tag(-12));

  // The task's refunds bring the dying quota to nothing: it is freed and
  // the parent gets its charge back, from values read before the freed
  // element could be reused.
  {
    Slab_poison poison;
    drop(22);
  }
  // The child's whole charge returns at once, its limit of 0x40000 as well as sizeof(Factory).
  EXPECT_EQ(p->current(), 0u);

  drop(20);
}

TEST_F(Factory_test, DyingCallerGetsNothing)
{
  Factory f(&parent, 0x10000);
  Reap_list r;
  // Deletion is only started and r is not processed before the call, so the caller is dying but
  // still there to invoke the factory.
  caller->initiate_deletion(r);
  // The same answer as for a missing receive buffer: the overflow flag with error 9, and nothing
  // stays charged.
  EXPECT_EQ(create(&f, Qk::Proto_task, {0, 0}, 10).raw, 0x8000u);
  EXPECT_EQ(utcb.error, 9u);
  EXPECT_EQ(f.current(), 0u);
}

} // namespace
