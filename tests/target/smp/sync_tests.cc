// Semaphores and IRQ objects, with waiters and receivers on several CPUs,
// and the interrupt-controller object with its errors.

#include "qk_factory.h"
#include "qk_gate.h"
#include "qk_icu.h"
#include "qk_semaphore.h"
#include "qk_task.h"
#include "smp_env.h"

using namespace Qk;
using Smp::Case;
using Smp::cpu_bit;

namespace {

int const Timed_out = ipc_error_number(Ipc_recv_timeout);
int const Deleted = ipc_error_number(Ipc_not_existent);

uint32_t new_semaphore(Case &c)
{
  uint32_t s = Smp::new_slot();
  if (!c.expect_eq("create semaphore", create_semaphore(Cap_factory, s), 0))
    return 0;
  return s;
}

void semaphore_counts(Case &c)
{
  uint32_t s = new_semaphore(c);
  if (!s)
    return;
  for (int i = 0; i < 3; ++i)
    c.expect_eq("up", irq_trigger(s), 0);
  for (int i = 0; i < 3; ++i)
    c.expect_eq("down of a count", semaphore_down(s, Smp::receive_within(0)), 0);

  uint64_t start = Smp::now_us();
  c.expect_eq("down without waiting on an empty semaphore",
              semaphore_down(s, Smp::receive_within(0)), Timed_out);
  // A loaded host may hold the emulator up for a while; a down that waited
  // for a count would not come back at all.
  c.expect("no wait", Smp::now_us() - start < 200000);

  start = Smp::now_us();
  c.expect_eq("down with a 20 ms timeout", semaphore_down(s, Smp::receive_within(20)),
              Timed_out);
  uint64_t took = Smp::now_us() - start;
  c.expect("20 ms waited", took >= 19000 && took < 500000);

  c.expect_eq("up after the timeouts", irq_trigger(s), 0);
  c.expect_eq("down takes it", semaphore_down(s, Smp::receive_within(0)), 0);
  Smp::delete_caps({s});
}

// The semaphore that the waiters below take from.
uint32_t volatile waiter_semaphore;

// Downs the semaphore without a timeout and reports the result.
[[noreturn]] void waiter()
{
  utcb()->mr[0] = semaphore_down(waiter_semaphore);
  Smp::report(Smp::thread_arg(), 1);
  park();
}

struct Waiter
{
  char const *name;
  unsigned prio;
  unsigned cpu;
};

// Starts the waiters one after the other, each blocked before the next.
void start_waiters(Case &c, Waiter const *w, unsigned n, uint32_t *slots)
{
  for (unsigned i = 0; i < n; ++i)
    {
      slots[i] = Smp::start_thread(c, {.entry = waiter, .prio = w[i].prio,
                                       .cpus = cpu_bit(w[i].cpu), .arg = i});
      Smp::sleep_ms(20);
    }
}

// One up at a time wakes the waiter of the highest priority, the earliest
// of equal ones, wherever it runs; the others stay blocked.
void semaphore_wake_order(Case &c)
{
  uint32_t s = new_semaphore(c);
  if (!s)
    return;
  waiter_semaphore = s;
  Waiter const w[] = {
    { "A (priority 10, CPU 0)", 10, 0 },
    { "B (priority 20, CPU 2)", 20, 2 },
    { "C (priority 20, CPU 3)", 20, 3 },
    { "D (priority 15, CPU 1)", 15, 1 },
  };
  constexpr unsigned N = sizeof(w) / sizeof(w[0]);
  uint32_t slots[N] = {};
  start_waiters(c, w, N, slots);
  unsigned const order[N] = { 1, 2, 3, 0 };
  bool woken[N] = {};
  for (unsigned k = 0; k < N && !c.failed(); ++k)
    {
      unsigned const i = order[k];
      c.expect_eq("up", irq_trigger(s), 0);
      if (!c.expect_eq(w[i].name, Smp::receive_report(slots[i], 1000), 0)
          || !c.expect_eq("its down", utcb()->mr[0], 0))
        break;
      woken[i] = true;
      Smp::sleep_ms(10);
      for (unsigned j = 0; j < N; ++j)
        if (!woken[j] && Smp::receive_report(slots[j], 0) != Timed_out)
          c.fail() << w[j].name << " woke with " << w[i].name;
    }
  Smp::delete_caps({slots[0], slots[1], slots[2], slots[3], s});
}

void semaphore_delete(Case &c)
{
  uint32_t s = new_semaphore(c);
  if (!s)
    return;
  waiter_semaphore = s;
  Waiter const w[] = {
    { "waiter on CPU 0", 10, 0 },
    { "waiter on CPU 1", 10, 1 },
    { "waiter on CPU 3", 5, 3 },
  };
  constexpr unsigned N = sizeof(w) / sizeof(w[0]);
  uint32_t slots[N] = {};
  start_waiters(c, w, N, slots);
  Smp::delete_caps({s});
  for (unsigned i = 0; i < N && !c.failed(); ++i)
    if (c.expect_eq(w[i].name, Smp::receive_report(slots[i], 1000), 0))
      c.expect_eq("its down", utcb()->mr[0], Deleted);
  Smp::delete_caps({slots[0], slots[1], slots[2]});
}

constexpr unsigned Triggers = 5;
constexpr uint32_t Irq_label = 0x1e0;

uint32_t volatile receiver_irq;

// Waits until the main thread says go, then takes the IRQ's messages and
// reports the first one's result and label and whether a second followed.
[[noreturn]] void irq_receiver()
{
  (void)receive(Cap_own_thread);
  Utcb *u = utcb();
  Invoke_result r = receive(receiver_irq, Smp::receive_within(1000));
  u->mr[0] = result(r);
  u->mr[1] = r.label;
  u->mr[2] = result(receive(receiver_irq, Smp::receive_within(30)));
  Smp::report(0, 3);
  park();
}

// Triggers before the receive collapse into one message with the label,
// for the main thread itself and for a thread on another CPU.
void irq_collapse(Case &c)
{
  uint32_t irq = Smp::new_slot();
  if (!c.expect_eq("create IRQ", create_irq(Cap_factory, irq), 0))
    return;
  receiver_irq = irq;

  c.expect_eq("bind to the main thread", bind_thread(irq, Cap_own_thread, Irq_label), 0);
  for (unsigned i = 0; i < Triggers; ++i)
    c.expect_eq("trigger", irq_trigger(irq), 0);
  Invoke_result r = receive(irq, Smp::receive_within(1000));
  if (c.expect_eq("message", result(r), 0))
    {
      c.expect_eq("label", r.label, Irq_label);
      c.expect_eq("tag", r.tag.raw, 0);
    }
  c.expect_eq("no second message", result(receive(irq, Smp::receive_within(30))), Timed_out);
  c.expect_eq("trigger after the receive", irq_trigger(irq), 0);
  c.expect_eq("its message", result(receive(irq, Smp::receive_within(1000))), 0);

  uint32_t t = Smp::start_thread(c, {.entry = irq_receiver, .prio = 10, .cpus = cpu_bit(2)});
  if (t && c.expect_eq("bind to the thread on CPU 2", bind_thread(irq, t, Irq_label + 1), 0))
    {
      for (unsigned i = 0; i < Triggers; ++i)
        c.expect_eq("trigger", irq_trigger(irq), 0);
      c.expect_eq("go", send_result(send(t, qk_msgtag_t(), Smp::One_second)), 0);
      if (c.expect_eq("report", Smp::receive_report(t, 2000), 0))
        {
          Utcb *u = utcb();
          c.expect_eq("message on CPU 2", u->mr[0], 0);
          c.expect_eq("label on CPU 2", u->mr[1], Irq_label + 1);
          c.expect_eq("no second message on CPU 2", u->mr[2], static_cast<uint32_t>(Timed_out));
        }
    }
  Smp::delete_caps({t, irq});
}

// Pins of the board's controller that nothing else uses; IRQ objects keep
// their pins masked until they are unmasked, so none fires here.
constexpr uint32_t Pin = 40;
constexpr uint32_t Other_pin = 41;

void icu(Case &c)
{
  Icu_properties info{};
  if (c.expect_eq("info", icu_info(Cap_icu, &info), 0))
    {
      c.expect_eq("features", info.features, 0);
      c.expect_eq("interrupts", info.nr_irqs, 96);
      c.expect_eq("MSIs", info.nr_msis, 0);
    }
  c.expect_eq("MSI info", icu_msi_info(Cap_icu, 0, 0), -QK_ENOSYS);

  uint32_t a = Smp::new_slot(), b = Smp::new_slot(), x = Smp::new_slot();
  uint32_t weak = Smp::new_slot();
  if (!c.expect_eq("create IRQ a", create_irq(Cap_factory, a), 0)
      || !c.expect_eq("create IRQ b", create_irq(Cap_factory, b), 0)
      || !c.expect_eq("create IRQ x", create_irq(Cap_factory, x), 0)
      || !c.expect_eq("a without the right to attach",
                      task_map(Cap_own_task, Cap_own_task, Qk_fpage::obj(a, 0, Qk_fpage::RW),
                               weak << QK_CAP_SHIFT), 0))
    {
      Smp::delete_caps({weak, a, b, x});
      return;
    }

  struct { char const *what; uint32_t nr; uint32_t irq; int result; } const binds[] = {
    { "pin 96, beyond the last", 96, a, -QK_EINVAL },
    { "pin 1000", 1000, a, -QK_EINVAL },
    { "capability without the right", Pin, weak, -QK_EPERM },
    { "a on a free pin", Pin, a, 0 },
    { "b on another pin", Other_pin, b, 0 },
    { "b on the pin that a holds", Pin, b, -QK_EINVAL },
    { "x on the pin that b kept", Other_pin, x, -QK_EINVAL },
  };
  for (auto const &k : binds)
    c.expect_eq(k.what, icu_bind(Cap_icu, k.nr, k.irq), k.result);
  // Unbind works on the pin, whichever IRQ object the item names.
  c.expect_eq("unbind a's pin naming b", icu_unbind(Cap_icu, Pin, b), 0);
  c.expect_eq("b on the freed pin", icu_bind(Cap_icu, Pin, b), 0);
  c.expect_eq("x on the pin that b left", icu_bind(Cap_icu, Other_pin, x), 0);
  c.expect_eq("unbind", icu_unbind(Cap_icu, Pin, b), 0);
  c.expect_eq("unbind", icu_unbind(Cap_icu, Other_pin, x), 0);
  Smp::delete_caps({weak, a, b, x});
}

}

extern "C" void qk_main(uint32_t)
{
  Stest::run("setup", Smp::setup);
  Stest::run("semaphore_counts", semaphore_counts);
  Stest::run("semaphore_wake_order", semaphore_wake_order);
  Stest::run("semaphore_delete", semaphore_delete);
  Stest::run("irq_collapse", irq_collapse);
  Stest::run("icu", icu);
  Stest::summary("smp_sync");
}
