// The invoke entry's IPC shortcut changes nothing but speed: each message
// sequence runs once with it and once without, through the invoke entry,
// and both runs must leave the same views behind.

#include <gtest/gtest.h>

#include <vector>

#include "ipc_gate.h"
#include "ipc_gate_fake.h"
#include "kernel_stack.h"
#include "obj_space.h"
#include "qk/syscall.h"
#include "running_threads_fixture.h"
#include "syscalls.h"
#include "thread_board_fake.h"

namespace {

constexpr Mword Never = 0;
constexpr Mword No_wait_both = 0x04000400;
constexpr Mword Error_untouched = 0x5a;
constexpr Mword Server_slot = 20;
constexpr Mword Open_wait = QK_CAP_INVALID | QK_OP_RECV | QK_OP_OPEN_WAIT;
constexpr Mword Reply_and_wait = QK_CAP_INVALID | QK_OP_MASK;

// What one thread saw when a sequence was over.
struct View
{
  Mword r0, r4, error, reply_cap, ipc_state;
  Mword mr[4];
  bool operator==(View const &) const = default;
};

std::ostream &operator<<(std::ostream &o, View const &v)
{
  return o << std::hex << "{r0 " << v.r0 << " r4 " << v.r4 << " error " << v.error
           << " reply_cap " << v.reply_cap << " state " << v.ipc_state << " mr " << v.mr[0]
           << ' ' << v.mr[1] << ' ' << v.mr[2] << ' ' << v.mr[3] << '}';
}

// One run of a sequence between a client a and a server b, both of
// priority 10 in the caller's task; b is named by Server_slot.
class Ipc_run : public Running_threads_fixture
{
public:
  using Running_threads_fixture::SetUp;
  using Running_threads_fixture::TearDown;
  using Running_threads_fixture::acts;
  using Running_threads_fixture::as;
  using Running_threads_fixture::caller;
  using Running_threads_fixture::give;
  using Running_threads_fixture::q;
  void TestBody() override {}

  Thread_object *a = nullptr, *b = nullptr;

  void start()
  {
    b = thread();
    a = thread();
    give(caller, static_cast<Kobject *>(b), Server_slot);
  }

  void release_objects() override
  {
    Reap_list r;
    (void)caller->obj_space()->unmap_caps(Server_slot, 1, Obj_space::Unmap_own, Cap_slot::All, r);
  }

  Thread_object *thread()
  {
    Thread_object *t = new_thread(&q);
    t->sched_context()->set_prio(10);
    EXPECT_TRUE(t->bind(caller, Ku_base + 0x200 * threads.size()));
    t->set_home_cpu(0);
    t->set_cpu(0);
    t->ex_regs(0x1000, 0x2000, 0);
    t->utcb()->error = Error_untouched;
    threads.push_back(t);
    return t;
  }

  // t invokes dst through the invoke entry, as after a system call.
  static Trap_state *invoke(Thread *t, qk_msgtag_t tag, Mword dst, Mword timeouts, Mword label,
                            std::initializer_list<Mword> words = {})
  {
    unsigned i = 0;
    for (Mword w : words)
      t->utcb()->mr[i++] = w;
    Trap_state *const f = t->regs();
    f->r[0] = tag.raw;
    f->r[2] = dst;
    f->r[3] = timeouts;
    f->r[4] = label;
    Kernel_stack::run_on(t, [&] { enter(t, f); });
    return f;
  }

  // The invoke entry for t's frame f. A shortcut that switched away leaves
  // for user mode when t runs again: that ends the entry too.
  static void enter(Thread *t, Trap_state *f)
  {
    try
      {
        Thread::sys_invoke(f);
      }
    catch (Thread_board_fake::Left_to_user const &l)
      {
        EXPECT_EQ(l.thread, t);
      }
  }

  static View view(Thread *t)
  {
    Qk::Utcb const *u = t->utcb();
    return {t->regs()->r[0], t->regs()->r[4], u->error, t->reply_cap(),
            t->state() & 0x1fc, {u->mr[0], u->mr[1], u->mr[2], u->mr[3]}};
  }
};

// The shortcut switched on or off while it lives, whatever the build chose.
class Shortcut
{
public:
  explicit Shortcut(bool on) : _saved(Thread::ipc_shortcut_on) { Thread::ipc_shortcut_on = on; }
  ~Shortcut() { Thread::ipc_shortcut_on = _saved; }
  Shortcut(Shortcut const &) = delete;
  Shortcut &operator=(Shortcut const &) = delete;

private:
  bool const _saved;
};

enum class Sequence
{
  Call_to_waiting_server,
  Reply_and_wait_to_caller,
  Call_to_dead_server,
  Call_through_unmapped_slot,
  Thread_operation_label,
  Call_to_killed_server,
  Reply_to_killed_caller,
  Unmap_during_call,
};

// The views of a and b after seq, with the shortcut on or off.
std::vector<View> run(Sequence seq, bool shortcut)
{
  Shortcut const on(shortcut);
  Ipc_run r;
  r.SetUp();
  r.start();
  Thread_object *const a = r.a, *const b = r.b;
  Mword const server = Server_slot << QK_CAP_SHIFT;
  qk_msgtag_t const call_tag(7, 3, 0, 0);

  switch (seq)
    {
    case Sequence::Call_to_waiting_server:
      // The server waits; the client's call finds it ready. The client's
      // receive does not wait, so it times out after the send.
      r.acts[a] = [&] { Ipc_run::invoke(a, call_tag, server, No_wait_both, 0x40, {1, 2, 3}); };
      r.as(b);
      Ipc_run::invoke(b, qk_msgtag_t(), Open_wait, Never, 0);
      break;

    case Sequence::Reply_and_wait_to_caller:
      // The client's call queues; the server takes it, then replies to it
      // (ready in its closed receive) and waits again without waiting.
      r.acts[b] = [&] {
        Ipc_run::invoke(b, qk_msgtag_t(), Open_wait, No_wait_both, 0);
        Ipc_run::invoke(b, qk_msgtag_t(-2, 2, 0, 0), Reply_and_wait, No_wait_both, 0x77, {9, 8});
      };
      r.as(a);
      Ipc_run::invoke(a, call_tag, server, Never, 0x40, {1, 2, 3});
      break;

    case Sequence::Call_to_dead_server:
      b->state_add(Thread_dead);
      r.as(a);
      Ipc_run::invoke(a, call_tag, server, No_wait_both, 0x40, {1, 2, 3});
      break;

    case Sequence::Call_through_unmapped_slot:
      {
        Reap_list reap;
        (void)r.caller->obj_space()->unmap_caps(Server_slot, 1, Obj_space::Unmap_own,
                                                Cap_slot::All, reap);
      }
      r.as(a);
      Ipc_run::invoke(a, call_tag, server, No_wait_both, 0x40, {1, 2, 3});
      break;

    case Sequence::Thread_operation_label:
      // A message with the thread protocol's label is an operation on b,
      // never IPC, even while b waits.
      r.acts[a] = [&] {
        Ipc_run::invoke(a, qk_msgtag_t(Qk::Proto_thread, 1, 0, 0), server, No_wait_both, 0,
                    {Qk::Thread_stats});
        Ipc_run::invoke(a, call_tag, server, No_wait_both, 0x40, {1, 2, 3});
      };
      r.as(b);
      Ipc_run::invoke(b, qk_msgtag_t(), Open_wait, Never, 0);
      break;

    case Sequence::Call_to_killed_server:
      // Killed while it waits, the server is not dead before it runs
      // again: the message still reaches it.
      r.acts[a] = [&] {
        EXPECT_TRUE(b->kill());
        Ipc_run::invoke(a, call_tag, server, No_wait_both, 0x40, {1, 2, 3});
      };
      r.as(b);
      Ipc_run::invoke(b, qk_msgtag_t(), Open_wait, Never, 0);
      (void)b->dec_ref();
      break;

    case Sequence::Reply_to_killed_caller:
      // The caller is killed between its call and the reply.
      r.acts[b] = [&] {
        Ipc_run::invoke(b, qk_msgtag_t(), Open_wait, No_wait_both, 0);
        EXPECT_TRUE(a->kill());
        Ipc_run::invoke(b, qk_msgtag_t(-2, 2, 0, 0), Reply_and_wait, No_wait_both, 0x77, {9, 8});
      };
      r.as(a);
      Ipc_run::invoke(a, call_tag, server, Never, 0x40, {1, 2, 3});
      (void)a->dec_ref();
      break;

    case Sequence::Unmap_during_call:
      // The reply needs no slot; the next call through the emptied one
      // fails.
      r.acts[b] = [&] {
        Ipc_run::invoke(b, qk_msgtag_t(), Open_wait, No_wait_both, 0);
        Reap_list reap;
        (void)r.caller->obj_space()->unmap_caps(Server_slot, 1, Obj_space::Unmap_own,
                                                Cap_slot::All, reap);
        Ipc_run::invoke(b, qk_msgtag_t(-2, 2, 0, 0), Reply_and_wait, No_wait_both, 0x77, {9, 8});
      };
      r.as(a);
      Ipc_run::invoke(a, call_tag, server, Never, 0x40, {1, 2, 3});
      Ipc_run::invoke(a, call_tag, server, No_wait_both, 0x41, {4});
      break;
    }

  std::vector<View> v{Ipc_run::view(a), Ipc_run::view(b)};
  r.TearDown();
  return v;
}

TEST(Ipc_shortcut_test, BothPathsLeaveTheSameViews)
{
  for (Sequence s : {Sequence::Call_to_waiting_server, Sequence::Reply_and_wait_to_caller,
                     Sequence::Call_to_dead_server, Sequence::Call_through_unmapped_slot,
                     Sequence::Thread_operation_label, Sequence::Call_to_killed_server,
                     Sequence::Reply_to_killed_caller, Sequence::Unmap_during_call})
    {
      SCOPED_TRACE(int(s));
      std::vector<View> const full = run(s, false);
      std::vector<View> const fast = run(s, true);
      EXPECT_EQ(fast, full);
    }
}

// What the shared views hold: the shortcut's cases did pass a message.
TEST(Ipc_shortcut_test, TheMessagesArrive)
{
  std::vector<View> v = run(Sequence::Call_to_waiting_server, true);
  EXPECT_EQ(v[1].r0, qk_msgtag_t(7, 3, 0, 0).raw);
  EXPECT_EQ(v[1].r4, 0x40u);
  EXPECT_EQ(v[1].mr[2], 3u);
  // The caller's receive timed out: its call is over, and with it the
  // server's reply capability.
  EXPECT_EQ(v[0].error, Mword(Qk::Ipc_recv_timeout));
  EXPECT_EQ(v[1].reply_cap, 0u);

  v = run(Sequence::Reply_and_wait_to_caller, true);
  EXPECT_EQ(v[0].r0, qk_msgtag_t(-2, 2, 0, 0).raw);
  EXPECT_EQ(v[0].r4, 0x77u);
  EXPECT_EQ(v[0].mr[0], 9u);
  // The reply used the server's reply capability up; its wait timed out.
  EXPECT_EQ(v[1].reply_cap, 0u);
  EXPECT_EQ(v[1].error, Mword(Qk::Ipc_recv_timeout));
}

// A call to a waiting server is the shortcut's own case: it takes it.
TEST(Ipc_shortcut_test, TakesACallToAWaitingServer)
{
  Shortcut const on(true);
  Ipc_run r;
  r.SetUp();
  r.start();
  Thread_object *const a = r.a, *const b = r.b;
  bool taken = false;
  r.acts[a] = [&] {
    Trap_state *const f = a->regs();
    f->r[0] = qk_msgtag_t(7, 1, 0, 0).raw;
    f->r[2] = Server_slot << QK_CAP_SHIFT;
    f->r[3] = No_wait_both;
    Kernel_stack::run_on(a, [&] {
      try
        {
          taken = a->ipc_shortcut(f);
        }
      catch (Thread_board_fake::Left_to_user const &)
        {
          taken = true;
        }
    });
  };
  r.as(b);
  Ipc_run::invoke(b, qk_msgtag_t(), Open_wait, Never, 0);
  EXPECT_TRUE(taken);
  EXPECT_EQ(b->regs()->r[0], qk_msgtag_t(7, 1, 0, 0).raw);
  r.TearDown();
}


// A partner that the shortcut cannot take leaves it with nothing changed:
// the full path then decides as it always does.
TEST(Ipc_shortcut_test, DeclinesWithNothingChanged)
{
  Shortcut const on(true);
  enum class Partner { On_other_cpu, Dead, Slot_empty, Not_waiting };
  for (Partner c : {Partner::On_other_cpu, Partner::Dead, Partner::Slot_empty,
                    Partner::Not_waiting})
    {
      SCOPED_TRACE(int(c));
      Ipc_run r;
      r.SetUp();
      r.start();
      Thread_object *const a = r.a, *const b = r.b;
      // Runs on the server's small kernel stack: it only records.
      View before[2], after[2];
      Mword b_before = 0, b_after = 0;
      bool taken = true;
      auto const check = [&] {
        Reap_list reap;
        switch (c)
          {
          case Partner::On_other_cpu: b->set_home_cpu(1); break;
          case Partner::Dead: b->state_add(Thread_dead); break;
          case Partner::Slot_empty:
            (void)r.caller->obj_space()->unmap_caps(Server_slot, 1, Obj_space::Unmap_own,
                                                    Cap_slot::All, reap);
            break;
          case Partner::Not_waiting: break;
          }
        Trap_state *const f = a->regs();
        f->r[0] = qk_msgtag_t(7, 1, 0, 0).raw;
        f->r[2] = Server_slot << QK_CAP_SHIFT;
        f->r[3] = Never;
        f->r[4] = 0x40;
        before[0] = Ipc_run::view(a);
        before[1] = Ipc_run::view(b);
        b_before = b->state();
        Kernel_stack::run_on(a, [&] { taken = a->ipc_shortcut(f); });
        after[0] = Ipc_run::view(a);
        after[1] = Ipc_run::view(b);
        b_after = b->state();
        // The server's wait then ends as if it had timed out.
        b->set_home_cpu(0);
        b->state_change(~Mword(Thread_dead), Thread_ready | Thread_timeout);
      };
      if (c == Partner::Not_waiting)
        {
          r.as(a);
          check();
        }
      else
        {
          r.acts[a] = check;
          r.as(b);
          Ipc_run::invoke(b, qk_msgtag_t(), Open_wait, Never, 0);
        }
      EXPECT_FALSE(taken);
      EXPECT_EQ(after[0], before[0]);
      EXPECT_EQ(after[1], before[1]);
      EXPECT_EQ(b_after, b_before);
      r.TearDown();
    }
}

// A call through a gate reaches the bound thread with the gate's label and
// the capability's rights bits in it, as the full path hands them on (its
// forwarding is recorded here, not run).
TEST(Ipc_shortcut_test, AGateCallCarriesTheLabelTheFullPathForwards)
{
  Shortcut const on(true);
  constexpr Mword Gate_slot = 21;
  constexpr Mword Gate_label = 0x1231;
  struct Case { bool ctl; Unsigned8 rights; };
  for (Case c : {Case{true, 2}, Case{false, 1}, Case{false, 3}})
    {
      SCOPED_TRACE(testing::Message() << c.ctl << ' ' << int(c.rights));
      Ipc_run r;
      r.SetUp();
      r.start();
      Thread_object *const a = r.a, *const b = r.b;
      Kobject_iface *const plain = Ipc_gate::create(&r.q, b, Gate_label);
      ASSERT_TRUE(plain);
      Ipc_gate *const g = kobject_cast<Ipc_gate>(plain);
      r.give(r.caller, c.ctl ? g->ctl() : plain, Gate_slot, c.rights);
      Mword const gate = Gate_slot << QK_CAP_SHIFT;
      qk_msgtag_t const tag(7, 2, 0, 0);

      Ipc_gate_fake::reset();
      r.as(a);
      {
        Shortcut const off(false);
        Ipc_run::invoke(a, tag, gate, No_wait_both, 0x40, {5, 6});
      }
      EXPECT_EQ(Ipc_gate_fake::state.forwards, 1u);
      EXPECT_EQ(Ipc_gate_fake::state.last_forward.partner, b);
      Mword const label = Ipc_gate_fake::state.last_forward.label;

      // The server sees the message when the shortcut switches to it.
      Mword r0 = 0, r4 = 0, reply_cap = 0, mr1 = 0;
      r.acts[b] = [&] {
        r0 = b->regs()->r[0];
        r4 = b->regs()->r[4];
        reply_cap = b->reply_cap();
        mr1 = b->utcb()->mr[1];
      };
      r.acts[a] = [&] { Ipc_run::invoke(a, tag, gate, No_wait_both, 0x40, {5, 6}); };
      r.as(b);
      Ipc_run::invoke(b, qk_msgtag_t(), Open_wait, Never, 0);
      EXPECT_EQ(Ipc_gate_fake::state.forwards, 1u);
      EXPECT_EQ(r0, tag.raw);
      EXPECT_EQ(r4, label);
      EXPECT_EQ(reply_cap, reinterpret_cast<Mword>(static_cast<Thread *>(a)) | (label & 3));
      EXPECT_EQ(mr1, 6u);

      Reap_list reap;
      (void)r.caller->obj_space()->unmap_caps(Gate_slot, 1, Obj_space::Unmap_own, Cap_slot::All,
                                              reap);
      reap.process();
      r.TearDown();
    }
}

// An unbound gate's call waits for a binding on the full path.
TEST(Ipc_shortcut_test, LeavesAnUnboundGateToTheFullPath)
{
  constexpr Mword Gate_slot = 21;
  Ipc_run r;
  r.SetUp();
  r.start();
  Kobject_iface *const plain = Ipc_gate::create(&r.q, nullptr, 0x40);
  ASSERT_TRUE(plain);
  r.give(r.caller, plain, Gate_slot);
  Ipc_gate_fake::reset();
  Ipc_gate_fake::state.wait_error = Qk::Ipc_send_timeout;
  r.as(r.a);
  Trap_state *const f =
    Ipc_run::invoke(r.a, qk_msgtag_t(7, 1, 0, 0), Gate_slot << QK_CAP_SHIFT, Never, 0x40, {1});
  EXPECT_EQ(Ipc_gate_fake::state.waits, 1u);
  EXPECT_EQ(f->r[0] & qk_msgtag_t::QK_TAG_ERROR, Mword(qk_msgtag_t::QK_TAG_ERROR));
  Reap_list reap;
  (void)r.caller->obj_space()->unmap_caps(Gate_slot, 1, Obj_space::Unmap_own, Cap_slot::All,
                                          reap);
  reap.process();
  r.TearDown();
}

} // namespace
