/*
 * Runs do_ipc() between test threads and checks what sender and receiver find afterwards. An entry
 * in acts is what a thread does once the kernel switches to it, so it is set before the current
 * thread blocks; ipc() returns when that thread's IPC has ended, other threads having run
 * meanwhile. Results come back in the entry frame, tag in r0 and label in r4, and in the UTCB as
 * message words and error code. Priorities decide who runs first and thereby whether a sender
 * finds a waiting receiver or has to queue.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "arm/vector_page.h"
#include "kernel_stack.h"
#include "map_util.h"
#include "mem_space.h"
#include "obj_space_fakes.h"
#include "qk/fpage.h"
#include "qk/syscall.h"
#include "running_threads_fixture.h"
#include "syscalls.h"
#include "vcpu_area.h"

namespace {

constexpr Mword Never = 0;
// The upper half is the send timeout and the lower half the receive timeout. 0x0400 has a nonzero
// exponent and a zero mantissa, which means no wait, while a half of 0 waits without limit.
constexpr Mword No_wait_both = 0x04000400;
// Put into a UTCB beforehand to show later that the kernel wrote no error there.
constexpr Mword Error_untouched = 0x5a;

class Thread_ipc_test : public Running_threads_fixture
{
protected:
  // A ready thread of prio with a UTCB of its own in task.
  Thread_object *thread(unsigned prio, Task *task = nullptr)
  {
    Thread_object *t = new_thread(&q);
    t->sched_context()->set_prio(prio);
    // threads.size() picks the next 0x200-byte slot: with two threads in the vector, the UTCB is
    // at Ku_base + 0x400. The push_back() below moves on to the following slot.
    EXPECT_TRUE(t->bind(task ? task : caller, Ku_base + 0x200 * threads.size()));
    t->set_home_cpu(0);
    t->set_cpu(0);
    t->ex_regs(0x1000, 0x2000, 0);
    t->utcb()->error = Error_untouched;
    threads.push_back(t);
    return t;
  }

  // An IPC of t from its entry frame, which holds the results.
  static Trap_state *ipc(Thread *t, qk_msgtag_t tag, Mword label, Thread *partner, bool rcv,
                         Sender *from, Mword timeouts, Unsigned8 rights = 3)
  {
    // The frame serves as input and output: r0 starts as the tag to send and ends as the result,
    // and r4 is cleared so that a label found there was delivered by this IPC. A partner given
    // also as from makes a call; rcv with a null from takes a message from anyone.
    Trap_state *const f = t->regs();
    f->r[0] = tag.raw;
    f->r[4] = 0;
    Kernel_stack::run_on(t, [&] { t->do_ipc(tag, label, partner, rcv, from, timeouts, f, rights); });
    return f;
  }

  static void words(Thread *t, std::initializer_list<Mword> w)
  {
    unsigned i = 0;
    for (Mword x : w)
      t->utcb()->mr[i++] = x;
  }

  // The timeout queue runs at a later tick.
  static void tick(Unsigned64 now)
  {
    // The clock moves first, as do_timeouts() has to find the waits expired.
    Console_fakes::clock = now;
    (void)Timeout_q::timeout_q.cpu(0).do_timeouts();
  }

};

TEST_F(Thread_ipc_test, SendToAWaitingReceiver)
{
  Thread_object *b = thread(10);
  Thread_object *a = thread(10);
  qk_msgtag_t const tag(5, 3, 0, qk_msgtag_t::QK_TAG_PROPAGATE);
  Trap_state *fa = nullptr;
  acts[a] = [&] {
    words(a, {11, 22, 33});
    fa = ipc(a, tag, 0x44, b, false, nullptr, Never);
  };

  as(b);
  Trap_state *fb = ipc(b, qk_msgtag_t(), 0, nullptr, true, nullptr, Never);

  ASSERT_TRUE(fa);
  EXPECT_EQ(fb->r[0], tag.raw);
  EXPECT_EQ(fb->r[4], 0x44u);
  EXPECT_EQ(b->utcb()->mr[0], 11u);
  EXPECT_EQ(b->utcb()->mr[2], 33u);
  EXPECT_EQ(fa->r[0], tag.raw);
  // Neither side failed; a plain send gives no reply capability.
  EXPECT_EQ(a->utcb()->error, Error_untouched);
  EXPECT_EQ(b->utcb()->error, Error_untouched);
  EXPECT_EQ(b->reply_cap(), 0u);
  EXPECT_EQ(a->state() & 0x1fc, 0u);
  EXPECT_EQ(b->state() & 0x1fc, 0u);
}

TEST_F(Thread_ipc_test, CallThenReplyThroughTheReplyCapability)
{
  Thread_object *a = thread(10);
  Thread_object *b = thread(5);
  Thread_syscall_context ctx;
  Mword first_reply = 0, second_reply = 0, cap_after_call = 0;
  acts[b] = [&] {
    Trap_state *fb = ipc(b, qk_msgtag_t(), 0, nullptr, true, nullptr, No_wait_both);
    EXPECT_EQ(fb->r[4], 0x40u);
    cap_after_call = b->reply_cap();
    words(b, {0x99});
    // Replies go through the system call entry, which reads its arguments from the frame. The
    // first reply leaves its result in r0, so the registers are filled again for the second.
    for (Mword *r : {&first_reply, &second_reply})
      {
        fb->r[0] = qk_msgtag_t(0, 1, 0, 0).raw;
        fb->r[2] = QK_OP_REPLY | QK_OP_SEND;
        fb->r[3] = No_wait_both;
        fb->r[4] = 0x77;
        sys_ipc_wrapper(ctx, fb);
        *r = fb->r[0];
      }
  };

  as(a);
  words(a, {1, 2});
  // With rights 1, the receiver's reply capability is a's address with bit 0 set. The reply then
  // overwrites a's tag and label in the same frame.
  Trap_state *fa = ipc(a, qk_msgtag_t(-3, 2, 0, 0), 0x40, b, true, b, Never, 1);

  EXPECT_EQ(cap_after_call, reinterpret_cast<Mword>(static_cast<Thread *>(a)) | 1);
  EXPECT_EQ(fa->r[0], qk_msgtag_t(0, 1, 0, 0).raw);
  EXPECT_EQ(fa->r[4], 0x77u);
  EXPECT_EQ(a->utcb()->mr[0], 0x99u);
  EXPECT_EQ(first_reply, qk_msgtag_t(0, 1, 0, 0).raw);
  // The reply used the capability up: a second one finds none.
  EXPECT_EQ(second_reply, Mword(qk_msgtag_t::QK_TAG_ERROR));
  EXPECT_EQ(b->utcb()->error, Mword(Qk::Ipc_not_existent));
  EXPECT_EQ(b->reply_cap(), 0u);
}

// The caller's receive ends by clearing the partner's reply capability, so
// the partner must outlive that wait although its last capability may go
// meanwhile: the caller holds a reference on it until then.
TEST_F(Thread_ipc_test, ACallHoldsItsPartnerUntilItsReceiveEnds)
{
  Thread_object *a = thread(10);
  Thread_object *b = thread(5);
  Mword const refs = b->ref_cnt();
  Mword refs_while_waiting = 0;
  acts[b] = [&] {
    (void)ipc(b, qk_msgtag_t(), 0, nullptr, true, nullptr, No_wait_both);
    // Read while a still waits; the cancel on the next line ends that wait and with it the
    // reference.
    refs_while_waiting = b->ref_cnt();
    a->ex_regs(~Mword(0), ~Mword(0), Qk::Ex_regs_cancel);
  };

  as(a);
  (void)ipc(a, qk_msgtag_t(0, 1, 0, 0), 0, b, true, b, Never);

  EXPECT_EQ(a->utcb()->error, Mword(Qk::Ipc_recv_canceled));
  EXPECT_EQ(refs_while_waiting, refs + 1);
  EXPECT_EQ(b->ref_cnt(), refs);
  EXPECT_EQ(b->reply_cap(), 0u);
}

TEST_F(Thread_ipc_test, QueuedSendersAreTakenByPriorityThenAge)
{
  // b has the lowest priority, so the three senders have queued before it runs and takes them.
  Thread_object *b = thread(5);
  Thread_object *s1 = thread(10);
  Thread_object *s2 = thread(10);
  Thread_object *s3 = thread(20);
  std::vector<Mword> labels;
  // s and label are copied, since the returned action runs after send() has returned and its
  // parameters are gone.
  auto send = [&](Thread *s, Mword label) {
    return [&, s, label] { ipc(s, qk_msgtag_t(0, 0, 0, 0), label, b, false, nullptr, Never); };
  };
  // s1 queues first, then s3 (priority 20), then s2.
  acts[s3] = send(s3, 3);
  acts[s2] = send(s2, 2);
  acts[b] = [&] {
    EXPECT_EQ(b->sender_list()->first(), static_cast<Prio_list_elem *>(s3));
    for (int i = 0; i < 3; ++i)
      labels.push_back(ipc(b, qk_msgtag_t(), 0, nullptr, true, nullptr, No_wait_both)->r[4]);
  };

  as(s1);
  Trap_state *f1 = ipc(s1, qk_msgtag_t(0, 0, 0, 0), 1, b, false, nullptr, Never);

  // Priority 20 comes first; s1 and s2 share priority 10 and are served in the order they queued.
  EXPECT_EQ(labels, (std::vector<Mword>{3, 1, 2}));
  EXPECT_EQ(f1->r[0], 0u);
  EXPECT_TRUE(b->sender_list()->empty());
  for (Thread *s : {static_cast<Thread *>(s1), static_cast<Thread *>(s2), static_cast<Thread *>(s3)})
    {
      EXPECT_FALSE(s->in_sender_list());
      EXPECT_EQ(s->state() & 0x1fc, 0u);
    }
}

TEST_F(Thread_ipc_test, ClosedWaitQueuesAThirdSenderWhoseCancelFailsItsSend)
{
  Thread_object *b = thread(10);
  Thread_object *a = thread(30);
  Thread_object *c = thread(20);
  Trap_state *fa = nullptr;
  // a runs first but b waits for c alone, so a's call stays in its send phase. That is why the
  // cancel reports a cancelled send and not a cancelled receive.
  acts[a] = [&] { fa = ipc(a, qk_msgtag_t(0, 0, 0, 0), 0xa, b, true, b, Never); };
  acts[c] = [&] {
    EXPECT_EQ(b->sender_list()->first(), static_cast<Prio_list_elem *>(a));
    ipc(c, qk_msgtag_t(0, 0, 0, 0), 0xc, b, false, nullptr, Never);
    a->ex_regs(~Mword(0), ~Mword(0), Qk::Ex_regs_cancel);
  };

  as(b);
  Trap_state *fb = ipc(b, qk_msgtag_t(), 0, nullptr, true, c, Never);

  EXPECT_EQ(fb->r[4], 0xcu);
  ASSERT_TRUE(fa);
  EXPECT_EQ(fa->r[0], Mword(qk_msgtag_t::QK_TAG_ERROR));
  EXPECT_EQ(a->utcb()->error, Mword(Qk::Ipc_send_canceled));
  EXPECT_FALSE(a->in_sender_list());
  EXPECT_EQ(a->state() & Thread_ipc_mask, 0u);
}

TEST_F(Thread_ipc_test, ZeroSendTimeoutToABusyReceiverFailsAtOnce)
{
  Thread_object *b = thread(10);
  Thread_object *a = thread(10);
  as(a);
  Context_fake::switches.clear();
  // 0x400 and any other zero mantissa: no wait; a call has no receive phase.
  for (Mword to : {Mword(0x04000000), Mword(0x08000000), Mword(0x7c000000)})
    {
      a->utcb()->error = Error_untouched;
      Trap_state *f = ipc(a, qk_msgtag_t(0, 1, 0, 0), 0, b, true, b, to);
      EXPECT_EQ(f->r[0], Mword(qk_msgtag_t::QK_TAG_ERROR)) << std::hex << to;
      EXPECT_EQ(a->utcb()->error, Mword(Qk::Ipc_send_timeout)) << std::hex << to;
      EXPECT_FALSE(a->in_sender_list());
      EXPECT_EQ(a->state() & 0x1fc, 0u);
    }
  EXPECT_TRUE(Context_fake::switches.empty());
}

TEST_F(Thread_ipc_test, ZeroReceiveTimeoutWithoutASenderNeverBlocks)
{
  Thread_object *b = thread(10);
  as(b);
  Context_fake::switches.clear();
  for (Mword to : {Mword(0x400), Mword(0x800)})
    {
      Trap_state *f = ipc(b, qk_msgtag_t(0, 2, 0, 0), 0, nullptr, true, nullptr, to);
      // A receive that fails keeps the tag passed in and adds the error bit, whereas a failed send
      // returns the error bit alone.
      EXPECT_EQ(f->r[0], qk_msgtag_t(0, 2, 0, 0).raw | qk_msgtag_t::QK_TAG_ERROR);
      EXPECT_EQ(b->utcb()->error, Mword(Qk::Ipc_recv_timeout));
      EXPECT_EQ(b->state() & 0x1fc, 0u);
    }
  EXPECT_TRUE(Context_fake::switches.empty());
}

TEST_F(Thread_ipc_test, ZeroReceiveTimeoutTakesAQueuedSender)
{
  Thread_object *a = thread(10);
  Thread_object *b = thread(5);
  Trap_state *fb = nullptr;
  // a has already queued when b runs, and the zero timeout limits the waiting, not the taking of a
  // sender that is there.
  acts[b] = [&] { fb = ipc(b, qk_msgtag_t(), 0, nullptr, true, nullptr, 0x400); };

  as(a);
  words(a, {7});
  Trap_state *fa = ipc(a, qk_msgtag_t(2, 1, 0, 0), 0x20, b, false, nullptr, Never);

  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->r[0], qk_msgtag_t(2, 1, 0, 0).raw);
  EXPECT_EQ(fb->r[4], 0x20u);
  EXPECT_EQ(b->utcb()->mr[0], 7u);
  EXPECT_EQ(b->utcb()->error, Error_untouched);
  EXPECT_EQ(fa->r[0], qk_msgtag_t(2, 1, 0, 0).raw);
}

TEST_F(Thread_ipc_test, WaitsEndByCancelOrTimeout)
{
  struct Case
  {
    char const *what;
    bool send;       // a send to a busy receiver, else an open receive
    Mword timeouts;
    bool cancel;     // else the timeout fires
    Mword error;
  };
  Case const cases[] = {
    {"receive cancelled", false, Never, true, Qk::Ipc_recv_canceled},
    {"receive timeout", false, 0x0001, false, Qk::Ipc_recv_timeout},
    {"send timeout", true, 0x00010000, false, Qk::Ipc_send_timeout},
    {"send cancelled", true, Never, true, Qk::Ipc_send_canceled},
  };
  for (Case const &c : cases)
    {
      Thread_object *w = thread(10);
      Thread_object *other = thread(20);
      // w blocks first, and then other runs this action to end the wait. other is not receiving,
      // which makes it the busy receiver of the send cases.
      acts[other] = [&] {
        if (c.cancel)
          w->ex_regs(~Mword(0), ~Mword(0), Qk::Ex_regs_cancel);
        else
          tick(Console_fakes::clock + 2000);
      };
      as(w);
      qk_msgtag_t const tag(0, 1, 0, 0);
      Trap_state *f = c.send ? ipc(w, tag, 0, other, false, nullptr, c.timeouts)
                             : ipc(w, tag, 0, nullptr, true, nullptr, c.timeouts);
      EXPECT_EQ(w->utcb()->error, c.error) << c.what;
      EXPECT_EQ(f->r[0], c.send ? Mword(qk_msgtag_t::QK_TAG_ERROR)
                                : tag.raw | qk_msgtag_t::QK_TAG_ERROR) << c.what;
      EXPECT_FALSE(w->in_sender_list()) << c.what;
      EXPECT_EQ(w->state() & 0x1fc, 0u) << c.what;
      EXPECT_EQ(w->armed_timeout(), nullptr) << c.what;
      Context_fake::run_as(idle);
      // Out of the way of the next case.
      for (Thread *t : {static_cast<Thread *>(w), static_cast<Thread *>(other)})
        {
          // The threads are still ready; left in the queue, an old one could be chosen in place of
          // the next case's other.
          rq().dequeue(t->sched());
          t->state_del(Thread_ready);
        }
    }
}

// A cancel that came before the receive phase began ends it at once.
TEST_F(Thread_ipc_test, ACancelBeforeTheReceiveEndsIt)
{
  Thread_object *w = thread(10);
  as(w);
  // w is not waiting yet, so the cancel stays pending until the receive phase finds it. Without
  // that, the receive with timeout Never would block.
  w->ex_regs(~Mword(0), ~Mword(0), Qk::Ex_regs_cancel);
  Context_fake::switches.clear();
  qk_msgtag_t const tag(0, 1, 0, 0);
  Trap_state *f = ipc(w, tag, 0, nullptr, true, nullptr, Never);
  EXPECT_EQ(w->utcb()->error, Mword(Qk::Ipc_recv_canceled));
  EXPECT_EQ(f->r[0], tag.raw | qk_msgtag_t::QK_TAG_ERROR);
  EXPECT_EQ(w->state() & 0x1fc, 0u);
  EXPECT_TRUE(Context_fake::switches.empty());
}

TEST_F(Thread_ipc_test, SendToADeadThreadFails)
{
  Thread_object *b = thread(10);
  Thread_object *a = thread(10);
  b->state_add(Thread_dead);
  as(a);
  Trap_state *f = ipc(a, qk_msgtag_t(0, 1, 0, 0), 0, b, true, b, Never);
  EXPECT_EQ(f->r[0], Mword(qk_msgtag_t::QK_TAG_ERROR));
  EXPECT_EQ(a->utcb()->error, Mword(Qk::Ipc_not_existent));
  b->state_del(Thread_dead);
}

// A killed thread that has not died yet queues no sender: one queued after
// its dying steps aborted the queued senders would wait at a freed thread.
// (With a zero send timeout a live receiver fails the send with a timeout
// instead.)
TEST_F(Thread_ipc_test, SendToAKilledThreadFails)
{
  Thread_object *b = thread(10);
  Thread_object *a = thread(10);
  ASSERT_TRUE(b->kill());
  as(a);
  Trap_state *f = ipc(a, qk_msgtag_t(0, 1, 0, 0), 0, b, false, nullptr, 0x04000000);
  EXPECT_EQ(f->r[0], Mword(qk_msgtag_t::QK_TAG_ERROR));
  EXPECT_EQ(a->utcb()->error, Mword(Qk::Ipc_not_existent));
  EXPECT_FALSE(a->in_sender_list());
  Context_fake::run_as(idle);
  // The kill's reference.
  (void)b->dec_ref();
}

// A vCPU with events enabled takes a message it does not wait for as an
// upcall: the message arrives, and its frame leaves the kernel through the
// vCPU entry stub from the fixed privileged status, whatever the user's
// status held (a big-endian stub would stop the kernel).
TEST_F(Thread_ipc_test, AMessageToABusyVcpuBecomesAnUpcall)
{
  Thread_object *b = thread(5);
  Thread_object *a = thread(10);
  Qk::Vcpu_state *const v = enter_vcpu_mode(b, Ku_base + 0xe00);
  ASSERT_TRUE(v);
  v->flags = Qk::Vcpu_state::F_events;
  // The user state b would return to. The upcall replaces it in the frame and keeps it as the
  // exception continuation, where 0x3330 is found again below.
  Trap_state *const rb = b->regs();
  rb->pc = 0x3330;
  rb->psr = 0x80000230;  // user mode, Thumb, big-endian data
  rb->error = 0;

  as(a);
  words(a, {0x11, 0x22});
  qk_msgtag_t const tag(7, 2, 0, 0);
  Trap_state *fa = ipc(a, tag, 0x44, b, false, nullptr, Never);

  EXPECT_EQ(fa->r[0], tag.raw);
  EXPECT_EQ(rb->pc, 0xffff0460u);
  EXPECT_EQ(rb->psr, 0xd3u);
  EXPECT_EQ(rb->error >> 26, 0x3fu) << "marked as an event";
  EXPECT_EQ(b->exc_cont_ip(), 0x3330u);
  EXPECT_EQ(b->exc_cont_psr(), 0x80000230u);
  // The vCPU state gets the tag and label in the places of r0 and r4, as the frame belongs to the
  // interrupted code.
  EXPECT_EQ(v->ipc[0], tag.raw);
  EXPECT_EQ(v->ipc[4], 0x44u);
  EXPECT_EQ(b->utcb()->mr[1], 0x22u);
  EXPECT_EQ(b->state() & 0x1fc, 0u);
  EXPECT_TRUE(b->state() & Thread_ready);

  // Until the upcall ran, another sender finds no receiver.
  Trap_state *f2 = ipc(a, tag, 0x45, b, false, nullptr, No_wait_both);
  EXPECT_EQ(f2->r[0], Mword(qk_msgtag_t::QK_TAG_ERROR));
  EXPECT_EQ(a->utcb()->error, Mword(Qk::Ipc_send_timeout));
  // A second upcall would overwrite the saved pc with that of the entry stub and lose the way
  // back, so the continuation must be as before.
  EXPECT_EQ(b->exc_cont_ip(), 0x3330u);
  EXPECT_EQ(v->ipc[4], 0x44u);

  b->set_exc_cont(Context::No_continuation, 0);
  b->state_del(Thread_vcpu_enabled);
  b->set_vcpu_state(0, 0);
}

class Thread_ipc_item_test : public Thread_ipc_test
{
protected:
  void SetUp() override
  {
    Thread_ipc_test::SetUp();
    // The sender lives in the root pager, whose space maps memory 1:1.
    ASSERT_EQ(pager0->alloc_ku_mem(Qk_fpage::mem(Ku_base, 12, Qk_fpage::RW)), 0);
    b = thread(10);
    a = thread(10, pager0);
    give(pager0, &obj, Snd_slot);
  }

  void TearDown() override
  {
    // The capabilities point to obj, a member of the fixture, so they are removed before it is
    // destroyed; the window page goes as well.
    Reap_list r;
    (void)pager0->obj_space()->unmap_caps(Snd_slot, 1, Obj_space::Unmap_own, Cap_slot::All, r);
    (void)caller->obj_space()->unmap_caps(Rcv_slot, 1, Obj_space::Unmap_own, Cap_slot::All, r);
    (void)mem_unmap(caller->mem_space(), Qk_fpage::mem(Window, 12, 7), Unmap_self);
    Thread_ipc_test::TearDown();
  }

  // A page and a capability after one word.
  Trap_state *send_items()
  {
    Trap_state *fa = nullptr;
    acts[a] = [&] {
      // Untyped words come first, then two words per item: mr[0] is 0x77, mr[1] and mr[2] describe
      // the page, mr[3] and mr[4] the capability. The tag says the same with 1 word and 2 items.
      words(a, {0x77, QK_ITEM_TYPE_MAP, Qk_fpage::mem(Page, 12, Qk_fpage::RW).raw,
                QK_ITEM_TYPE_MAP, Qk_fpage::obj(Snd_slot, 0, 0xf).raw});
      fa = ipc(a, qk_msgtag_t(0, 1, 2, 0), 0, b, false, nullptr, Never);
    };
    as(b);
    rb = ipc(b, qk_msgtag_t(), 0, nullptr, true, nullptr, Never);
    return fa;
  }

  static constexpr Mword Snd_slot = 6;
  static constexpr Mword Rcv_slot = 9;
  static constexpr Address Page = 0x00400000;
  static constexpr Address Window = 0x20000000;

  Fake_object obj;
  Thread_object *a = nullptr;
  Thread_object *b = nullptr;
  Trap_state *rb = nullptr;
};

TEST_F(Thread_ipc_item_test, APageAndACapabilityArrive)
{
  Qk::Utcb *u = b->utcb();
  u->bdr = 2 << 10;
  // The buffers mirror the items, a type word and a flexpage for each, here naming the places in
  // the receiver's task.
  u->br[0] = QK_ITEM_TYPE_MAP;
  u->br[1] = Qk_fpage::mem(Window, 12, Qk_fpage::RWX).raw;
  u->br[2] = QK_ITEM_TYPE_MAP;
  u->br[3] = Qk_fpage::obj(Rcv_slot, 0, 3).raw;

  Trap_state *fa = send_items();

  ASSERT_TRUE(fa);
  EXPECT_EQ(rb->r[0], qk_msgtag_t(0, 1, 2, 0).raw);
  EXPECT_EQ(u->mr[0], 0x77u);
  // The receiver gets the item type and bits 4 to 11 of the sent flexpage; the sender's page
  // address is masked out.
  EXPECT_EQ(u->mr[1], QK_ITEM_TYPE_MAP | (Qk_fpage::mem(Page, 12, 0).raw & 0xff0));
  // pager0 maps 1:1, so the physical address equals the sender's virtual one: 0x20000123 leads to
  // 0x00400123.
  EXPECT_EQ(caller->virt_to_phys(Window + 0x123), Page + 0x123);
  EXPECT_EQ(caller->lookup(Rcv_slot), static_cast<Kobject_iface *>(&obj));
  EXPECT_EQ(u->error, Error_untouched);
  // The receiver's task was held for the transfer only.
  EXPECT_EQ(caller->ref_cnt(), 1u + 1u);
}

TEST_F(Thread_ipc_item_test, AnItemWithoutBufferFailsButTheWordsStay)
{
  b->utcb()->bdr = 0;
  b->utcb()->br[0] = 0;

  Trap_state *fa = send_items();

  ASSERT_TRUE(fa);
  // Both sides learn of the failure, but the sender gets the bare error bit and the receiver the
  // full tag with the bit added, since the word before the items did arrive.
  EXPECT_EQ(fa->r[0], Mword(qk_msgtag_t::QK_TAG_ERROR));
  EXPECT_EQ(rb->r[0], qk_msgtag_t(0, 1, 2, 0).raw | qk_msgtag_t::QK_TAG_ERROR);
  EXPECT_EQ(b->utcb()->mr[0], 0x77u);
  EXPECT_EQ(a->utcb()->error, Mword(Qk::Ipc_send_overflow));
  EXPECT_EQ(b->utcb()->error, Mword(Qk::Ipc_recv_overflow));
  EXPECT_FALSE(caller->lookup(Rcv_slot));
}

// The faulting thread sends from, and receives into, its entry frame.
class Thread_ipc_exception_test : public Thread_ipc_test
{
protected:
  void SetUp() override
  {
    Thread_ipc_test::SetUp();
    handler = thread(5);
    faulting = thread(10);
    // Distinct values per word show a word that lands in the wrong place. The psr is word 19 and
    // is then set to 0x10, plain user mode.
    for (unsigned i = 0; i < 20; ++i)
      reinterpret_cast<Mword *>(&ts)[i] = 0x100 + i;
    ts.psr = 0x10;
    faulting->set_tpidruro(0xabc);
    // From here on the thread's IPC uses ts in place of the UTCB message words.
    faulting->set_utcb_handler(&ts);
  }

  void TearDown() override
  {
    // ts belongs to the fixture, so the thread must not keep a pointer to it.
    faulting->set_utcb_handler(nullptr);
    Thread_ipc_test::TearDown();
  }

  Trap_state ts{};
  Thread_object *handler = nullptr;
  Thread_object *faulting = nullptr;
};

TEST_F(Thread_ipc_exception_test, MessageWordsComeFromTheFrameAndTheReplyRulesApply)
{
  struct Case
  {
    unsigned reply_words;
    bool changes;
  };
  // The order matters: the 20-word reply changes nothing, so the second round still starts with
  // 0xabc in tpidruro, which the expected message relies on.
  for (Case c : {Case{20, false}, Case{22, true}})
    {
      Trap_state const before = ts;
      std::vector<Mword> got;
      acts[handler] = [&] {
        Trap_state *fh = ipc(handler, qk_msgtag_t(), 0, nullptr, true, nullptr, No_wait_both);
        // The low bits 0x16 are 22 words: 20 from the frame, then tpidruro and the FPU word.
        EXPECT_EQ(fh->r[0], 0xfffb1016u);
        got.assign(handler->utcb()->mr, handler->utcb()->mr + 22);
        Qk::Utcb *u = handler->utcb();
        for (unsigned i = 0; i < 22; ++i)
          u->mr[i] = 0x900 + i;
        // Words 18 and 19 become pc and psr. The status asks for more than a user may have:
        // 0xf00000ff comes back as 0xf0000130, with the mode forced to 0x10, bits 7 and 6 cleared
        // and bit 8 set.
        u->mr[18] = 0x8000;
        u->mr[19] = 0xf00000ff;
        ipc(handler, qk_msgtag_t(0, c.reply_words, 0, 0), 0, faulting, false, nullptr,
            No_wait_both);
      };

      as(faulting);
      Trap_state *ff = ipc(faulting, qk_msgtag_t(0xfffb1016), 0, handler, true, handler, Never);

      std::vector<Mword> want;
      for (unsigned i = 0; i < 20; ++i)
        want.push_back(reinterpret_cast<Mword const *>(&before)[i]);
      want.push_back(0xabc);
      want.push_back(0);  // the FPU exception word: no FPU trap
      EXPECT_EQ(got, want) << c.reply_words;
      EXPECT_EQ(ff->r[0], qk_msgtag_t(0, c.reply_words, 0, 0).raw);
      if (c.changes)
        {
          // Word i of the reply is 0x900 + i; r0 is word 2 of the frame, and tpidruro is word 20,
          // 0x914.
          EXPECT_EQ(ts.r[0], 0x902u);
          EXPECT_EQ(ts.pc, 0x8000u);
          // User mode, IRQ and FIQ on, aborts masked; T and the flags stay.
          EXPECT_EQ(ts.psr, 0xf0000130u);
          EXPECT_EQ(faulting->tpidruro(), 0x914u);
        }
      else
        {
          EXPECT_EQ(0, std::memcmp(&ts, &before, sizeof(ts))) << "20-word reply";
          EXPECT_EQ(faulting->tpidruro(), 0xabcu);
        }
      Context_fake::run_as(idle);
    }
}

// The handler kills the thread before it replies: the reply reaches the
// thread, but its frame still leads to the kill stub, or the thread would
// go on at the reply's pc instead of dying.
TEST_F(Thread_ipc_exception_test, AReplyLeavesTheFrameOfAKilledThreadAlone)
{
  // The real entry frame is used here instead of ts, because kill() redirects that frame to the
  // kill stub.
  faulting->set_utcb_handler(faulting->regs());
  acts[handler] = [&] {
    (void)ipc(handler, qk_msgtag_t(), 0, nullptr, true, nullptr, No_wait_both);
    // The kill comes between the message and the reply, while the thread waits in its receive
    // phase.
    ASSERT_TRUE(faulting->kill());
    Qk::Utcb *u = handler->utcb();
    for (unsigned i = 0; i < 22; ++i)
      u->mr[i] = 0x900 + i;
    u->mr[18] = 0x8000;
    u->mr[19] = 0x10;
    (void)ipc(handler, qk_msgtag_t(0, 22, 0, 0), 0, faulting, false, nullptr, No_wait_both);
  };

  as(faulting);
  (void)ipc(faulting, qk_msgtag_t(0xfffb1016), 0, handler, true, handler, Never);
  EXPECT_EQ(faulting->regs()->pc, Vector_page::Kill_stub);
  EXPECT_EQ(faulting->regs()->psr, Thread::Psr_kernel_stub);
  EXPECT_TRUE(faulting->state() & Thread_suspended);
  Context_fake::run_as(idle);
  // The kill's reference.
  (void)faulting->dec_ref();
}

}
