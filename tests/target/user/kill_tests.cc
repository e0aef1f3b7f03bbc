// Threads cut short inside the kernel: cancelled or deleted while they wait
// for the end of a deletion's grace period, deleted while their page fault
// waits for the pager or their exception for its handler, started again
// after the kernel killed them, started without ever having been bound to a
// task, and sent to or waited for before they were placed on a CPU.

#include "env.h"
#include "qk/fault_proto.h"
#include "qk_factory.h"
#include "qk_task.h"
#include "qk_thread.h"
#include "test_threads.h"

using namespace Qk;
using Utest::Case;
using Utest::One_second;

namespace {

// Rounds of the deleting thread, and its gate's slot.
uint32_t volatile deleter_rounds;
uint32_t deleter_gate;

// Every deletion waits for a grace period.
[[noreturn]] void deleter()
{
  for (;;)
    {
      (void)create_gate(Cap_factory, deleter_gate, 0, 0);
      (void)delete_cap(deleter_gate);
      deleter_rounds = deleter_rounds + 1;
    }
}

int cancel(uint32_t thread)
{
  return thread_ex_regs(thread, ~0u, ~0u, Ex_regs_cancel);
}

// A thread that waits for a grace period stays waiting when it is made
// ready by a cancel or by its deletion; the CPU goes on meanwhile.
void grace_period(Case &c)
{
  constexpr unsigned Rounds = 200;
  for (uint32_t cpus : {1u, 2u})
    {
      deleter_rounds = 0;
      deleter_gate = Utest::new_slot();
      uint32_t t = Utest::start_thread(c, {.entry = deleter, .cpus = cpus});
      if (!t)
        return;
      for (unsigned i = 0; i < Rounds; ++i)
        {
          if (!c.expect_eq("cancel", cancel(t), 0))
            break;
          if (i % 8 == 0)
            Utest::sleep_ms(1);
        }
      Utest::sleep_ms(20);
      c.expect("the deleter went on", deleter_rounds > 0);
      c.expect_eq("delete it while it deletes", delete_cap(t), 0);
      (void)delete_cap(deleter_gate);
    }
}

[[noreturn]] void faulter()
{
  (void)*reinterpret_cast<uint32_t volatile *>(0x00700000);
  park();
}

// A thread deleted after its pager refused the fault, before it ran again:
// the fault ends unresolved and the thread goes.
void kill_in_page_fault(Case &c)
{
  // Above the faulting thread, so that it runs again only once deleted.
  if (!c.expect_eq("raise own priority", run_thread(Cap_scheduler, Cap_own_thread, 10), 0))
    return;
  for (unsigned i = 0; i < 3; ++i)
    {
      uint32_t t = Utest::start_thread(c, {.entry = faulter, .pager = Cap_own_thread});
      if (!t)
        return;
      Invoke_result r = wait(One_second);
      bool const ok = c.expect_eq("page fault message", r.tag.label(), Proto_page_fault);
      if (ok)
        c.expect_eq("refuse it", send_result(reply(qk_msgtag_t(-1, 0, 0, 0))), 0);
      c.expect_eq("delete the faulting thread", delete_cap(t), 0);
      if (!ok)
        return;
    }
  // The kernel still serves this thread.
  uint32_t t = Utest::new_slot();
  c.expect_eq("a thread after them", create_thread(Cap_factory, t), 0);
  Utest::delete_caps({t});
}
uint32_t volatile escaped;
uint32_t volatile handler_go;
uint32_t volatile handler_saw;

[[noreturn]] void escape()
{
  escaped = escaped + 1;
  park();
}

// Takes one exception, holds it until told, then answers it in full with
// the pc of escape. Spinning, it keeps the lower thread from running.
[[noreturn]] void late_handler()
{
  Invoke_result r = wait();
  handler_saw = r.tag.label() == Proto_exception ? 1 : 2;
  while (!handler_go)
    ;
  Exception_msg const m(utcb());
  m.pc() = reinterpret_cast<uint32_t>(escape);
  m.usp() = Utest::new_stack();
  (void)reply(qk_msgtag_t(0, m.Words, 0, 0));
  park();
}

// A thread deleted while its exception handler holds the exception: the
// handler's full reply, which would send it elsewhere, comes after the kill
// and the thread goes all the same.
void kill_in_exception(Case &c)
{
  // Above both, so that the handler answers only once the thread is deleted.
  if (!c.expect_eq("raise own priority", run_thread(Cap_scheduler, Cap_own_thread, 10), 0))
    return;
  escaped = handler_go = handler_saw = 0;
  uint32_t h = Utest::start_thread(c, {.entry = late_handler, .prio = 5});
  uint32_t t = h ? Utest::start_thread(c, {.entry = undefined_insn_entry, .handler = h}) : 0;
  if (!t)
    return;
  Utest::sleep_ms(10);
  c.expect_eq("the handler holds the exception", handler_saw, 1u);
  c.expect_eq("delete the thread", delete_cap(t), 0);
  handler_go = 1;
  Utest::sleep_ms(20);
  c.expect_eq("it went instead of running on", escaped, 0u);
  Utest::delete_caps({h});
}

// A thread whose pager slot is empty is killed at its first fault; its
// capability stays, and the thread can be started again, only to be killed
// at its next fault.
void restart_killed(Case &c)
{
  constexpr uint32_t Empty_slot = 0x3ff;
  uint32_t t = Utest::start_thread(c, {.entry = faulter, .pager = Empty_slot});
  if (!t)
    return;
  for (unsigned i = 0; i < 3; ++i)
    {
      Utest::sleep_ms(10);
      if (!c.expect_eq("start it again", thread_ex_regs(t, reinterpret_cast<uint32_t>(faulter),
                                                        Utest::new_stack()), 0)
          || !c.expect_eq("place it", run_thread(Cap_scheduler, t, 1), 0))
        break;
    }
  Utest::sleep_ms(10);
  c.expect_eq("delete it", delete_cap(t), 0);
}

// A thread that never got a task has no user side: started, with or without
// an exception to raise first, it dies at once instead of faulting or
// raising its exception without a UTCB, and a new start finds it fresh.
void start_unbound(Case &c)
{
  for (uint32_t flags : {uint32_t(0), uint32_t(Ex_regs_trigger_exception)})
    {
      uint32_t t = Utest::new_slot();
      if (!c.expect_eq("create it", create_thread(Cap_factory, t), 0))
        return;
      for (unsigned i = 0; i < 2; ++i)
        {
          if (!c.expect_eq("start it", thread_ex_regs(t, reinterpret_cast<uint32_t>(faulter),
                                                      Utest::new_stack(), flags), 0)
              || !c.expect_eq("place it", run_thread(Cap_scheduler, t, 1), 0))
            break;
          // Its end runs when it is next scheduled: on a loaded host that
          // may take a while.
          bool looked = true;
          for (unsigned ms = 0; ms < 1000; ms += 10)
            {
              Utest::sleep_ms(10);
              looked = c.expect_eq("look at it", thread_ex_regs(t, ~0u, ~0u), 0);
              if (!looked || utcb()->mr[1] == 0)
                break;
            }
          if (!looked || !c.expect_eq("it went: its ip is the fresh one", utcb()->mr[1], 0u))
            break;
        }
      c.expect_eq("delete it", delete_cap(t), 0);
    }
}

uint32_t volatile placed_runs;

[[noreturn]] void count_run()
{
  placed_runs = placed_runs + 1;
  park();
}

// A thread started but not yet placed on a CPU, sent a message that it
// cannot take: placed then, it runs, and deleted unplaced it gives its
// memory back. Each round draws on a factory whose quota fits only a few
// threads at once.
void send_before_placing(Case &c)
{
  constexpr unsigned Rounds = 16;
  uint32_t const f = Utest::new_slot();
  uint32_t const t = Utest::new_slot();
  uint32_t const u = Utest::new_utcb();
  if (!c.expect_eq("factory", create_factory(Cap_factory, f, 32 * 1024), 0))
    return;
  placed_runs = 0;
  for (unsigned i = 0; i < Rounds; ++i)
    {
      if (!c.expect_eq("create", create_thread(f, t), 0)
          || !c.expect_eq("bind", thread_control(t, Cap_own_task, u, Cap_pager, 0), 0)
          || !c.expect_eq("start", thread_ex_regs(t, reinterpret_cast<uint32_t>(count_run),
                                                  Utest::new_stack()), 0))
        break;
      (void)send(t, qk_msgtag_t(), timeouts(Timeout::Zero, Timeout::Zero));
      if (i == 0)
        {
          c.expect_eq("place it", run_thread(Cap_scheduler, t, 1), 0);
          Utest::sleep_ms(10);
          c.expect_eq("it ran once placed", placed_runs, 1u);
        }
      c.expect_eq("delete it", delete_cap(t), 0);
    }
  Utest::delete_caps({f});
}

uint32_t unplaced_target;
int volatile unplaced_send_result;

[[noreturn]] void send_to_unplaced()
{
  unplaced_send_result = send_result(send(unplaced_target, qk_msgtag_t(),
                                          Utest::timeout_ms(200, 0)));
  park();
}

// A sender that waits for a thread not yet placed on a CPU learns at once
// when that thread is deleted, instead of staying in the list of a thread
// that is gone until its timeout.
void delete_unplaced_receiver(Case &c)
{
  constexpr int Pending = 1;
  unplaced_target = Utest::new_slot();
  if (!c.expect_eq("create", create_thread(Cap_factory, unplaced_target), 0)
      || !c.expect_eq("bind", thread_control(unplaced_target, Cap_own_task, Utest::new_utcb(),
                                             Cap_pager, 0), 0)
      || !c.expect_eq("start", thread_ex_regs(unplaced_target,
                                              reinterpret_cast<uint32_t>(count_run),
                                              Utest::new_stack()), 0))
    return;
  unplaced_send_result = Pending;
  uint32_t s = Utest::start_thread(c, {.entry = send_to_unplaced, .prio = 5});
  if (!s)
    return;
  Utest::sleep_ms(10);
  c.expect_eq("the sender waits", unplaced_send_result, Pending);
  c.expect_eq("delete the receiver", delete_cap(unplaced_target), 0);
  Utest::sleep_ms(10);
  c.expect_eq("the send ended with the receiver", unplaced_send_result,
              ipc_error_number(Ipc_send_canceled));
  Utest::delete_caps({s});
}

// A thread started or cancelled without a task never runs; deleting it
// gives its memory back all the same. Each round draws on a factory whose
// quota fits only a few threads at once.
void unbound_thread(Case &c)
{
  constexpr unsigned Rounds = 16;
  uint32_t const f = Utest::new_slot();
  uint32_t const t = Utest::new_slot();
  if (!c.expect_eq("factory", create_factory(Cap_factory, f, 32 * 1024), 0))
    return;
  static uint32_t const flag_sets[] = {0, Ex_regs_cancel, Ex_regs_trigger_exception};
  for (uint32_t flags : flag_sets)
    for (unsigned i = 0; i < Rounds; ++i)
      {
        if (!c.expect_eq("create", create_thread(f, t), 0))
          break;
        Utcb *u = utcb();
        u->mr[0] = Thread_ex_regs | flags;
        u->mr[1] = reinterpret_cast<uint32_t>(faulter);
        u->mr[2] = Utest::new_stack();
        c.expect_eq("start it", result(call(t, qk_msgtag_t(Proto_thread, 3, 0, 0))), 0);
        c.expect_eq("delete it", delete_cap(t), 0);
      }
  Utest::delete_caps({f});
}

}

extern "C" void qk_main(uint32_t)
{
  Utest::run("setup", Utest::setup);
  Utest::run("grace_period", grace_period);
  Utest::run("kill_in_page_fault", kill_in_page_fault);
  Utest::run("kill_in_exception", kill_in_exception);
  Utest::run("restart_killed", restart_killed);
  Utest::run("start_unbound", start_unbound);
  Utest::run("unbound_thread", unbound_thread);
  Utest::run("send_before_placing", send_before_placing);
  Utest::run("delete_unplaced_receiver", delete_unplaced_receiver);
  Utest::summary("utest_kills");
}
