/*
 * Drives a thread's trap entry points with hand-made frames and checks what its pager or exception
 * handler was sent and how the thread goes on. The base fixture installs two Fake_partner objects
 * in those roles and makes the thread current; a test then fills the frame, calls an entry point
 * and compares the recorded Call, the UTCB and the thread state. A page fault that comes back
 * Unresolved can be handed on to handle_slow_trap, which turns it into an exception message.
 * Derived fixtures add a thread running in pager0 and a thread with a vCPU area.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "arm/vector_page.h"
#include "kernel_exit.h"
#include "kernel_stubs.h"
#include "qk/fpage.h"
#include "thread_exception_fake.h"
#include "thread_fixture.h"
#include "vcpu_area.h"

namespace {

using Pf = Thread::Pf_result;

// Several tests compare console output byte for byte, so the leading newline and the colour
// escapes are part of the expected text.
constexpr char const *Warn = "\n\e[31mKERNEL\e[m: Warning: ";

// Formats in lower case with no prefix or padding, so 0x1234 becomes "1234", to match the unpadded
// numbers in the kernel's messages.
std::string to_hex(unsigned long v)
{
  char buf[16];
  snprintf(buf, sizeof(buf), "%lx", v);
  return buf;
}

// What a pager or handler saw when the kernel called it.
struct Call
{
  // The first two come from the invoke arguments; tag, timeouts and label are read from r[0], r[3]
  // and r[4] of the message frame.
  Mword dst, rights, tag, timeouts, label;
  Unsigned32 mr0, mr1, bdr, br0, br1;
  // Kept as a pointer so that a test can check which frame was installed; the contents are copied
  // separately because the frame changes after the call.
  Trap_state const *utcb_handler;
  Trap_state frame;  // the exception frame at the call, when there is one
  Mword state;
  bool irqs;
};

// Stands in for a pager or an exception handler: records the call and
// answers with a scripted tag and UTCB error, scribbling over the words
// that the kernel must give back to the thread.
class Fake_partner final : public Kobject
{
public:
  void initiate_deletion(Reap_list &) override {}

  // Takes the snapshot first, then runs the hook, and writes the reply last, so the record shows
  // the message as sent and the hook can change the thread while the call is still in progress.
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *u) override
  {
    Thread *const t = current_thread();
    Trap_state const *const h = t->utcb_handler();
    // This is positional initialisation: the order must follow the fields of Call. Without a
    // handler frame, a zeroed Trap_state is stored.
    calls.push_back({dst, rights, f->r[0], f->r[3], f->r[4], u->mr[0], u->mr[1], u->bdr, u->br[0],
                     u->br[1], h, h ? *h : Trap_state{}, t->state(), Proc::interrupts()});
    if (during)
      during(t);
    f->r[0] = reply.raw;
    u->error = reply_error;
    // The filler differs from the values the tests put in the UTCB, so a word that reads correctly
    // afterwards must have been restored by the kernel.
    u->mr[0] = u->mr[1] = u->bdr = u->br[0] = u->br[1] = 0x5c5c5c5c;
  }

  std::vector<Call> calls;
  qk_msgtag_t reply{};
  Mword reply_error = 0;
  std::function<void(Thread *)> during;
};

// Lives at namespace scope so that the captureless lambda installed in SetUp can append to it.
std::vector<std::string> debugger_reasons;

class Thread_exception_test : public Thread_fixture
{
protected:
  static constexpr Mword Pager_slot = 7;
  static constexpr Mword Handler_slot = 9;
  // The label is the signed upper half of a tag: 0xfffe is -2 here, and 0xfffb in Exc_tag is -5.
  // Replies use the same layout, so 0xffff0000 carries label -1.
  static constexpr Mword Pf_tag = 0xfffe0002;
  static constexpr Mword Exc_tag = 0xfffb1016;

  void SetUp() override
  {
    Thread_fixture::SetUp();
    Thread_exception_fake::reset();
    debugger_reasons.clear();
    kernel_debugger_entry = [](char const *r) { debugger_reasons.emplace_back(r); };
    t = new_thread(&q);
    ASSERT_TRUE(t);
    start(t);
    // The last argument sets the rights that the pager later sees in its invoke call, 2 here. The
    // handler is given without one and sees 3.
    give(caller, &pager, Pager_slot, 2);
    give(caller, &handler, Handler_slot);
    (void)t->control(Pager_slot, Handler_slot);
    u = t->utcb();
    ts = t->regs();
    ts->psr = 0x10;
    // Comes last, once the thread is fully set up: Fake_partner::invoke reads the current thread
    // to record its state.
    Context_fake::run_as(t);
  }

  void TearDown() override
  {
    // Another context must be current before the thread is deleted, and the debugger hook goes
    // before the base fixture is torn down.
    Context_fake::run_as(idle);
    kernel_debugger_entry = nullptr;
    retire(t);
    Thread_fixture::TearDown();
  }

  void retire(Thread_object *th)
  {
    // The scheduling context leaves the ready queue first, so that the queue holds no link to the
    // thread once it is deleted.
    Sched_context::rq.cpu(0).dequeue(th->sched());
    th->state_add(Thread_dead);
    th->unbind();
    delete th;
  }

  // A user-mode abort through the vector page's first hand-over.
  Pf fault(Address pfa, Mword error, Address pc = 0x1000)
  {
    // The frame gets the same values as the arguments, because a test may pass it to
    // handle_slow_trap afterwards, and that call has nothing but the frame to go by.
    ts->pfa = pfa;
    ts->error = error;
    ts->pc = pc;
    return t->handle_page_fault(pfa, error, pc, ts);
  }

  Fake_partner pager;
  Fake_partner handler;
  Thread_object *t = nullptr;
  Qk::Utcb *u = nullptr;
  Trap_state *ts = nullptr;
};

TEST(ThreadExceptionStatus, AbortStatusTranslation)
{
  // Indexed by a five-bit status whose top bit sits apart from the others in the error word.
  static constexpr Unsigned8 codes[32] = {
    0x00, 0x21, 0x22, 0x08, 0x00, 0x04, 0x09, 0x05, 0x10, 0x3c, 0x00, 0x3d, 0x14, 0x0c, 0x15, 0x0d,
    0x30, 0x00, 0x00, 0x00, 0x34, 0x00, 0x11, 0x00, 0x19, 0x18, 0x3a, 0x00, 0x14, 0x00, 0x15, 0x00,
  };
  for (Mword fs = 0; fs < 32; ++fs)
    {
      // Bits 0 to 3 stay in place and bit 4 moves up to bit 10, so fs 0x16 becomes 0x406. For fs 7
      // the error is 0x94000077 and the result 0x94000045: the low six bits come from the table,
      // bit 10 is dropped and bit 6 is kept.
      Mword const status = (fs & 0xf) | ((fs & 0x10) << 6);
      // Bits 4 and 5 are replaced too; the write bit and the class stay.
      Mword const error = 0x94000070 | status;
      EXPECT_EQ(Thread::translate_abort_status(error), 0x94000040 | codes[fs]) << "FS " << fs;
    }
}

TEST_F(Thread_exception_test, PageFaultMessageAndBuffers)
{
  // The first message word is the fault address with its low three bits replaced by flags. Bit 0
  // marks a translation fault, bit 1 a write and bit 2 an instruction fetch, so a write
  // translation fault at 0x12345 gives 0x12340 | 3 = 0x12343. Bit 1 is also set for a read made
  // from one of the two kernel-provided pages, as the last two cases show.
  struct Case
  {
    Address pfa;
    Mword error;
    Address pc;
    Mword mr0;
  } const cases[] = {
    {0x12345, 0x90000007, 0x1000, 0x12341},      // read, page translation
    {0x12345, 0x90000005, 0x1000, 0x12341},      // read, section translation
    {0x12345, 0x90000045, 0x1000, 0x12343},      // write, translation
    {0x12345, 0x9000004f, 0x1000, 0x12342},      // write, permission
    {0x12345, 0x9000000d, 0x1000, 0x12340},      // read, section permission
    {0x4000, 0x80000007, 0x4000, 0x4005},        // instruction fetch
    {0x8000, 0x90000007, 0xfffff010, 0x8003},    // from the system-call page
    {0x8000, 0x90000007, 0xffffe004, 0x8003},    // from the kernel library page
  };
  pager.reply = qk_msgtag_t(0, 0, 0, 0);
  // Five different values, so that a word restored into the wrong place shows up as well as a lost
  // one.
  u->mr[0] = 11;
  u->mr[1] = 12;
  u->bdr = 13;
  u->br[0] = 14;
  u->br[1] = 15;
  for (Case const &c : cases)
    {
      pager.calls.clear();
      // Set again for each case, to prove that a cancel left over from before the fault is cleared
      // by the time the pager is called.
      t->state_add(Thread_cancel);
      EXPECT_EQ(fault(c.pfa, c.error, c.pc), Pf::Resolved) << std::hex << c.error;
      ASSERT_EQ(pager.calls.size(), 1u);
      Call const &k = pager.calls[0];
      EXPECT_EQ(k.mr0, c.mr0) << std::hex << c.error << " pc " << c.pc;
      EXPECT_EQ(k.mr1, c.pc);
      EXPECT_EQ(k.tag, Pf_tag);
      // The capability index is the slot shifted by 12 with the low bits 3 added: slot 7 gives
      // 0x7003.
      EXPECT_EQ(k.dst, (Pager_slot << 12) | 3);
      EXPECT_EQ(k.rights, 2u);
      EXPECT_EQ(k.timeouts, 0u);
      EXPECT_EQ(k.label, 0u);
      // These are the kernel's own buffer settings for the call; the thread's 13, 14 and 15 must
      // be out of the way while it lasts.
      EXPECT_EQ(k.bdr, 0x1000000u);
      EXPECT_EQ(k.br0, 8u);
      EXPECT_EQ(k.br1, 0xfc0u);
      // A page-fault message leaves no handler frame installed, unlike an exception message, where
      // the trap frame is visible here.
      EXPECT_EQ(k.utcb_handler, nullptr);
      EXPECT_FALSE(k.state & Thread_cancel) << "a new fault is not cancelled";
      EXPECT_FALSE(k.irqs);
      // The thread's own words are back; interrupts are masked again.
      EXPECT_EQ(u->mr[0], 11u);
      EXPECT_EQ(u->mr[1], 12u);
      EXPECT_EQ(u->bdr, 13u);
      EXPECT_EQ(u->br[0], 14u);
      EXPECT_EQ(u->br[1], 15u);
      EXPECT_FALSE(Proc::interrupts());
    }
}

TEST_F(Thread_exception_test, PagerResultRules)
{
  // A non-negative label means the access is tried again, a negative one refuses it. With tag
  // 0x8000 the UTCB error decides: a timeout or a cancelled receive also leads to a retry, while a
  // missing pager leaves the fault unresolved unless the thread was cancelled or the fault came
  // from kernel mode.
  struct Case
  {
    char const *what;
    Mword reply;
    Mword ipc_error;
    Mword error;
    bool cancel;
    Pf expect;
  } const cases[] = {
    {"label 0", 0x00000000, 0, 0x90000007, false, Pf::Resolved},
    {"positive label", 0x00050000, 0, 0x90000007, false, Pf::Resolved},
    {"negative label", 0xffff0000, 0, 0x90000007, false, Pf::Unresolved},
    {"receive timeout", 0x8000, Qk::Ipc_recv_timeout, 0x90000007, false, Pf::Resolved},
    {"receive cancelled", 0x8000, Qk::Ipc_recv_canceled, 0x90000007, false, Pf::Resolved},
    {"send timeout", 0x8000, Qk::Ipc_send_timeout, 0x90000007, false, Pf::Resolved},
    {"pager gone", 0x8000, Qk::Ipc_not_existent, 0x90000007, false, Pf::Unresolved},
    {"pager gone, cancelled", 0x8000, Qk::Ipc_not_existent, 0x90000007, true, Pf::Resolved},
    {"pager gone, kernel mode", 0x8000, Qk::Ipc_not_existent, 0x94000007, false, Pf::Resolved},
  };
  for (Case const &c : cases)
    {
      pager.reply = qk_msgtag_t(c.reply);
      pager.reply_error = c.ipc_error;
      // The cancel has to arrive during the call, since one set before the fault is cleared before
      // the pager runs.
      pager.during = [&c](Thread *th) {
        if (c.cancel)
          th->state_add(Thread_cancel);
      };
      // Removes the flag left by a cancelled case, so that the next case starts without it.
      t->state_del(Thread_cancel);
      Trap_state k{};
      k.psr = 0x13;  // kernel mode, interrupts on
      // Bit 26 of the error tells the two classes apart: 0x94000007 is a kernel-mode abort and
      // gets the kernel frame, 0x90000007 uses the thread's user frame.
      Trap_state *const f = (c.error & 0x04000000) ? &k : ts;
      EXPECT_EQ(t->handle_page_fault(0x5000, c.error, 0x1000, f), c.expect) << c.what;
    }
  // One call per case shows that the kernel-mode fault went to the pager too and that no case sent
  // its message twice.
  EXPECT_EQ(pager.calls.size(), std::size(cases));
  EXPECT_TRUE(pager.calls.back().irqs == false);
}

TEST_F(Thread_exception_test, UserAccessResumesAtItsRecoveryPoint)
{
  constexpr Address Recovery = 0xf0003000;
  // When a kernel access to user memory cannot be completed, the frame's pc is moved to the
  // recovery point and the fault counts as resolved. If the pager mapped the page or the send
  // timed out, pc stays at 0xf0001000 so that the access runs again. A kernel address also goes to
  // the recovery point, whatever reply is scripted.
  struct Case
  {
    char const *what;
    Mword reply;
    Mword ipc_error;
    Address pfa;
    bool recovery;
    Pf expect;
    Address pc;
  } const cases[] = {
    {"mapped by the pager", 0x00000000, 0, 0x5000, true, Pf::Resolved, 0xf0001000},
    {"refused by the pager", 0xffff0000, 0, 0x5000, true, Pf::Resolved, Recovery},
    {"pager gone", 0x8000, Qk::Ipc_not_existent, 0x5000, true, Pf::Resolved, Recovery},
    {"send timeout: retried", 0x8000, Qk::Ipc_send_timeout, 0x5000, true, Pf::Resolved,
     0xf0001000},
    {"kernel address", 0x00000000, 0, 0xfd000000, true, Pf::Resolved, Recovery},
    {"refused, no recovery point", 0xffff0000, 0, 0x5000, false, Pf::Unresolved, 0xf0001000},
  };
  for (Case const &c : cases)
    {
      pager.reply = qk_msgtag_t(c.reply);
      pager.reply_error = c.ipc_error;
      // Zero means that no recovery point is set, which the last case needs to get Unresolved.
      t->set_user_access_recovery(c.recovery ? Recovery : 0);
      Trap_state k{};
      k.psr = 0x93;
      k.pc = 0xf0001000;
      // The output is captured and dropped: the result and the pc matter here, not the wording of
      // a possible message.
      testing::internal::CaptureStdout();
      EXPECT_EQ(t->handle_page_fault(c.pfa, 0x94000007, k.pc, &k), c.expect) << c.what;
      (void)testing::internal::GetCapturedStdout();
      EXPECT_EQ(k.pc, c.pc) << c.what;
    }
  t->set_user_access_recovery(0);

  // A user-mode fault never resumes there.
  pager.reply = qk_msgtag_t(-1, 0, 0, 0);
  t->set_user_access_recovery(Recovery);
  // The recovery point is still set, but the error word says user mode, so the refusal is reported
  // to the caller and pc stays in user code.
  EXPECT_EQ(fault(0x5000, 0x90000007), Pf::Unresolved);
  EXPECT_NE(ts->pc, Recovery);
  t->set_user_access_recovery(0);
}

TEST_F(Thread_exception_test, UnresolvedFaultBecomesAnException)
{
  pager.reply = qk_msgtag_t(-1, 0, 0, 0);
  ASSERT_EQ(fault(0x5004, 0x90000007), Pf::Unresolved);
  // Changed between the two steps, so the handler must see the registers as they are when the
  // exception is raised.
  ts->r[0] = 0x77;
  t->handle_slow_trap(ts);
  ASSERT_EQ(handler.calls.size(), 1u);
  Call const &k = handler.calls[0];
  EXPECT_EQ(k.tag, Exc_tag);
  EXPECT_EQ(k.utcb_handler, ts);
  EXPECT_EQ(k.frame.error >> 26, 0x24u);
  // The raw status 7 is delivered as 5, following the table in AbortStatusTranslation; the class
  // in the upper bits is unchanged.
  EXPECT_EQ(k.frame.error, 0x90000005u) << "the delivered translation code";
  EXPECT_EQ(k.frame.pfa, 0x5004u);
  EXPECT_EQ(k.frame.r[0], 0x77u);
}

TEST_F(Thread_exception_test, InvalidPagerKillsWithAWarning)
{
  (void)t->control(12, Thread::Thread_ptr_null);
  testing::internal::CaptureStdout();
  // Resolved here means that no exception must follow: the thread has been suspended and its frame
  // redirected to the kill stub, so there is nothing left to handle.
  EXPECT_EQ(fault(0x6000, 0x90000007, 0x1234), Pf::Resolved);
  // The "c" after "to" is the pager slot 12 in hex.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(Warn) + "CPU0: Pager of " + to_hex(t->dbg_id())
              + " is invalid (pfa=00006000, errorcode=90000007) to c (pc=1234)\n");
  EXPECT_TRUE(t->state() & Thread_suspended);
  EXPECT_EQ(ts->pc, Vector_page::Kill_stub);
  EXPECT_EQ(ts->psr, Thread::Psr_kernel_stub);
  EXPECT_TRUE(pager.calls.empty());
}

TEST_F(Thread_exception_test, AlienThreadsGetNoPageFaultIpc)
{
  // The pager is valid and would answer, so Unresolved with no recorded call shows that the alien
  // state alone keeps the message back. The fault is left to the exception path.
  t->state_add(Thread_alien);
  EXPECT_EQ(fault(0x6000, 0x90000007), Pf::Unresolved);
  EXPECT_TRUE(pager.calls.empty());
}

TEST_F(Thread_exception_test, KernelAddressesAreNotSentToThePager)
{
  // The error is a user-mode one; the address alone keeps the fault from the pager.
  EXPECT_EQ(fault(0xc0001000, 0x90000007), Pf::Unresolved);
  EXPECT_TRUE(pager.calls.empty());
}

TEST_F(Thread_exception_test, AlignmentWarning)
{
  // The stack pointer is set just for the warning text. The warning does not end the matter: the
  // result is still Unresolved, so an exception can follow.
  ts->usp = 0x2ff8;
  testing::internal::CaptureStdout();
  EXPECT_EQ(fault(0x1001, 0x90000001, 0x1008), Pf::Unresolved);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(Warn)
              + "KERNEL0: alignment error at 00001001 (PC: 00001008, SP: 00002ff8, FSR: 90000001, "
                "PSR: 10)\n");
  EXPECT_TRUE(pager.calls.empty());
}

TEST_F(Thread_exception_test, DebugEventsAreExceptions)
{
  for (Mword error : {Mword(0x90000002), Mword(0x80000002)})
    {
      handler.calls.clear();
      ASSERT_EQ(fault(0x7000, error), Pf::Unresolved);
      // Puts the raw status back, so the translated code checked below has to come from
      // handle_slow_trap itself. For 0x90000002 the low six bits become 0x22, giving 0x90000022.
      ts->error = error;
      t->handle_slow_trap(ts);
      ASSERT_EQ(handler.calls.size(), 1u) << std::hex << error;
      EXPECT_EQ(handler.calls[0].frame.error, (error & ~Mword(0x3f)) | 0x22) << std::hex << error;
    }
  EXPECT_TRUE(debugger_reasons.empty());
  EXPECT_TRUE(pager.calls.empty());
  EXPECT_FALSE(t->state() & Thread_suspended) << "handled, not killed";
}

TEST_F(Thread_exception_test, KernelModeFaults)
{
  // The kernel reads the instruction at the faulting pc to tell the two loads apart, so both words
  // need an address that can serve as pc.
  static Mword const cap_lookup = 0xe59ee000;
  static Mword const other_load = 0xe5900000;
  Trap_state k{};
  k.psr = 0x93;
  // Non-zero, so that the look-up case below can show that the register was cleared.
  k.klr = 0x55;

  // A guarded access: noted and skipped, nothing else happens.
  t->set_mem_op_active(true);
  // The access is skipped by moving pc on by one ARM instruction, from 0xf0001000 to 0xf0001004;
  // the flag tells the code that made the access that it failed.
  k.pc = 0xf0001000;
  EXPECT_EQ(t->handle_page_fault(0x3000, 0x94000007, k.pc, &k), Pf::Resolved);
  EXPECT_TRUE(t->guarded_access_faulted());
  EXPECT_EQ(k.pc, 0xf0001004u);
  t->set_mem_op_active(false);

  // The invoke entry's capability look-up reads an empty entry.
  k.pc = reinterpret_cast<Address>(&cap_lookup);
  EXPECT_EQ(t->handle_page_fault(0xf5100000, 0x94000007, k.pc, &k), Pf::Cap_empty);
  EXPECT_EQ(k.klr, 0u);
  // Bit 30, the Z flag, is added to 0x93. Together with the zero in klr and the advanced pc, the
  // code after the load sees an empty entry as the outcome of an ordinary look-up.
  EXPECT_EQ(k.psr, 0x40000093u);
  EXPECT_EQ(k.pc, reinterpret_cast<Address>(&cap_lookup) + 4);
  EXPECT_FALSE(Proc::interrupts());

  // Any other load is not forgiven: the access is reported on the console and enters the debugger,
  // and the fault stays unresolved.
  k.pc = reinterpret_cast<Address>(&other_load);
  testing::internal::CaptureStdout();
  EXPECT_EQ(t->handle_page_fault(0xfcfffffc, 0x94000007, k.pc, &k), Pf::Unresolved);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Tessel BUG: Invalid CAP access (pc=" + to_hex(k.pc) + ", pfa=fcfffffc)\n");
  EXPECT_EQ(debugger_reasons, std::vector<std::string>{"Tessel BUG: Invalid access to Caps area"});

  // Just four bytes above the previous address the Caps report no longer applies, and the general
  // warning about a missing handler is printed instead.
  k.pc = 0xf0002000;
  testing::internal::CaptureStdout();
  EXPECT_EQ(t->handle_page_fault(0xfd000000, 0x94000007, k.pc, &k), Pf::Unresolved);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(Warn) + "No page-fault handler for 0xfd000000, error 0x94000007, pc f0002000\n");
  EXPECT_TRUE(pager.calls.empty());
}

TEST_F(Thread_exception_test, ExceptionIpcBuffersHandlerAndState)
{
  u->bdr = 21;
  u->br[0] = 22;
  u->br[1] = 23;
  u->mr[0] = 24;
  // A frame already installed as handler stands for an outer exception; the kernel must put this
  // pointer back afterwards, not merely clear it.
  Trap_state outer{};
  t->set_utcb_handler(&outer);
  t->state_add(Thread_cancel);
  // The counters keep running across calls, so the test compares them with values taken just
  // before the trap.
  unsigned const saves = Thread_board_fake::banked_saves;
  unsigned const loads = Thread_board_fake::banked_loads;
  ts->error = 0x44000000;
  // An svc has no fault address, so this leftover must be cleared before the handler sees the
  // frame.
  ts->pfa = 0xdeadbeef;
  t->handle_slow_trap(ts);

  ASSERT_EQ(handler.calls.size(), 1u);
  Call const &k = handler.calls[0];
  EXPECT_EQ(k.tag, Exc_tag);
  EXPECT_EQ(k.dst, (Handler_slot << 12) | 3);
  EXPECT_EQ(k.rights, 3u);
  EXPECT_EQ(k.timeouts, 0u);
  EXPECT_EQ(k.label, 0u);
  EXPECT_EQ(k.bdr, 0x1000000u);
  EXPECT_EQ(k.br0, 8u);
  EXPECT_EQ(k.br1, 0xfc0u);
  EXPECT_EQ(k.utcb_handler, ts);
  EXPECT_EQ(k.frame.pfa, 0u) << "no stale fault address";
  EXPECT_TRUE(k.state & Thread_in_exception);
  EXPECT_FALSE(k.state & Thread_cancel);
  EXPECT_EQ(Thread_board_fake::banked_saves, saves + 1);
  EXPECT_EQ(Thread_board_fake::banked_loads, loads + 1);

  EXPECT_EQ(u->bdr, 21u);
  EXPECT_EQ(u->br[0], 22u);
  EXPECT_EQ(u->br[1], 23u);
  EXPECT_EQ(t->utcb_handler(), &outer);
  EXPECT_FALSE(t->state() & Thread_in_exception);
  // The handler's default reply has label 0, which does not ask for this flag.
  EXPECT_FALSE(t->state() & Thread_dealien);
  EXPECT_FALSE(t->state() & Thread_suspended) << "handled, not killed";
  // The outer frame is a local variable, so the thread must not keep a pointer to it after the
  // test.
  t->set_utcb_handler(nullptr);
}

// Just label 1 without the error flag sets Thread_dealien; the same label with the flag, or label
// 0 or 2, leaves it clear.
TEST_F(Thread_exception_test, ReplyLabelOneDealiens)
{
  struct Case
  {
    Mword reply;
    bool dealien;
  } const cases[] = {
    {0x00010000, true},
    {0x00010000 | qk_msgtag_t::QK_TAG_ERROR, false},
    {0x00000000, false},
    {0x00020000, false},
  };
  for (Case const &c : cases)
    {
      // An earlier case may have left the flag set, which would hide a reply that fails to set it.
      t->state_del(Thread_dealien);
      handler.reply = qk_msgtag_t(c.reply);
      ts->error = 0xf4000000;
      t->handle_slow_trap(ts);
      EXPECT_EQ(bool(t->state() & Thread_dealien), c.dealien) << std::hex << c.reply;
    }
}

TEST_F(Thread_exception_test, CacheMaintenanceRequest)
{
  ts->error = 0x44000000;
  // For an svc, this value in r[7] selects the request: r[0] and r[1] give the start and end, r[2]
  // the flags, and the answer comes back in r[0].
  ts->r[7] = 0xf0002;
  ts->r[0] = 0x10000;
  ts->r[1] = 0x10800;
  ts->r[2] = 0;
  t->handle_slow_trap(ts);
  EXPECT_EQ(ts->r[0], 0u);
  // The answer overwrote the start address, so a new one is set. It also differs from the first,
  // so an unwanted second range would be visible in the list.
  ts->r[0] = 0x20000;
  ts->r[2] = 1;
  t->handle_slow_trap(ts);
  EXPECT_EQ(ts->r[0], 0u) << "flags that ask for nothing still answer 0";
  EXPECT_EQ(Thread_exception_fake::cache_ranges,
            (std::vector<std::pair<Address, Address>>{{0x10000, 0x10800}}));
  EXPECT_TRUE(handler.calls.empty());

  ts->r[7] = 0xf0003;
  t->handle_slow_trap(ts);
  ASSERT_EQ(handler.calls.size(), 1u) << "any other svc is an exception";
  EXPECT_EQ(handler.calls[0].frame.error, 0x44000000u);
}

TEST_F(Thread_exception_test, UndefinedInstructions)
{
  auto &mem = Thread_exception_fake::user_mem;
  // On entry pc is already past the instruction, by 4 in ARM state and by 2 in Thumb state (psr
  // bit 0x20). An unreadable instruction moves pc back to 0x1000 so that it is fetched again. For
  // Thumb 0xee30 a second half is needed at 0x1002; as that is unreadable, pc goes back to the
  // first half.
  struct Case
  {
    char const *what;
    Mword psr;
    Address pc;
    std::vector<std::pair<Address, Mword>> mem;
    Address pc_after;
    bool exception;
  } const cases[] = {
    {"ARM, unreadable: fetched again", 0x10, 0x1004, {}, 0x1000, false},
    {"Thumb, unreadable: fetched again", 0x30, 0x1002, {}, 0x1000, false},
    {"Thumb 32-bit, second half unreadable", 0x30, 0x1002, {{0x1000, 0xee30}}, 0x1000, false},
    {"ARM udf", 0x10, 0x1004, {{0x1000, 0xe7f000f0}}, 0x1004, true},
    {"Thumb udf", 0x30, 0x1002, {{0x1000, 0xde00}}, 0x1002, true},
    // A conditional VFP instruction whose condition fails is skipped by
    // the FPU trap handler: it was handed over.
    {"ARM VFP, EQ with Z clear", 0x10, 0x1004, {{0x1000, 0x0eb00a40}}, 0x1004, false},
  };
  for (Case const &c : cases)
    {
      // Addresses that a case does not list count as unreadable, so entries from the previous case
      // have to go.
      mem.clear();
      mem.insert(c.mem.begin(), c.mem.end());
      handler.calls.clear();
      ts->error = 0;
      // A stale value on purpose: an undefined instruction has no fault address, and the handler
      // must see 0.
      ts->pfa = 0x1234;
      ts->psr = c.psr;
      ts->pc = c.pc;
      t->handle_slow_trap(ts);
      EXPECT_EQ(ts->pc, c.pc_after) << c.what;
      ASSERT_EQ(handler.calls.size(), c.exception ? 1u : 0u) << c.what;
      if (c.exception)
        {
          EXPECT_EQ(handler.calls[0].frame.error, 0u) << c.what;
          EXPECT_EQ(handler.calls[0].frame.pfa, 0u) << c.what;
        }
    }
}

class Thread_exception_pager0_test : public Thread_exception_test
{
protected:
  void SetUp() override
  {
    Thread_exception_test::SetUp();
    // The memory has to exist before bind, which places the thread's UTCB at Ku_base.
    ASSERT_EQ(pager0->alloc_ku_mem(Qk_fpage::mem(Ku_base, 12, Qk_fpage::RW)), 0);
    p = new_thread(&q);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->bind(pager0, Ku_base));
    p->set_home_cpu(0);
    p->set_cpu(0);
    p->ex_regs(0x1000, 0x2000, 0);
    Context_fake::run_as(p);
  }

  void TearDown() override
  {
    // The thread is retired before the base teardown, while the task it is bound to still exists.
    Context_fake::run_as(idle);
    retire(p);
    Thread_exception_test::TearDown();
  }

  Thread_object *p = nullptr;
};

TEST_F(Thread_exception_pager0_test, FaultMapsTheSectionOneToOne)
{
  testing::internal::CaptureStdout();
  Trap_state *const r = p->regs();
  // No pager is called: the fault is answered by mapping the 1 MiB section around it at the same
  // physical address. 0x12345678 rounds down to 0x12300000, and order 20 covers it up to
  // 0x123fffff.
  EXPECT_EQ(p->handle_page_fault(0x12345678, 0x90000007, 0x1000, r), Pf::Resolved);
  Phys_addr phys = 0;
  Page_order order = 0;
  Page::Attr attr;
  ASSERT_TRUE(pager0->v_lookup(0x12345678, &phys, &order, &attr));
  EXPECT_EQ(phys, 0x12300000u);
  EXPECT_EQ(order, 20u);
  EXPECT_EQ(attr, Pager0_task::Identity_attr);
  EXPECT_TRUE(pager0->v_lookup(0x123ffffc));
  EXPECT_FALSE(pager0->v_lookup(0x12400000));

  // The one-to-one mapping stops at kernel addresses: these stay unresolved for a pager0 thread
  // too.
  EXPECT_EQ(p->handle_page_fault(0xc0001000, 0x90000007, 0x1000, r), Pf::Unresolved);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no pager involved";
  EXPECT_FALSE(p->state() & Thread_suspended);
  EXPECT_TRUE(pager.calls.empty());
}

TEST_F(Thread_exception_pager0_test, ExceptionWithoutHandlerHalts)
{
  Trap_state *const r = p->regs();
  r->error = 0x44000000;
  testing::internal::CaptureStdout();
  // The halt shows up as a panic, which panic_of turns into its text so that the test can go on
  // and check the warning and the register dump.
  EXPECT_EQ(panic_of([&] { p->handle_slow_trap(r); }), "...");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(Warn) + "Pager0 raised an exception --> HALT");
  EXPECT_EQ(Thread_exception_fake::dumps, 1u);
  EXPECT_TRUE(handler.calls.empty());
}

} // namespace

// ---- vCPU upcalls ----

class Thread_vcpu_exception_test : public Thread_exception_test
{
protected:
  static constexpr Address Area = Ku_base + 0xe00;

  void SetUp() override
  {
    Thread_exception_test::SetUp();
    v = enter_vcpu_mode(t, Area);
    ASSERT_TRUE(v);
    v->entry_ip = 0x6000;
    v->entry_sp = 0x7000;
    v->own_tpidruro = 0x0c0c;
  }

  void TearDown() override
  {
    // Takes the thread out of vCPU mode and drops the area and the user space before the base
    // fixture deletes it.
    t->state_del(Thread_vcpu_enabled | Thread_vcpu_user);
    t->set_vcpu_state(0, 0);
    t->set_vcpu_user_space_word(0);
    Thread_exception_test::TearDown();
  }

  // The thread runs in a user task: what the stub's upcall takes it out of.
  void in_user_task()
  {
    // pager0's memory space differs from the thread's own, and 0x0d0d from own_tpidruro, so the
    // tests can see that the upcall really switches both back.
    t->state_add(Thread_vcpu_user | Thread_vcpu_fpu_disabled);
    t->set_vcpu_user_space_word(reinterpret_cast<Mword>(pager0->mem_space()) | 1);
    t->set_tpidruro(0x0d0d);
  }

  Qk::Vcpu_state *v = nullptr;
};

// The vCPU entry: the interrupted user state goes to the area, the thread
// resumes at the area's entry in ARM user mode, events and page faults off,
// back in its own task.
TEST_F(Thread_vcpu_exception_test, UpcallSavesTheStateAndEntersTheHandler)
{
  v->flags = 0xa7;  // events, page faults, exceptions, user mode, FPU
  in_user_task();
  // Each register gets its own value, so a shifted copy would be noticed: r[3] must arrive as
  // 0x103.
  for (unsigned i = 0; i < 13; ++i)
    ts->r[i] = 0x100 + i;
  ts->usp = 0x9000;
  // A Thumb user status with bit 20 set, kept in the continuation while
  // the frame pointed at the vCPU entry.
  t->set_exc_cont(0x4444, 0x80100030);
  ts->pc = 0xffff0460;
  ts->psr = 0xd3;

  t->vcpu_upcall(ts);

  // While a continuation is set, the frame's pc and psr belong to the kernel, so the saved user
  // state has to come from the continuation.
  EXPECT_EQ(v->saved.pc, 0x4444u);
  EXPECT_EQ(v->saved.psr, 0x80100030u);
  EXPECT_EQ(v->saved.r[3], 0x103u);
  EXPECT_EQ(v->saved.usp, 0x9000u);
  EXPECT_EQ(v->saved_flags, 0xa7u);
  // 0xa7 loses 0x23, the bits for events, page faults and user mode; exceptions and FPU stay on.
  // The saved copy keeps the old value for the handler to look at.
  EXPECT_EQ(v->flags, 0x84u);
  EXPECT_EQ(ts->pc, 0x6000u);
  EXPECT_EQ(ts->usp, 0x7000u);
  // From 0x80100030 the Thumb bit 0x20 and bit 20 are removed while the top condition flag stays,
  // which gives 0x80000010.
  EXPECT_EQ(ts->psr, 0x80000010u);
  EXPECT_EQ(t->exc_cont_ip(), Context::No_continuation);
  EXPECT_FALSE(t->state() & (Thread_vcpu_user | Thread_vcpu_fpu_disabled));
  EXPECT_EQ(t->effective_space(), t->space());
  EXPECT_EQ(Thread_board_fake::tpidruro, 0x0c0cu) << "the own TPIDRURO is loaded";
}

TEST_F(Thread_vcpu_exception_test, PageFaultsGoToTheEntryWhenAsked)
{
  // Without the page-fault flag the pager gets the fault.
  v->flags = Qk::Vcpu_state::F_events | Qk::Vcpu_state::F_exceptions;
  pager.reply = qk_msgtag_t(0, 0, 0, 0);
  ts->psr = 0x10;
  EXPECT_EQ(fault(0x12345, 0x90000047), Pf::Resolved);
  EXPECT_EQ(pager.calls.size(), 1u);
  EXPECT_EQ(ts->pc, 0x1000u);

  pager.calls.clear();
  v->flags = 0xa7;
  in_user_task();
  ts->psr = 0x200f0010;
  // Resolved does not mean mapped here: the frame has been redirected to the entry stub, and the
  // user's pc and psr are parked in the continuation until the upcall collects them.
  EXPECT_EQ(fault(0x12345, 0x90000047, 0x1234), Pf::Resolved);
  EXPECT_TRUE(pager.calls.empty());
  // Out through the vCPU entry stub, from the fixed privileged status.
  EXPECT_EQ(ts->pc, 0xffff0460u);
  EXPECT_EQ(ts->psr, 0xd3u);
  EXPECT_EQ(t->exc_cont_ip(), 0x1234u);
  EXPECT_EQ(t->exc_cont_psr(), 0x200f0010u);

  // The stub completes the frame and makes the upcall.
  ts->usp = 0x9000;
  t->vcpu_upcall(ts);
  EXPECT_EQ(v->saved.pfa, 0x12345u);
  EXPECT_EQ(v->saved.error, 0x90000045u) << "the translated status: write, translation";
  EXPECT_EQ(v->saved.pc, 0x1234u);
  EXPECT_EQ(v->saved.psr, 0x200f0010u);
  EXPECT_EQ(ts->pc, 0x6000u);
  // This status is already ARM user mode with bit 20 clear, so it passes through unchanged,
  // including bits 16 to 19.
  EXPECT_EQ(ts->psr, 0x200f0010u);
  EXPECT_FALSE(t->state() & Thread_vcpu_user);
}

TEST_F(Thread_vcpu_exception_test, ExceptionsGoToTheEntryWhenAsked)
{
  v->flags = Qk::Vcpu_state::F_user_events | Qk::Vcpu_state::F_user;
  in_user_task();
  ts->error = 0x44000000;  // a foreign svc
  ts->pc = 0x2224;
  ts->psr = 0x10;
  ts->r[7] = 0x77;
  unsigned const saves = Thread_board_fake::banked_saves;
  unsigned const loads = Thread_board_fake::banked_loads;

  // Unlike a page fault, the exception needs no detour through the stub: this one call fills the
  // area and points the frame at the entry.
  t->handle_slow_trap(ts);

  EXPECT_TRUE(handler.calls.empty());
  EXPECT_EQ(v->saved.error, 0x44000000u);
  EXPECT_EQ(v->saved.pc, 0x2224u);
  EXPECT_EQ(v->saved.r[7], 0x77u);
  EXPECT_EQ(v->saved_flags, Qk::Vcpu_state::F_user_events | Qk::Vcpu_state::F_user);
  EXPECT_EQ(v->flags, Qk::Vcpu_state::F_exceptions);
  EXPECT_EQ(ts->pc, 0x6000u);
  EXPECT_EQ(ts->usp, 0x7000u);
  // The user SP and LR went to the area, the entry's SP into the register.
  EXPECT_EQ(Thread_board_fake::banked_saves, saves + 1);
  EXPECT_EQ(Thread_board_fake::banked_loads, loads + 1);
  EXPECT_FALSE(t->state() & (Thread_vcpu_user | Thread_suspended));

  // With a continuation set the frame is not the user's: nothing happens.
  v->flags = Qk::Vcpu_state::F_exceptions;
  t->set_exc_cont(0x5550, 0x10);
  ts->pc = 0xffff01b0;
  // True tells the caller that the exception is dealt with, although neither the frame nor the
  // area was touched; the saved pc is still the one from the first trap.
  EXPECT_TRUE(t->handle_exception(ts));
  EXPECT_EQ(ts->pc, 0xffff01b0u);
  EXPECT_EQ(v->saved.pc, 0x2224u);
  t->set_exc_cont(Context::No_continuation, 0);

  // Without the flag the handler gets the exception.
  v->flags = 0;
  // The frame still describes the same svc, so the cleared exception flag is what sends it to the
  // handler this time.
  t->handle_slow_trap(ts);
  EXPECT_EQ(handler.calls.size(), 1u);
}
