/*
 * Tests the interrupt-controller object through its messages: information, bind and unbind, mask
 * and unmask, mode and platform control. The fixture puts a fake chip with 96 pins behind the
 * controller and gives the caller capabilities to an IRQ sender and a semaphore. Tests send a
 * message with call(), then compare the answer tag, the state of the object on the pin and the
 * list of calls the chip recorded. take() is also used to drop the calls made during set-up, so
 * the next comparison sees only the step under test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boot_alloc.h"
#include "cap_map.h"
#include "console_fakes.h"
#include "factory.h"
#include "icu.h"
#include "irq.h"
#include "irq_chip_soft.h"
#include "irq_object_fakes.h"
#include "kmem_slab.h"
#include "kobject_hooks_fake.h"
#include "ksemaphore.h"
#include "log_object.h"
#include "proc.h"
#include "task_fixture.h"

namespace {

using Calls = std::vector<std::string>;

constexpr Mword Irq_slot = 30;
constexpr Mword Sem_slot = 31;
constexpr Mword Other_slot = 32;

// Names a single slot with all four low rights bits; it is the second word of an item, after 0x8.
[[nodiscard]] Mword item(Mword slot) { return Qk_fpage::obj(slot, 0, 0xf).raw; }
// Error answers are a tag with only a label, so the whole raw word is compared.
[[nodiscard]] constexpr Mword err(int e) { return qk_msgtag_t(e, 0, 0, 0).raw; }

class Icu_test : public Task_fixture
{
protected:
  void SetUp() override
  {
    Task_fixture::SetUp();
    // An IRQ object without a pin belongs to the software chip, so that chip has to exist before
    // the two objects are made.
    Irq_object_fakes::ensure_sw_chip();
    Boot_alloc::kernel = Boot_alloc();
    chip.emplace(96);
    mgr.emplace(&*chip, 96);
    // Points the controller at a manager inside this fixture, so TearDown() has to clear it before
    // the fixture goes.
    Icu_base::mgr_override = &*mgr;
    Proc::cli();

    Qk::Err e = Qk::QK_EOK;
    irq = static_cast<Irq_sender *>(
      Factory::create_fn(Qk::Proto_irq_sender)(&quota, nullptr, qk_msgtag_t(), &utcb, &e));
    sem = static_cast<Semaphore *>(
      Factory::create_fn(Qk::Proto_semaphore)(&quota, nullptr, qk_msgtag_t(), &utcb, &e));
    ASSERT_TRUE(irq && sem);
    give_cap(irq, Irq_slot);
    give_cap(sem, Sem_slot);
  }

  void TearDown() override
  {
    Proc::sti();
    Icu_base::mgr_override = nullptr;
    // Takes the capabilities away without deleting the objects, which the fixture owns. This comes
    // before the deletes so that no slot names a freed object.
    for (Mword s : given)
      (void)obj_fpage_unmap(caller->obj_space(), Qk_fpage::obj(s, 0, 0xf),
                            Obj_space::Unmap_own, reap);
    // chip and mgr are members and outlive TearDown(), so an object that is still bound has a live
    // chip while it is destroyed.
    delete irq;
    delete sem;
    Task_fixture::TearDown();
  }

  // Records the slot as well, since TearDown() empties only the slots listed in given.
  void give_cap(Kobject_iface *o, Mword slot, Unsigned8 rights = 3)
  {
    give(caller, o, slot, rights);
    given.push_back(slot);
  }

  // Operations of the interrupt-controller protocol with one item.
  qk_msgtag_t bind(Mword op, Mword irq_no, Mword slot, Mword dst = 3)
  {
    // Operation 0 binds and 1 unbinds. The tag announces two words and one item, and the item
    // itself takes the next two registers.
    return call(icu(), 3, qk_msgtag_t(-1, 2, 1, 0), { op, irq_no, 0x8, item(slot) }, dst);
  }

  static Icu *icu() { return Icu::icu(); }

  Test_quota quota{0x10000};
  std::optional<Fake_chip> chip;
  std::optional<Fake_irq_mgr> mgr;
  Irq_sender *irq = nullptr;
  Semaphore *sem = nullptr;
  // A kernel object that is no IRQ object, for the bind that must be refused although the slot is
  // filled.
  Fake_irq_thread not_an_irq;
  std::vector<Mword> given;
};

TEST_F(Icu_test, InfoAndMsiInfo)
{
  ASSERT_EQ(call(icu(), 3, qk_msgtag_t(-1, 1, 0, 0), { 2 }).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(utcb.mr[0], 0u);
  // The number of interrupts the fake manager was built with.
  EXPECT_EQ(utcb.mr[1], 96u);
  EXPECT_EQ(utcb.mr[2], 0u);

  EXPECT_EQ(call(icu(), 3, qk_msgtag_t(-1, 4, 0, 0), { 3, 0, 0, 0 }).raw, err(-38));
  // The length is checked before the operation is turned down: three words give -1001, four give
  // -38.
  EXPECT_EQ(call(icu(), 3, qk_msgtag_t(-1, 3, 0, 0), { 3, 0, 0 }).raw, err(-1001));
}

TEST_F(Icu_test, MalformedMessages)
{
  struct Case
  {
    int label;
    unsigned words;
    unsigned items;
    Mword op;
    Mword answer;
  };
  // Most rows are too short for their operation. In the row with 62 words, two items of two words
  // each would bring the message to 66 registers.
  Case const cases[] = {
    { -1, 0, 0, 2, err(-1001) },
    { -1, 1, 1, 0, err(-1001) },    // bind with one word
    { -1, 2, 0, 0, err(-1001) },    // bind without an item
    { -1, 2, 0, 1, err(-1001) },    // unbind without an item
    { -1, 2, 0, 6, err(-1001) },    // set mode with two words
    { -1, 62, 2, 2, err(-1001) },   // beyond the message registers
    { -1, 1, 0, 7, err(-38) },
    { -5, 1, 0, 2, err(-39) },
    { 0, 0, 0, 0, err(-1001) },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.label << " " << c.words << " " << c.op);
      EXPECT_EQ(call(icu(), 3, qk_msgtag_t(c.label, c.words, c.items, 0), { c.op, 5, 0, 0 }).raw,
                c.answer);
    }
  EXPECT_TRUE(chip->take().empty());
}

TEST_F(Icu_test, BindAttachesToThePinAndRoutesItToCpuZero)
{
  ASSERT_EQ(bind(0, 5, Irq_slot).raw, 0u);
  EXPECT_EQ(chip->irq(5), irq);
  EXPECT_EQ(irq->chip(), &*chip);
  EXPECT_EQ(irq->pin(), 5u);
  EXPECT_FALSE(irq->edge());
  // The new IRQ sender starts out masked, so binding masks the pin before routing it.
  EXPECT_EQ(chip->take(), (Calls{ "mask 5", "set_cpu 5 0" }));

  // The semaphore is unmasked from its start; an edge pin keeps it in edge mode.
  chip->edge_pin = 6;
  ASSERT_EQ(bind(0, 6, Sem_slot).raw, 0u);
  EXPECT_EQ(chip->take(), (Calls{ "unmask 6", "set_cpu 6 0" }));
  EXPECT_TRUE(sem->edge());

  // Moving the IRQ to another pin frees the first one.
  ASSERT_EQ(bind(0, 7, Irq_slot).raw, 0u);
  EXPECT_EQ(chip->irq(5), nullptr);
  EXPECT_EQ(chip->irq(7), irq);
  // The old pin is masked first, and only then is the new one set up.
  EXPECT_EQ(chip->take(), (Calls{ "mask 5", "mask 7", "set_cpu 7 0" }));
}

TEST_F(Icu_test, BindFailuresKeepTheOldBinding)
{
  ASSERT_EQ(bind(0, 5, Irq_slot).raw, 0u);
  ASSERT_EQ(bind(0, 6, Sem_slot).raw, 0u);
  (void)chip->take();

  // A pin that another object holds, or a number no chip serves: -22,
  // and the IRQ stays on its pin.
  for (Mword nr : { Mword(6), Mword(200) })
    {
      SCOPED_TRACE(nr);
      EXPECT_EQ(bind(0, nr, Irq_slot).raw, err(-22));
      EXPECT_EQ(irq->chip(), &*chip);
      EXPECT_EQ(irq->pin(), 5u);
      EXPECT_EQ(chip->irq(5), irq);
      EXPECT_EQ(chip->irq(6), sem);
    }
  // The refused binds did not reach the chip at all, not even to mask a pin for a moment.
  EXPECT_TRUE(chip->take().empty());
  // Binding again to its own pin is no failure.
  EXPECT_EQ(bind(0, 5, Irq_slot).raw, 0u);
  EXPECT_EQ(chip->irq(5), irq);

  // Without rights bit 0 nothing changes.
  Mword const weak_slot = 40;
  // Rights of 2 lack bit 0, though the slot names the same semaphore as Sem_slot.
  give_cap(sem, weak_slot, 2);
  EXPECT_EQ(bind(0, 9, weak_slot).raw, err(-1));
  EXPECT_EQ(chip->irq(6), sem);

  // Items that name no IRQ object.
  give_cap(&not_an_irq, Other_slot);
  EXPECT_EQ(bind(0, 9, Other_slot).raw, err(-22));
  EXPECT_EQ(bind(0, 9, 77).raw, err(-22));
  // The first item word is 0 and not 0x8, so the valid flexpage after it does not count.
  EXPECT_EQ(call(icu(), 3, qk_msgtag_t(-1, 2, 1, 0), { 0, 9, 0, item(Irq_slot) }).raw, err(-22));

  // An item that is no object flexpage: error 8, even without a receive.
  for (Mword dst : { Mword(3), Mword(1) })
    {
      utcb.error = 0;
      EXPECT_EQ(call(icu(), 3, qk_msgtag_t(-1, 2, 1, 0),
                     { 0, 9, 0x8, Qk_fpage::mem(0x1000, 12, 7).raw }, dst).raw,
                0x8000u);
      EXPECT_EQ(utcb.error, 8u);
    }
  EXPECT_EQ(chip->irq(9), nullptr);
}

// The log object's one pin: a bind that fails there, or that fails from
// there, leaves both objects where they were.
TEST_F(Icu_test, ALogBindThatFailsKeepsTheOldBinding)
{
  Vlog *const log = Vlog::vlog();
  // The same message as the fixture's bind(), sent to the log object.
  auto log_bind = [&](Mword op, Mword pin, Mword slot) {
    return call(log, 3, qk_msgtag_t(-1, 2, 1, 0), { op, pin, 0x8, item(slot) });
  };
  ASSERT_EQ(bind(0, 5, Irq_slot).raw, 0u);
  ASSERT_EQ(log_bind(0, 0, Sem_slot).raw, 0u);
  ASSERT_EQ(log->pin_irq(), sem);

  EXPECT_EQ(log_bind(0, 0, Irq_slot).raw, err(-22)) << "the log's pin is taken";
  EXPECT_EQ(log_bind(0, 1, Irq_slot).raw, err(-22)) << "the log has only pin 0";
  EXPECT_EQ(chip->irq(5), irq);
  EXPECT_EQ(irq->chip(), &*chip);
  EXPECT_EQ(log->pin_irq(), sem);

  EXPECT_EQ(bind(0, 5, Sem_slot).raw, err(-22)) << "the chip's pin is taken";
  EXPECT_EQ(log->pin_irq(), sem);
  // The log object is itself the chip of what is bound to it.
  EXPECT_EQ(sem->chip(), static_cast<Irq_chip *>(log));
  EXPECT_EQ(log_bind(0, 0, Sem_slot).raw, 0u) << "binding again to its own pin";
  EXPECT_EQ(log->pin_irq(), sem);

  // Frees the pin before the test ends: the fixture deletes the semaphore, and the log object is
  // not the fixture's.
  ASSERT_EQ(log_bind(1, 0, Sem_slot).raw, 0u);
  EXPECT_EQ(log->pin_irq(), nullptr);
}

TEST_F(Icu_test, TheLogsPinChangesNeedTheControlRight)
{
  Vlog *const log = Vlog::vlog();
  // Has bit 0 but not bit 1, the control right. Binding a free pin works with it; unbind, mode,
  // mask and unmask do not.
  Mword const weak = 1;
  ASSERT_EQ(call(log, weak, qk_msgtag_t(-1, 2, 1, 0), { 0, 0, 0x8, item(Irq_slot) }).raw, 0u);
  ASSERT_EQ(log->pin_irq(), irq);

  EXPECT_EQ(call(log, weak, qk_msgtag_t(-1, 2, 1, 0), { 1, 0, 0x8, item(Irq_slot) }).raw,
            err(-1));
  EXPECT_EQ(log->pin_irq(), irq);
  // Puts the sender out of edge mode first, so that a mode change which slipped through would
  // show.
  irq->switch_mode(false);
  EXPECT_EQ(call(log, weak, qk_msgtag_t(-1, 3, 0, 0), { 6, 0, 0 }).raw, err(-1));
  EXPECT_FALSE(irq->edge());
  (void)call(log, weak, qk_msgtag_t(-1, 2, 0, 0), { 4, 0 });
  // Unmask sends no answer, so only the object's state can show that it was refused.
  EXPECT_FALSE(irq->unmasked());

  // With the right.
  (void)call(log, 3, qk_msgtag_t(-1, 2, 0, 0), { 4, 0 });
  EXPECT_TRUE(irq->unmasked());
  EXPECT_EQ(call(log, 3, qk_msgtag_t(-1, 3, 0, 0), { 6, 0, 0 }).raw, 0u);
  EXPECT_TRUE(irq->edge());
  EXPECT_EQ(call(log, 3, qk_msgtag_t(-1, 2, 1, 0), { 1, 0, 0x8, item(Irq_slot) }).raw, 0u);
  EXPECT_EQ(log->pin_irq(), nullptr);
}

TEST_F(Icu_test, SendOnlyBindIsCarriedOutWithoutAnswer)
{
  // With dst 1 there is no answer, and the tag that comes back is the request's own.
  EXPECT_EQ(bind(0, 5, Irq_slot, 1).raw, qk_msgtag_t(-1, 2, 1, 0).raw);
  EXPECT_EQ(chip->irq(5), irq);
}

TEST_F(Icu_test, UnbindDetachesWhateverSitsOnThePin)
{
  ASSERT_EQ(bind(0, 5, Irq_slot).raw, 0u);
  (void)chip->take();
  // The item names the semaphore, the pin holds the IRQ sender.
  EXPECT_EQ(bind(1, 5, Sem_slot).raw, 0u);
  EXPECT_EQ(chip->irq(5), nullptr);
  // A detached object goes back to pin 0 of the software chip.
  EXPECT_EQ(irq->chip(), Irq_chip_soft::sw_chip());
  EXPECT_EQ(irq->pin(), 0u);
  EXPECT_EQ(chip->take(), (Calls{ "mask 5" }));
  // Nothing attached: still 0.
  EXPECT_EQ(bind(1, 5, Sem_slot).raw, 0u);
  // Unlike bind, which answers -22, unbind takes a number beyond the chip's 96 pins without an
  // error.
  EXPECT_EQ(bind(1, 200, Sem_slot).raw, 0u);
}

TEST_F(Icu_test, MaskAndUnmaskFollowTheMarkAndGoOnToReceive)
{
  ASSERT_EQ(bind(0, 5, Irq_slot).raw, 0u);
  (void)chip->take();
  qk_msgtag_t const unmask(-1, 2, 0, 0);

  // No answer; the receive phase is an open wait with that flag.
  EXPECT_EQ(call(icu(), 3, unmask, { 4, 5 }, 2 | 1 | 4).raw, unmask.raw);
  EXPECT_EQ(chip->take(), (Calls{ "unmask 5" }));
  EXPECT_TRUE(irq->unmasked());
  EXPECT_EQ(Kobject_hooks_fake::state.receives, 1u);
  EXPECT_TRUE(Kobject_hooks_fake::state.last_receive.open_wait);

  // Already unmasked, queued interrupts or not: nothing at the chip.
  EXPECT_EQ(call(icu(), 3, unmask, { 4, 5 }, 1).raw, unmask.raw);
  EXPECT_TRUE(chip->take().empty());
  // dst was 1 this time, so no second receive was started.
  EXPECT_EQ(Kobject_hooks_fake::state.receives, 1u);

  (void)call(icu(), 3, qk_msgtag_t(-1, 2, 0, 0), { 5, 5 });
  EXPECT_EQ(chip->take(), (Calls{ "mask 5" }));
  EXPECT_FALSE(irq->unmasked());

  // Too short, or a pin without an object: nothing.
  (void)call(icu(), 3, qk_msgtag_t(-1, 1, 0, 0), { 4 });
  (void)call(icu(), 3, unmask, { 4, 9 });
  (void)call(icu(), 3, unmask, { 4, 500 });
  EXPECT_TRUE(chip->take().empty());
}

TEST_F(Icu_test, SetModeAnswersTheChipAndSwitchesTheAttachedObject)
{
  ASSERT_EQ(bind(0, 5, Irq_slot).raw, 0u);
  (void)chip->take();
  chip->set_mode_result = 3;
  // The chip's result comes back as the label of the answer, here 3.
  EXPECT_EQ(call(icu(), 3, qk_msgtag_t(-1, 3, 0, 0), { 6, 5, 1 }).raw, qk_msgtag_t(3, 0, 0, 0).raw);
  EXPECT_EQ(chip->take(), (Calls{ "set_mode 5 1" }));
  EXPECT_TRUE(irq->edge());

  // A pin without object only reaches the chip.
  chip->set_mode_result = 0;
  EXPECT_EQ(call(icu(), 3, qk_msgtag_t(-1, 3, 0, 0), { 6, 9, 0 }).raw, 0u);
  // The sender sits on pin 5, so a mode change on pin 9 must leave it in edge mode.
  EXPECT_TRUE(irq->edge());
  EXPECT_EQ(call(icu(), 3, qk_msgtag_t(-1, 3, 0, 0), { 6, 200, 0 }).raw, err(-22));
}

TEST_F(Icu_test, PlatformControl)
{
  struct Case
  {
    unsigned words;
    Mword mr0;
    Mword mr1;
    Mword answer;
  };
  // Label 0 selects platform control. Operation 1 needs exactly two words: with one or three it
  // gives -22 even if the second register holds 1, and a second word of 2 gives -38.
  Case const cases[] = {
    { 1, 0, 0, err(-16) },
    { 3, 1, 1, err(-22) },
    { 1, 1, 1, err(-22) },
    { 2, 1, 2, err(-38) },
    { 1, 2, 0, 0 },
    { 1, 9, 0, err(-38) },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.words << " " << c.mr0 << " " << c.mr1);
      EXPECT_EQ(call(icu(), 3, qk_msgtag_t(0, c.words, 0, 0), { c.mr0, c.mr1, 0 }).raw, c.answer);
    }
  // Two words, 1 and 1, reset the board, which the test build reports as an exception.
  EXPECT_THROW((void)call(icu(), 3, qk_msgtag_t(0, 2, 0, 0), { 1, 1 }), Board_reset);
}

TEST_F(Icu_test, ChangesToPinsAndTheBoardNeedTheControlRight)
{
  Mword const weak = 1;
  // Info and bind stay open.
  EXPECT_EQ(call(icu(), 0, qk_msgtag_t(-1, 1, 0, 0), { 2 }).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  ASSERT_EQ(call(icu(), weak, qk_msgtag_t(-1, 2, 1, 0), { 0, 5, 0x8, item(Irq_slot) }).raw, 0u);
  (void)chip->take();

  EXPECT_EQ(call(icu(), weak, qk_msgtag_t(-1, 2, 1, 0), { 1, 5, 0x8, item(Irq_slot) }).raw,
            err(-1));
  EXPECT_EQ(chip->irq(5), irq);
  EXPECT_EQ(call(icu(), weak, qk_msgtag_t(-1, 3, 0, 0), { 6, 5, 1 }).raw, err(-1));
  EXPECT_FALSE(irq->edge());
  (void)call(icu(), weak, qk_msgtag_t(-1, 2, 0, 0), { 4, 5 });
  EXPECT_FALSE(irq->unmasked());
  // The unmask above was refused, so the mark is set by hand; the refused mask that follows must
  // not clear it.
  irq->set_unmasked(true);
  (void)call(icu(), weak, qk_msgtag_t(-1, 2, 0, 0), { 5, 5 });
  EXPECT_TRUE(irq->unmasked());
  EXPECT_TRUE(chip->take().empty());

  // With full rights this message throws Board_reset; here it has to return with -1.
  EXPECT_EQ(call(icu(), weak, qk_msgtag_t(0, 2, 0, 0), { 1, 1 }).raw, err(-1));
}

TEST_F(Icu_test, DeletionWarnsAndTheObjectStaysUsable)
{
  ::testing::internal::CaptureStdout();
  Kobject *o = icu();
  delete o;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "WARNING: tried to delete kernel ICU object.\n"
            "         The system is now useless\n");
  // The controller must still answer after the delete, so its storage has to stay in place.
  EXPECT_EQ(call(icu(), 3, qk_msgtag_t(-1, 1, 0, 0), { 2 }).raw, qk_msgtag_t(0, 3, 0, 0).raw);
  EXPECT_EQ(kobject_cast<Icu_base>(icu()), static_cast<Icu_base *>(icu()));
}

} // namespace
