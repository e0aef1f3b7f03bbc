/*
 * Checks how the IPC system call picks an object from the destination word and what it hands to
 * that object. Sys_dst is first tested alone on a table of words. The fixture then runs
 * sys_ipc_wrapper with a fake context over a capability space: Probe objects record what reaches
 * them, and invoke() keeps a copy of the frame, so that a failed call can be shown to have changed
 * nothing but r0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel_stubs.h"
#include "kmem_pool.h"
#include "kmem_slab.h"
#include "kobject.h"
#include "obj_space.h"
#include "obj_space_fakes.h"
#include "qk/msgtag.h"
#include "syscall_context_fake.h"
#include "syscalls.h"
#include "thread_state.h"
#include "trap_state.h"

namespace {

// An object that records the invocations it receives.
class Probe final : public Kobject
{
public:
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override
  {
    ++calls;
    last_dst = dst;
    last_rights = rights;
    last_frame = f;
    last_utcb = utcb;
  }

  unsigned calls = 0;
  Mword last_dst = 0;
  Mword last_rights = 0;
  Trap_state *last_frame = nullptr;
  Qk::Utcb *last_utcb = nullptr;
};

struct Dst_case
{
  Mword raw;
  Mword op;
  bool reply;
  bool self;
  bool recv;
  Mword index;
  char const *name;
};

// The capability index is in bits 12 and up, self is bit 11, and the operation is the low four
// bits, of which bit 3 means reply and bit 1 receive. So 0xfffff806 is index 0xfffff, self,
// operation 6 with a receive part. The word 0x7f0 shows that bits 4 to 10 are ignored.
TEST(SyscallDispatchDecode, DestinationWordTable)
{
  Dst_case const cases[] = {
    {0x0, 0x0, false, false, false, 0, "call"},
    {0x1, 0x1, false, false, false, 0, "send"},
    {0x2, 0x2, false, false, true, 0, "recv"},
    {0x3, 0x3, false, false, true, 0, "call ipc"},
    {0x6, 0x6, false, false, true, 0, "wait"},
    {0x7, 0x7, false, false, true, 0, "snd wait"},
    {0x9, 0x9, true, false, false, 0, "send rcap"},
    {0xf, 0xf, true, false, true, 0, "repl"},
    {0x4, 0x4, false, false, false, 0, "unk ipc"},
    {0x8, 0x8, true, false, false, 0, "unk ipc"},
    {0x5003, 0x3, false, false, true, 5, "call ipc"},
    {0xfffff000, 0x0, false, false, false, 0xfffff, "call"},
    {0xfffff806, 0x6, false, true, true, 0xfffff, "wait"},
    {0xfffff80f, 0xf, true, true, true, 0xfffff, "repl"},
    {0xfffff803, 0x3, false, true, true, 0xfffff, "call ipc"},
    {QK_CAP_INVALID, 0x0, false, true, false, 0xfffff, "call"},
    {0x7000, 0x0, false, false, false, 7, "call"},
    {0x7f0, 0x0, false, false, false, 0, "call"},
  };
  for (Dst_case const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << std::hex << "dst 0x" << c.raw);
      Sys_dst d(c.raw);
      EXPECT_EQ(d.op(), c.op);
      EXPECT_EQ(d.is_reply(), c.reply);
      EXPECT_EQ(d.is_self(), c.self);
      EXPECT_EQ(d.has_recv(), c.recv);
      EXPECT_EQ(d.cap_index(), c.index);
      EXPECT_STREQ(d.op_name(), c.name);
    }
}

class SyscallDispatch : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Kmem_pool::setup_default();
    ctx.space = &task.space;
    ctx.self_obj = &self;
    // The registers get different values, 0x100 to 0x10c, so that an overwritten or swapped one
    // shows in the comparison.
    for (unsigned i = 0; i < 13; ++i)
      frame.r[i] = 0x100 + i;
    frame.pc = 0x8000;
    frame.psr = Trap_state::Psr_mode_user;
  }

  void TearDown() override
  {
    task.space.free_cap_pages();
    Kmem_slab::reap_all(true);
  }

  void give(Kobject_iface *o, Mword slot, Unsigned8 rights)
  { ASSERT_EQ(task.space.insert_cap(o, slot, 0, rights), Obj_space::Status::Inserted); }

  // Invoke with tag and destination word; the rest of the frame as set up.
  void invoke(Mword tag, Mword dst)
  {
    frame.r[0] = tag;
    frame.r[2] = dst;
    // Copied after r0 and r2 are set, or the inputs themselves would count as changes.
    before = frame;
    sys_ipc_wrapper(ctx, &frame);
  }

  // Only r0 may differ from the frame before the call.
  void expect_only_r0_changed() const
  {
    Trap_state expected = before;
    // Takes over the new r0, so that the byte comparison covers the rest of the frame only.
    expected.r[0] = frame.r[0];
    EXPECT_EQ(std::memcmp(&expected, &frame, sizeof(frame)), 0);
  }

  // The failure shows in two places, the bare error flag in r0 and the reason in the UTCB. The
  // reason stays there until it is overwritten, so a test that loops has to clear it between
  // calls.
  void expect_not_existent() const
  {
    EXPECT_EQ(frame.r[0], qk_msgtag_t::QK_TAG_ERROR);
    EXPECT_EQ(ctx.user_tcb.error, Qk::Ipc_not_existent);
    expect_only_r0_changed();
  }

  Fake_task task;
  Probe self, obj, partner;
  Fake_syscall_context ctx;
  Trap_state frame = {};
  Trap_state before = {};
};

TEST_F(SyscallDispatch, CapabilityRightsGoToTheObject)
{
  // Even rights 0 reach the object: the dispatcher passes the rights on and does not judge them.
  for (Unsigned8 rights = 0; rights <= 3; ++rights)
    {
      SCOPED_TRACE(rights);
      Probe p;
      Mword slot = 0x10 + rights;
      give(&p, slot, rights);
      invoke(0x20001, (slot << 12) | QK_OP_SEND);

      EXPECT_EQ(p.calls, 1u);
      EXPECT_EQ(p.last_dst, (slot << 12) | QK_OP_SEND);
      EXPECT_EQ(p.last_rights, rights);
      EXPECT_EQ(p.last_frame, &frame);
      EXPECT_EQ(p.last_utcb, &ctx.user_tcb);
    }
  EXPECT_EQ(self.calls, 0u);
}

TEST_F(SyscallDispatch, CapabilityInAnotherPageOfTheSpace)
{
  give(&obj, 0xfffff, 1);
  // The last slot of the space. Bit 11 of 0xfffff003 is clear, so the slot is looked up and the
  // word does not mean self.
  invoke(0, 0xfffff003);
  EXPECT_EQ(obj.calls, 1u);
  EXPECT_EQ(obj.last_rights, 1u);
}

TEST_F(SyscallDispatch, EmptyOrAbsentSlotIsNotExistent)
{
  give(&obj, 1, 3);
  // Slot 0 shares slot 1's page but is empty; slot 0x500 has no page.
  for (Mword dst : {Mword(0x0), Mword(0x2000), Mword(0x500003), Mword(0xfffff001)})
    {
      SCOPED_TRACE(testing::Message() << std::hex << dst);
      ctx.user_tcb.error = 0;
      invoke(0, dst);
      expect_not_existent();
    }
  EXPECT_EQ(obj.calls, 0u);
  EXPECT_EQ(self.calls, 0u);
}

TEST_F(SyscallDispatch, SelfInvocationHasAllRights)
{
  // Bit 11 wins over the slot index, and over the capability found there.
  give(&obj, 5, 1);
  // 0x5803 has index 5, where obj sits with rights 1, yet self is called with its full rights.
  for (Mword dst : {Mword(0x5803), Mword(0xfffff803), Mword(0xfffff806), Mword(QK_CAP_INVALID)})
    {
      SCOPED_TRACE(testing::Message() << std::hex << dst);
      self.calls = 0;
      invoke(0xfff40002, dst);
      EXPECT_EQ(self.calls, 1u);
      EXPECT_EQ(self.last_rights, Sys_self_rights);
      EXPECT_EQ(self.last_dst, dst);
    }
  EXPECT_EQ(obj.calls, 0u);
}

TEST_F(SyscallDispatch, ReplyConsumesTheReplyCapability)
{
  // The reply word has index 0, so obj in slot 0 would be called if the dispatcher fell back to
  // the selector.
  give(&obj, 0, 3);
  ctx.reply_obj = &partner;
  ctx.reply_rights = 1;
  invoke(0x10000, QK_OP_REPLY | QK_OP_SEND);

  EXPECT_EQ(partner.calls, 1u);
  EXPECT_EQ(partner.last_rights, 1u);
  EXPECT_EQ(ctx.reply_obj, nullptr);
  EXPECT_EQ(obj.calls, 0u);

  // A second reply finds nothing: the selector is not used instead.
  invoke(0x10000, QK_OP_REPLY | QK_OP_SEND);
  expect_not_existent();
  EXPECT_EQ(partner.calls, 1u);
  EXPECT_EQ(obj.calls, 0u);
}

TEST_F(SyscallDispatch, ReplyAndWaitWithoutReplyCapabilityIsNotExistent)
{
  // The word has both the self bit and the reply bit. Reply decides, so self is not called in
  // place of the missing partner.
  invoke(0, 0xfffff80f);
  expect_not_existent();
  EXPECT_EQ(self.calls, 0u);
}

TEST_F(SyscallDispatch, PendingRequestIsAFatalInconsistency)
{
  ctx.thread_state = Thread_ready | Thread_drq_ready;
  try
    {
      // 0x800 names self, so a call that got past the assertion would show in self.calls.
      invoke(0, 0x800);
      FAIL() << "no assertion";
    }
  catch (Kernel_panic const &e)
    {
      EXPECT_NE(std::string(e.what()).find("./src/kern/syscalls.cc"), std::string::npos);
      EXPECT_NE(std::string(e.what()).find(": !(current()->state() & Thread_drq_ready)\n"),
                std::string::npos);
    }
  EXPECT_EQ(self.calls, 0u);
}

TEST_F(SyscallDispatch, VcpuWithInterruptsEnabledIsWarnedAboutOnlyWhenItMatters)
{
  ctx.vcpu_irqs = true;
  frame.pc = 0x1234;
  // A plain send with tag 0 stays silent. The receive bit in 0x802 is enough for a warning, and so
  // is a tag other than 0, as with 0x1 and 0x40.
  struct Case
  {
    Mword tag;
    Mword dst;
    bool warns;
  } const cases[] = {
    {0, 0x801, false},
    {0, 0x802, true},
    {0x1, 0x801, true},
    {0x40, 0x801, true},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << std::hex << c.tag << " " << c.dst);
      testing::internal::CaptureStdout();
      invoke(c.tag, c.dst);
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out, c.warns ? "\n\e[31mKERNEL\e[m: Warning: VCPU makes syscall with IRQs enabled: "
                               "PC=1234\n" : "");
    }
  // The warning does not stop the call, so self is reached in all four cases.
  EXPECT_EQ(self.calls, 4u);
}

} // namespace
