/*
 * Drives an interrupt object through its message protocol and through raw hits, and checks what
 * reaches the chip and the bound thread. The fake chip logs pin operations as text until take()
 * drains them, the fake threads log the labels they receive, and a replaced hook records receive
 * phases. A typical test makes an object, attaches it to the pin, gives the caller a thread
 * capability, binds, unmasks and then hits. Created objects and filled slots are remembered so
 * that teardown can undo them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "arm/cpu.h"
#include "boot_alloc.h"
#include "cap_map.h"
#include "factory.h"
#include "irq.h"
#include "irq_chip_soft.h"
#include "irq_object_fakes.h"
#include "kmem_slab.h"
#include "proc.h"
#include "task_fixture.h"

namespace {

using Calls = std::vector<std::string>;

constexpr unsigned Pin = 3;
constexpr Mword Thread_slot = 20;
constexpr Mword Other_slot = 21;

[[nodiscard]] Mword item(Mword slot) { return Qk_fpage::obj(slot, 0, 0xf).raw; }

struct Receive_call
{
  Irq_sender *partner;
  bool open_wait;
};

// Filled by record_receive, which is installed through a plain function pointer and so cannot
// carry the test object.
std::vector<Receive_call> receives;

void record_receive(Trap_state *, Qk::Utcb *, Irq_sender *partner, bool open_wait)
{
  receives.push_back({ partner, open_wait });
}

class Irq_object_test : public Task_fixture
{
protected:
  void SetUp() override
  {
    Task_fixture::SetUp();
    Irq_object_fakes::ensure_sw_chip();
    Irq_object_fakes::install_thread_lookup();
    Boot_alloc::kernel = Boot_alloc();
    chip.emplace(8);
    // CPUs 0 and 1 are online as routing targets; the rebind test counts on CPU 7 being offline.
    Cpu::set_online(0);
    Cpu::set_online(1);
    receives.clear();
    saved_receive = Irq_sender::receive_phase;
    Irq_sender::receive_phase = record_receive;
    Proc::cli();
  }

  void TearDown() override
  {
    Proc::sti();
    Irq_sender::receive_phase = saved_receive;
    Irq_object_fakes::restore_thread_lookup();
    // Capabilities go before the objects, since a slot may name an IRQ that the next loop deletes.
    // The base teardown comes last because the caller's space is still needed here.
    for (Mword s : given)
      (void)obj_fpage_unmap(caller->obj_space(), Qk_fpage::obj(s, 0, 0xf),
                            Obj_space::Unmap_own, reap);
    for (Irq_sender *i : irqs)
      delete i;
    Task_fixture::TearDown();
  }

  // Creates the object through the factory function, on the fixture's quota unless q is given. On
  // failure it returns null and leaves the code in last_err; success does not reset last_err.
  Irq_sender *make(Ram_quota *q = nullptr)
  {
    Qk::Err err = Qk::QK_EOK;
    Kobject *o = Factory::create_fn(Qk::Proto_irq_sender)(q ? q : &quota, nullptr, qk_msgtag_t(),
                                                          &utcb, &err);
    if (!o)
      {
        last_err = err;
        return nullptr;
      }
    auto *i = static_cast<Irq_sender *>(o);
    irqs.push_back(i);
    return i;
  }

  void give_cap(Kobject_iface *o, Mword slot, Unsigned8 rights = 3)
  {
    give(caller, o, slot, rights);
    given.push_back(slot);
  }

  // Sends the bind request: two words, the operation and the label, then one item naming the
  // thread's slot. rights are those of the IRQ capability used for the call, and dst 1 makes it
  // send-only. Success answers a raw tag of 0.
  qk_msgtag_t bind(Irq_sender *i, Mword label, Mword slot = Thread_slot, Mword rights = 3,
                   Mword dst = 3)
  {
    return call(i, rights, qk_msgtag_t(-10, 2, 1, 0), { 0x10, label, 0x8, item(slot) }, dst);
  }

  qk_msgtag_t detach(Irq_sender *i, Mword rights = 3)
  {
    return call(i, rights, qk_msgtag_t(-18, 1, 0, 0), { 1 });
  }

  // The caller goes on to wait for the IRQ: no answer of its own.
  void unmask(Irq_sender *i)
  {
    std::size_t const n = receives.size();
    qk_msgtag_t const tag(-1, 1, 0, 0);
    // Getting the sent tag back shows that no answer replaced it.
    EXPECT_EQ(call(i, 3, tag, { 0 }).raw, tag.raw);
    ASSERT_EQ(receives.size(), n + 1);
    EXPECT_EQ(receives.back().partner, i);
  }

  // On the fake chip's pin, as the interrupt-controller object leaves it.
  void attach(Irq_sender *i)
  {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(chip->attach(i, Pin));
    (void)chip->take();
  }

  Test_quota quota{0x10000};
  std::optional<Fake_chip> chip;
  Fake_irq_thread thread;
  Fake_irq_thread other;
  std::vector<Irq_sender *> irqs;
  std::vector<Mword> given;
  int last_err = 0;
  void (*saved_receive)(Trap_state *, Qk::Utcb *, Irq_sender *, bool);
};

TEST_F(Irq_object_test, CreationChargesTheQuotaAndStartsUnboundOnTheSoftwareChip)
{
  Irq_sender *i = make();
  ASSERT_TRUE(i);
  EXPECT_EQ(quota.current(), Irq::Slab_elem);
  EXPECT_EQ(i->chip(), Irq_chip_soft::sw_chip());
  EXPECT_EQ(i->pin(), 0u);
  EXPECT_FALSE(i->unmasked());
  EXPECT_FALSE(i->edge());
  EXPECT_EQ(i->queued(), 0u);
  EXPECT_EQ(i->label(), ~Mword(0));
  EXPECT_EQ(i->bound(), nullptr);
  EXPECT_EQ(kobject_cast<Irq>(i), static_cast<Irq *>(i));

  // Taken off the list first, or teardown would delete the object a second time.
  irqs.clear();
  delete i;
  EXPECT_EQ(quota.current(), 0u);

  // A quota without room: no object and nothing charged.
  Test_quota small(Irq::Slab_elem - 1);
  // The quota is one byte short of what an object is charged.
  EXPECT_EQ(make(&small), nullptr);
  EXPECT_EQ(last_err, 12);
  EXPECT_EQ(small.current(), 0u);
}

TEST_F(Irq_object_test, LevelInterruptsCollapseIntoOneMessageAndStayMaskedUntilUnmask)
{
  Irq_sender *i = make();
  attach(i);
  give_cap(&thread, Thread_slot);
  ASSERT_EQ(bind(i, 0x77).raw, 0u);
  EXPECT_EQ(chip->take(), (Calls{ "set_cpu 3 0" }));
  unmask(i);
  EXPECT_EQ(chip->take(), (Calls{ "unmask 3" }));

  // Twice before the driver receives: masked once, one message queued.
  i->hit();
  i->hit();
  // The first hit masks the level pin, so the second needs just an ack. Both are counted, yet the
  // thread gets one message.
  EXPECT_EQ(chip->take(), (Calls{ "mask_and_ack 3", "ack 3" }));
  EXPECT_EQ(i->queued(), 2u);
  EXPECT_EQ(thread.deliveries, 1u);
  EXPECT_TRUE(i->in_sender_list());

  // An unmask while the message still waits leaves the pin masked.
  unmask(i);
  EXPECT_TRUE(chip->take().empty());
  EXPECT_FALSE(i->unmasked());

  ASSERT_TRUE(thread.receive());
  EXPECT_EQ(thread.labels, (std::vector<Mword>{ 0x77 }));
  EXPECT_EQ(i->queued(), 0u);
  EXPECT_TRUE(chip->take().empty());

  // Taking the message cleared the count, so this unmask reaches the pin.
  unmask(i);
  EXPECT_EQ(chip->take(), (Calls{ "unmask 3" }));
  EXPECT_TRUE(i->unmasked());
}

TEST_F(Irq_object_test, EdgeInterruptsMaskOnlyWhileOneIsQueuedAndUnmaskOnTheTake)
{
  Irq_sender *i = make();
  // Set before attach, which picks up the edge mode.
  chip->edge_pin = Pin;
  attach(i);
  ASSERT_TRUE(i->edge());
  give_cap(&thread, Thread_slot);
  ASSERT_EQ(bind(i, 5).raw, 0u);
  unmask(i);
  (void)chip->take();

  i->hit();
  // With nothing queued, an edge hit is acknowledged and the pin stays open for a further edge.
  // The second hit finds a message queued and masks the pin.
  EXPECT_EQ(chip->take(), (Calls{ "ack 3" }));
  i->hit();
  EXPECT_EQ(chip->take(), (Calls{ "mask_and_ack 3" }));
  EXPECT_FALSE(i->unmasked());

  // The later interrupt had masked the pin: taking the message unmasks it.
  ASSERT_TRUE(thread.receive());
  EXPECT_EQ(chip->take(), (Calls{ "unmask 3" }));
  EXPECT_TRUE(i->unmasked());

  // A single interrupt taken changes nothing at the pin.
  i->hit();
  ASSERT_TRUE(thread.receive());
  EXPECT_EQ(chip->take(), (Calls{ "ack 3" }));
}

TEST_F(Irq_object_test, TriggerDeliversInOrderToAWaitingThread)
{
  Irq_sender *i = make();
  // Unbound: nothing visible, and no count that would swallow a later hit.
  (void)call(i, 3, qk_msgtag_t(-1, 0, 0, 0), {});
  EXPECT_EQ(i->queued(), 0u);
  EXPECT_EQ(receives.size(), 1u);

  give_cap(&thread, Thread_slot);
  ASSERT_EQ(bind(i, 0x10).raw, 0u);
  // A waiting thread takes the message at once, so neither a count nor a list entry remains.
  thread.waiting = true;
  (void)call(i, 3, qk_msgtag_t(-1, 1, 0, 0), { 2 });
  EXPECT_EQ(thread.labels, (std::vector<Mword>{ 0x10 }));
  EXPECT_EQ(i->queued(), 0u);
  EXPECT_FALSE(i->in_sender_list());

  // Not waiting: the next ones queue, under the label changed meanwhile.
  i->hit();
  // Rules are groups of four words: mask, value, bits to clear, bits to set. Label 0x10 matches
  // the first; clearing 0xf0 and setting 0x21 gives 0x21. The second rule matches anything but is
  // not applied after the first, or the label would be 0xb9.
  Mword const rules[] = { 0xff, 0x10, 0xf0, 0x21, 0, 0, 0, 0x99 };
  i->modify_label(rules, 2);
  EXPECT_EQ(i->label(), 0x21u);
  i->hit();
  ASSERT_TRUE(thread.receive());
  // One hit came before the label change, yet 0x21 arrives: the label is read when the message is
  // taken, and the two hits give one message.
  EXPECT_EQ(thread.labels, (std::vector<Mword>{ 0x10, 0x21 }));

  // No rule matches: the label stays.
  Mword const none[] = { 0xff, 0x5, 0, 0x1 };
  i->modify_label(none, 1);
  EXPECT_EQ(i->label(), 0x21u);

  // A send-only trigger gets no answer and no receive.
  receives.clear();
  // A marker that an answer tag would overwrite.
  frame.r[0] = 0x1234;
  i->invoke(1, 3, &frame, &utcb);
  EXPECT_EQ(frame.r[0], 0x1234u);
  EXPECT_TRUE(receives.empty());

  // With the open-wait flag the receive is an open wait.
  i->invoke(2 | 4, 3, &frame, &utcb);
  ASSERT_EQ(receives.size(), 1u);
  EXPECT_TRUE(receives[0].open_wait);
}

TEST_F(Irq_object_test, BindChecksRightsAndItem)
{
  Irq_sender *i = make();
  Irq_sender *not_a_thread = make();
  give_cap(&thread, Thread_slot, 1);
  give_cap(not_a_thread, Other_slot);
  // A second capability to the same thread with rights 3, so that the first check below fails on
  // the IRQ capability alone.
  constexpr Mword Full_thread_slot = 22;
  give_cap(&thread, Full_thread_slot);

  EXPECT_EQ(bind(i, 1, Full_thread_slot, 1).label(), -1); // the IRQ capability lacks it
  EXPECT_EQ(bind(i, 1, Thread_slot).label(), -1);   // thread capability lacks the right
  EXPECT_EQ(bind(i, 1, Other_slot).label(), -22);
  EXPECT_EQ(bind(i, 1, 99).label(), -22);           // empty slot

  // No item, or one that is not an object flexpage: IPC error 8.
  for (Mword w : { Mword(0), Qk_fpage::mem(0x1000, 12, 7).raw })
    {
      // Cleared so that the first round's 8 cannot satisfy the second.
      utcb.error = 0;
      qk_msgtag_t const r = w ? call(i, 3, qk_msgtag_t(-10, 2, 1, 0), { 0x10, 1, 8, w })
                              : call(i, 3, qk_msgtag_t(-10, 2, 0, 0), { 0x10, 1 });
      EXPECT_TRUE(r.has_error());
      EXPECT_EQ(utcb.error, 8u);
    }

  // A send-only caller sees no error.
  EXPECT_EQ(bind(i, 1, Thread_slot, 1, 1).raw, qk_msgtag_t(-10, 2, 1, 0).raw);
  EXPECT_EQ(i->bound(), nullptr);
  EXPECT_EQ(thread.refs, 0);
}

TEST_F(Irq_object_test, RebindMovesTheReferenceAndAQueuedMessage)
{
  Irq_sender *i = make();
  attach(i);
  give_cap(&thread, Thread_slot);
  give_cap(&other, Other_slot);
  ASSERT_EQ(bind(i, 1).raw, 0u);
  EXPECT_EQ(thread.refs, 1);

  // The same thread again: only the label changes.
  ASSERT_EQ(bind(i, 2).raw, 0u);
  EXPECT_EQ(thread.refs, 1);
  EXPECT_EQ(i->label(), 2u);

  i->hit();
  ASSERT_TRUE(i->in_sender_list());
  other.home = 1;
  (void)chip->take();
  ASSERT_EQ(bind(i, 3, Other_slot).raw, 0u);
  EXPECT_EQ(chip->take(), (Calls{ "set_cpu 3 1" }));
  EXPECT_EQ(thread.refs, 0);
  EXPECT_EQ(other.refs, 1);
  EXPECT_EQ(i->bound(), &other);
  // The queued message moved along with the binding and arrives under the new label 3.
  EXPECT_TRUE(thread.senders.empty());
  ASSERT_TRUE(other.receive());
  EXPECT_EQ(other.labels, (std::vector<Mword>{ 3 }));

  // A thread whose CPU is offline: the pin stays where it is routed.
  thread.home = 7;
  ASSERT_FALSE(Cpu::online(7));
  ASSERT_EQ(bind(i, 4).raw, 0u);
  EXPECT_TRUE(chip->take().empty());
  EXPECT_EQ(i->bound(), &thread);
}

TEST_F(Irq_object_test, DetachUnbindsMasksAndAnswersItsErrors)
{
  Irq_sender *i = make();
  attach(i);
  EXPECT_EQ(detach(i).label(), -2);

  give_cap(&thread, Thread_slot);
  ASSERT_EQ(bind(i, 9).raw, 0u);
  unmask(i);
  EXPECT_EQ(detach(i, 1).label(), -1);
  // Leaves a message queued and the level pin already masked; the detach has to drop the message
  // and still writes its own mask.
  i->hit();
  (void)chip->take();

  ASSERT_EQ(detach(i).raw, 0u);
  EXPECT_EQ(chip->take(), (Calls{ "mask 3" }));
  EXPECT_EQ(i->bound(), nullptr);
  EXPECT_EQ(i->label(), ~Mword(0));
  EXPECT_EQ(thread.refs, 0);
  EXPECT_TRUE(thread.senders.empty());
  EXPECT_EQ(i->queued(), 0u);

  // Unbound hits reach nobody; a new binding gets the next one.
  i->hit();
  // Still the delivery from before the detach. The unbound hit left no count behind, which would
  // have made the next hit look already queued.
  EXPECT_EQ(thread.deliveries, 1u);
  ASSERT_EQ(bind(i, 4).raw, 0u);
  i->hit();
  EXPECT_EQ(thread.deliveries, 2u);
}

TEST_F(Irq_object_test, DetachDuringABindAnswersBusy)
{
  Irq_sender *i = make();
  give_cap(&thread, Thread_slot);
  give_cap(&other, Other_slot);
  ASSERT_EQ(bind(i, 1).raw, 0u);

  // While the bind takes the IRQ from the old thread, another CPU's
  // detach finds the change in progress.
  qk_msgtag_t inner;
  // Runs inside the outer bind. It calls handle_op with its own Utcb and reap list, so the message
  // of the bind under way stays intact.
  thread.on_remove = [&] {
    Qk::Utcb u{};
    u.mr[0] = 1;
    Reap_list r;
    bool then_receive;
    inner = i->handle_op(3, qk_msgtag_t(-18, 1, 0, 0), &u, r, &then_receive);
  };
  ASSERT_EQ(bind(i, 2, Other_slot).raw, 0u);
  EXPECT_EQ(inner.label(), -16);
  EXPECT_EQ(i->bound(), &other);
}

TEST_F(Irq_object_test, ProtocolErrors)
{
  Irq_sender *i = make();
  // -38 answers an unknown operation, -22 a message too short to hold one, and -39 an unknown
  // label.
  struct Case
  {
    int label;
    unsigned words;
    Mword op;
    int answer;
  };
  Case const cases[] = {
    { -1, 1, 7, -38 },
    { -10, 1, 0, -38 },
    { -10, 0, 0, -22 },
    { -18, 1, 2, -38 },
    { -18, 0, 0, -22 },
    { -5, 1, 1, -39 },
    { 0, 0, 0, -39 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(call(i, 3, qk_msgtag_t(c.label, c.words, 0, 0), { c.op }).raw,
                qk_msgtag_t(c.answer, 0, 0, 0).raw);
    }
  EXPECT_TRUE(receives.empty());
}

TEST_F(Irq_object_test, DestroyLeavesThePinAndTheThread)
{
  Irq_sender *i = make();
  attach(i);
  give_cap(&thread, Thread_slot);
  ASSERT_EQ(bind(i, 1).raw, 0u);
  i->hit();
  ASSERT_TRUE(i->in_sender_list());

  Reap_list r;
  i->destroy(r);
  EXPECT_EQ(i->chip(), Irq_chip_soft::sw_chip());
  EXPECT_EQ(chip->irq(Pin), nullptr);
  EXPECT_EQ(i->bound(), nullptr);
  EXPECT_EQ(thread.refs, 0);
  EXPECT_TRUE(thread.senders.empty());
  // destroy() does not free the object, which teardown deletes later. Until then a bind answers
  // -16, as a detach does during a bind.
  EXPECT_EQ(bind(i, 1).label(), -16);
}

} // namespace
