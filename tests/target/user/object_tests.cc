// Kernel objects: the factory under a quota, gate labels and binding, the
// deletion IRQ of a thread, and the task's map and unmap of memory.

#include "env.h"
#include "test_threads.h"
#include "qk_factory.h"
#include "qk_gate.h"
#include "qk_task.h"
#include "qk_thread.h"

using namespace Qk;
using Utest::Case;
using Utest::One_second;
using Utest::echo_server;
using Utest::parked;

namespace {

// Objects created through f are charged to its 64 KiB. The loop uses up what the first three
// objects leave until a thread is refused, then one thread is deleted to check that its share
// comes back.
void factory_quota(Case &c)
{
  c.expect_eq("factory with limit 0", create_factory(Cap_factory, Utest::new_slot(), 0),
              -QK_ENOMEM);
  uint32_t f = Utest::new_slot();
  if (!c.expect_eq("factory with a 64 KiB quota", create_factory(Cap_factory, f, 0x10000), 0))
    return;
  uint32_t task = Utest::new_slot(), gate = Utest::new_slot(), sub = Utest::new_slot();
  c.expect_eq("task", create_task(f, task, Qk_fpage()), 0);
  c.expect_eq("gate", create_gate(f, gate, 0, 0), 0);
  c.expect_eq("factory", create_factory(f, sub, 0x1000), 0);
  // 0x20000 is 128 KiB, twice the whole limit of f, so the refusal does not depend on what the
  // objects above have used.
  c.expect_eq("factory beyond the quota", create_factory(f, Utest::new_slot(), 0x20000),
              -QK_ENOMEM);

  // Sixteen threads would take 16 * 4 = 64 KiB by themselves, and the task, gate and factory
  // already hold a part of that, so the loop must end in a refusal.
  constexpr unsigned Max = 16;  // 4 KiB each: more than the quota holds
  uint32_t threads[Max] = {};
  unsigned n = 0;
  int r = 0;
  while (n < Max)
    {
      threads[n] = Utest::new_slot();
      r = create_thread(f, threads[n]);
      // A refused thread is not counted: n stays the number of threads that exist, threads[n - 1]
      // is the last of them, and r keeps the refusal's code for the check below.
      if (r)
        break;
      ++n;
    }
  c.expect("threads fit under the quota", n > 0);
  c.expect("threads are refused past the quota", n < Max);
  c.expect_eq("refusal", r, -QK_ENOMEM);
  if (n > 0)
    {
      (void)delete_cap(threads[n - 1]);
      c.expect_eq("a thread in the room of a deleted one", create_thread(f, threads[n - 1]), 0);
    }
  for (uint32_t t : threads)
    Utest::delete_caps({t});
  Utest::delete_caps({task, gate, sub, f});
}

// The echo server returns the label it received as the reply's label, so the result of a call
// shows which label the server saw.
void gate_labels(Case &c)
{
  uint32_t s = Utest::start_thread(c, {.entry = echo_server});
  uint32_t gate = Utest::new_slot();
  if (!s || !c.expect_eq("create gate", create_gate(Cap_factory, gate, s, 0x100), 0))
    {
      Utest::delete_caps({s});
      return;
    }
  uint32_t label;
  c.expect_eq("info", gate_info(gate, &label), 0);
  c.expect_eq("label", label, 0x100);

  // A capability mapped with the rights of the flexpage: bit 2 is the use
  // right, bits 0-1 reach the server with the label.
  uint32_t mapped[4] = {};
  // Rights 6, for example, go to mapped[2], and a call through that capability must arrive with
  // label 0x100 | 2 = 0x102.
  for (unsigned rights = 4; rights < 8; ++rights)
    {
      uint32_t slot = mapped[rights - 4] = Utest::new_slot();
      if (!c.expect_eq("map gate capability",
                       task_map(Cap_own_task, Cap_own_task, Qk_fpage::obj(gate, 0, rights),
                                slot << QK_CAP_SHIFT), 0))
        break;
      // Set again in each round, because the server's reply overwrites the word with its
      // incremented value.
      utcb()->mr[0] = 1;
      Invoke_result r = call(slot, qk_msgtag_t(0, 1, 0, 0), One_second);
      if (!c.expect_eq("label with the rights bits", result(r), 0x100 | (rights & 3)))
        break;
    }
  // The mapped capabilities name the gate itself: info reaches the server.
  c.expect_eq("info through a mapped capability", gate_info(mapped[3], &label), 0x103);
  // The info request arrived at the echo server as an ordinary message, so its opcode came back
  // incremented in the place where a label is expected.
  c.expect_eq("info word as the server saw it", label, Gate_info + 1);

  uint32_t unbound = Utest::new_slot();
  if (c.expect_eq("create unbound gate", create_gate(Cap_factory, unbound, 0, 0x55), 0))
    {
      c.expect_eq("info of the unbound gate", gate_info(unbound, &label), 0);
      c.expect_eq("label without a thread item", label, 0);
      // No thread can take the message yet; the zero send timeout turns that into an immediate
      // error instead of a wait without end.
      c.expect_eq("send through the unbound gate",
                  result(send(unbound, qk_msgtag_t(), timeouts(Timeout::Zero, Timeout::Never))),
                  ipc_error_number(Ipc_send_timeout));
      c.expect_eq("bind", bind_thread(unbound, s, 0x300), 0);
      // The creator's capability has both low rights bits, so the label 0x300 arrives as 0x300 | 3
      // = 0x303.
      c.expect_eq("call through the bound gate",
                  result(call(unbound, qk_msgtag_t(), One_second)), 0x303);
      c.expect_eq("info after bind", gate_info(unbound, &label), 0);
      c.expect_eq("label after bind", label, 0x300);
    }
  Utest::delete_caps({mapped[0], mapped[1], mapped[2], mapped[3], unbound, gate, s});
  c.expect_eq("deleted gate's slot", task_cap_valid(Cap_own_task, gate), 0);
}

void deletion_irq(Case &c)
{
  constexpr uint32_t Irq_label = 0x4d0;
  // A receive with Poll gives up after 50 ms, and none is its result when no IRQ came in that
  // time.
  uint32_t const Poll = timeouts(Timeout::Never, timeout_us(50000));
  int const none = ipc_error_number(Ipc_recv_timeout);

  uint32_t d = Utest::start_thread(c, {.entry = parked});
  uint32_t irq = Utest::new_slot(), gate = Utest::new_slot();
  // Each step needs the ones before it, so the first failure skips the rest and goes to the
  // cleanup. The trigger by hand shows that the IRQ reaches this thread, and receiving it leaves
  // nothing pending that could pass for a deletion.
  if (d && c.expect_eq("create IRQ", create_irq(Cap_factory, irq), 0)
      && c.expect_eq("bind IRQ", bind_thread(irq, Cap_own_thread, Irq_label), 0)
      && c.expect_eq("trigger", irq_trigger(irq), 0)
      && c.expect_eq("triggered IRQ", result(receive(irq, One_second)), 0)
      && c.expect_eq("register deletion IRQ", thread_register_del_irq(d, irq), 0)
      && c.expect_eq("create gate", create_gate(Cap_factory, gate, d, 0x10), 0)
      && c.expect_eq("IRQ before the deletion", result(receive(irq, Poll)), none))
    {
      // The IRQ is registered with the thread d, yet deleting a gate bound to d must fire it too.
      Utest::delete_caps({gate});
      Invoke_result r = receive(irq, One_second);
      if (c.expect_eq("IRQ at the gate's deletion", result(r), 0)
          && c.expect_eq("IRQ label", r.label, Irq_label))
        c.expect_eq("IRQ fired once", result(receive(irq, Poll)), none);

      Utest::delete_caps({d});
      // Cleared so that the cleanup at the end does not name the deleted thread's slot again.
      d = 0;
      c.expect_eq("IRQ at the thread's deletion", result(receive(irq, One_second)), 0);
      c.expect_eq("IRQ fired once more", result(receive(irq, Poll)), none);
    }
  Utest::delete_caps({gate, d, irq});
}

// Each array is 1024 * 4 = 4096 bytes and page-aligned, so mapping or unmapping its page touches
// no other data.
alignas(4096) uint32_t map_source[1024];
alignas(4096) uint32_t map_target[1024];  // never touched before the map

// The task is both source and destination of the map, which makes one page visible at two of its
// addresses; a write through either must show at the other.
void task_map_unmap(Case &c)
{
  uint32_t const src = reinterpret_cast<uint32_t>(map_source);
  uint32_t const dst = reinterpret_cast<uint32_t>(map_target);
  // Both through volatile pointers: the compiler must not reorder accesses
  // of two arrays that the mapping makes one.
  uint32_t volatile *source = map_source;
  uint32_t volatile *target = map_target;
  // Writing here also makes sure that the task has the source page before it maps it on.
  source[0] = 0x5ca1ab1e;
  if (!c.expect_eq("map", task_map(Cap_own_task, Cap_own_task, Qk_fpage::mem(src, 12, Qk_fpage::RW), dst), 0))
    return;
  c.expect_eq("word at the target", target[0], 0x5ca1ab1e);
  target[1] = 0x600d;
  c.expect_eq("write through the target", source[1], 0x600d);

  // Only the target's address is named, and Unmap_own takes the mapping from this task itself; the
  // source's mapping must survive.
  c.expect_eq("unmap", task_unmap(Cap_own_task, Qk_fpage::mem(dst, 12, Qk_fpage::RWX), Unmap_own), 0);
  // The next access faults; the pager maps the target's own page.
  c.expect_eq("word after the unmap", target[0], 0);
  c.expect_eq("source after the unmap", source[0], 0x5ca1ab1e);
}

}

// Setup is run as a case of its own, so its failure shows in the log, but the cases after it run
// either way.
extern "C" void qk_main(uint32_t)
{
  Utest::run("setup", Utest::setup);
  Utest::run("factory_quota", factory_quota);
  Utest::run("gate_labels", gate_labels);
  Utest::run("deletion_irq", deletion_irq);
  Utest::run("task_map_unmap", task_map_unmap);
  Utest::summary("utest_objects");
}
