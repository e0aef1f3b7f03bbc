// IPC between threads: the system-call routines, empty capabilities,
// messages with words and typed items, a thread in a new task, the order of
// waiting senders, timeouts, and senders of a receiver that is deleted.

#include "env.h"
#include "test_threads.h"
#include "qk_factory.h"
#include "qk_start.h"
#include "qk_task.h"
#include "qk_thread.h"

using namespace Qk;
using Utest::Case;
using Utest::One_second;
using Utest::echo_server;
using Utest::parked;

namespace {

// Sends the UTCB address the system-call page names, and TPIDRURO.
[[noreturn]] void report_utcb()
{
  // The new thread shares its creator's task, where Cap_own_thread names the creator, so the send
  // below reaches the test and not the sender itself.
  Utcb *u = utcb();
  uint32_t from_page = reinterpret_cast<uint32_t>(utcb_from_syscall_page());
  u->mr[0] = from_page;
  u->mr[1] = tpidruro();
  (void)send(Cap_own_thread, qk_msgtag_t(0, 2, 0, 0));
  park();
}

void syscall_routines(Case &c)
{
  c.expect_eq("r0 at entry", qk_start_regs.r0, 0);
  c.expect_eq("sp at entry", qk_start_regs.sp, 0);
  c.expect_eq("TPIDRURW", reinterpret_cast<uint32_t>(utcb()), 0xbfff0000);
  c.expect_eq("UTCB routine", reinterpret_cast<uint32_t>(utcb_from_syscall_page()), 0xbfff0000);
  c.expect_eq("TPIDRURO at entry", tpidruro(), 0xbfff0000);

  // The value is changed only for these two checks; the UTCB address is put back right after them,
  // so that later code finds the register as it was at entry.
  c.expect_eq("set TPIDRURO answer", set_tpidruro(0x1234abcd).raw, 0);
  c.expect_eq("TPIDRURO after set", tpidruro(), 0x1234abcd);
  (void)set_tpidruro(0xbfff0000);

  uint32_t thread_utcb = Utest::new_utcb();
  uint32_t t = Utest::start_thread(c, {.entry = report_utcb, .utcb = thread_utcb});
  if (!t)
    return;
  Invoke_result r = receive(t, One_second);
  if (c.expect_eq("report of the new thread", result(r), 0))
    {
      c.expect_eq("new thread's UTCB routine", utcb()->mr[0], thread_utcb);
      c.expect_eq("new thread's TPIDRURO", utcb()->mr[1], thread_utcb);
    }
  Utest::delete_caps({t});
}

void void_capabilities(Case &c)
{
  struct { char const *what; uint32_t dest; } const cases[] = {
    { "empty slot 0", dest(0, Op_call) },
    { "empty slot 9", dest(9, QK_OP_SEND) },
    { "slot beyond the capability pages", dest(0xfffff, Op_call) },
    { "reply without a reply capability", Dest_reply },
  };
  for (auto const &k : cases)
    {
      // Cleared in each round, so that the error left by the round before cannot pass for this
      // one.
      utcb()->error = 0;
      Invoke_result r = invoke(qk_msgtag_t(), k.dest, timeouts(Timeout::Zero, Timeout::Zero));
      if (!c.expect_eq(k.what, r.tag.raw, qk_msgtag_t::QK_TAG_ERROR)
          || !c.expect_eq(k.what, utcb()->error, Ipc_not_existent))
        return;
    }
}

void call_words(Case &c)
{
  uint32_t s = Utest::start_thread(c, {.entry = echo_server});
  if (!s)
    return;
  // The server adds one to each word and returns the label it received as the label of its reply
  // tag, hence 0x1234 there although the request tag carries 0. For n = 5 the words 0x5000 to
  // 0x5004 come back as 0x5001 to 0x5005.
  for (unsigned n : { 0u, 1u, 5u, 63u })
    {
      Utcb *u = utcb();
      for (unsigned i = 0; i < n; ++i)
        u->mr[i] = 0x1000 * n + i;
      Invoke_result r = call(s, qk_msgtag_t(0, n, 0, 0), One_second, 0x1234);
      if (!c.expect_eq("reply tag", r.tag.raw, qk_msgtag_t(0x1234, n, 0, 0).raw))
        break;
      // A wrong word ends only this inner loop; the next length is still tried, while a wrong
      // reply tag ends them all.
      for (unsigned i = 0; i < n; ++i)
        if (!c.expect_eq("reply word", u->mr[i], 0x1000 * n + i + 1))
          break;
    }

  // An item behind 63 words lies beyond the message registers.
  Invoke_result r = call(s, qk_msgtag_t(0, 63, 1, 0), One_second);
  c.expect_eq("63 words and an item", result(r), ipc_error_number(Ipc_send_overflow));
  // The refused call must leave the server waiting as before: 41 has to come back as 42.
  utcb()->mr[0] = 41;
  r = call(s, qk_msgtag_t(0, 1, 0, 0), One_second);
  c.expect_eq("server after the overflow", utcb()->mr[0], 42);
  Utest::delete_caps({s});
}

// Where the item receiver gets the page and the capability.
constexpr uint32_t Item_window = 0x00700000;
constexpr uint32_t Item_slot = 8;

// Receives a page and a gate capability; reads and increments the page's
// first word, calls through the gate, and answers with what it saw.
[[noreturn]] void item_receiver()
{
  Utcb *u = utcb();
  // The indexes match the two lines below: the memory window sits in the buffer registers from 0
  // on, the capability slot at 2. All this must stand before the first wait, since the items are
  // placed while the message arrives.
  u->bdr = buffer_descriptor(0, 0, 2);
  set_rcv_window(u, 0, Qk_fpage::mem(Item_window, 12, 0));
  set_rcv_slot(u, 2, Item_slot);
  Invoke_result r = wait();
  for (;;)
    {
      // These zeros go back if the message failed or did not bring two items; the page is then
      // left untouched, as it may not be mapped, and the creator's checks fail instead.
      uint32_t seen = 0, gate_label = 0, item_words = 0;
      if (!r.tag.has_error() && r.tag.items() == 2)
        {
          // Items follow the plain words and take two registers each: with one word, the page's
          // item starts at MR1 and the gate's at MR3. Their low 12 bits are packed here, memory in
          // the upper half, before the call through the gate reuses the registers.
          unsigned w = r.tag.words();
          item_words = ((u->mr[w] & 0xfff) << 16) | (u->mr[w + 2] & 0xfff);
          uint32_t volatile *page = reinterpret_cast<uint32_t volatile *>(Item_window);
          seen = *page;
          *page = seen + 1;
          u->mr[0] = 7;
          Invoke_result g = call(Item_slot, qk_msgtag_t(0, 1, 0, 0), One_second);
          // The upper half is the label the server saw, the lower half its answer, 7 + 1 = 8. A
          // failed call gives ~0u, which differs from the value expected.
          gate_label = g.tag.has_error() ? ~0u : (static_cast<uint32_t>(g.tag.label()) << 16) | u->mr[0];
        }
      // Filled in only now, because the call through the gate used MR0 for its own word and
      // answer.
      u->mr[0] = seen;
      u->mr[1] = gate_label;
      u->mr[2] = item_words;
      r = reply_and_wait(qk_msgtag_t(0, 3, 0, 0));
    }
}

// 1024 words of 4 bytes, aligned to 4096, fill exactly one page, so that mapping it shares no
// other data of this program.
alignas(4096) uint32_t item_page[1024];

// A task with the UTCB page and the pager gate, for a thread of its own.
uint32_t new_task(Case &c)
{
  // The caller gets the task's slot and must delete it; 0 means that the failure has been reported
  // and cleaned up here.
  uint32_t task;
  int r = Utest::create_task_with_pager(&task);
  if (!c.expect_eq("task with the pager gate", r, 0))
    {
      Utest::delete_caps({task});
      return 0;
    }
  return task;
}

void items(Case &c)
{
  uint32_t task = new_task(c);
  if (!task)
    return;
  // The same UTCB address as this thread's, without a clash, because it lies in the address space
  // of the other task.
  uint32_t x = Utest::start_thread(c, {.entry = item_receiver, .task = task, .utcb = 0xbfff0000});
  uint32_t s = Utest::start_thread(c, {.entry = echo_server});
  uint32_t gate = Utest::new_slot();
  if (x && s && c.expect_eq("create gate", create_gate(Cap_factory, gate, s, 0x200), 0))
    {
      item_page[0] = 0xbeef0001;
      Utcb *u = utcb();
      // The receiver never looks at this word; it moves the items to MR1 and MR3, so that the
      // receiver has to find them by the word count.
      u->mr[0] = 0x11;
      set_map_item(u, 1, Qk_fpage::mem(reinterpret_cast<uint32_t>(item_page), 12, Qk_fpage::RW));
      set_map_item(u, 3, Qk_fpage::obj(gate, 0, Qk_fpage::RWX));
      Invoke_result r = call(x, qk_msgtag_t(0, 1, 2, 0), One_second);
      if (c.expect_eq("reply tag", r.tag.raw, qk_msgtag_t(0, 3, 0, 0).raw))
        {
          c.expect_eq("page word read by the receiver", u->mr[0], 0xbeef0001);
          // The page is shared, not copied: the receiver's increment of 0xbeef0001 shows up in
          // this task's own array.
          c.expect_eq("page word written by the receiver", item_page[0], 0xbeef0002);
          c.expect_eq("received item words (memory, capability)", u->mr[2], 0x03180038);
          // The gate was created with label 0x200, but the server sees 0x203 through the mapped
          // capability; with the answer 8 this packs to 0x02030008.
          c.expect_eq("gate label and answer through the capability", u->mr[1], 0x02030008);
        }
    }
  Utest::delete_caps({x, task, gate, s});
}

// Slot 6 holds the creator's thread only because task_thread maps it there before this thread
// starts.
[[noreturn]] void task_greeter()
{
  Utcb *u = utcb();
  u->mr[0] = 0x7a5c;
  u->mr[1] = reinterpret_cast<uint32_t>(u);
  (void)send(6, qk_msgtag_t(0, 2, 0, 0), Timeouts_never, 0x99);
  park();
}

void task_thread(Case &c)
{
  uint32_t task = new_task(c);
  if (!task)
    return;
  if (c.expect_eq("map the own thread",
                  task_map(task, Cap_own_task, Qk_fpage::obj(Cap_own_thread, 0, Qk_fpage::RWX),
                           6 << QK_CAP_SHIFT), 0))
    {
      c.expect_eq("capability test of slot 6", task_cap_valid(task, 6), 1);
      // The counterpart to slot 6: nothing was mapped here, so a test that answered 1 for every
      // slot would be caught.
      c.expect_eq("capability test of slot 7", task_cap_valid(task, 7), 0);
      uint32_t y = Utest::start_thread(c, {.entry = task_greeter, .task = task, .utcb = 0xbfff0000});
      if (y)
        {
          Invoke_result r = receive(y, One_second);
          if (c.expect_eq("message tag", r.tag.raw, qk_msgtag_t(0, 2, 0, 0).raw))
            {
              // The label given to send arrives beside the tag, whose own label stays 0.
              c.expect_eq("label", r.label, 0x99);
              c.expect_eq("word", utcb()->mr[0], 0x7a5c);
              c.expect_eq("UTCB in the new task", utcb()->mr[1], 0xbfff0000);
            }
        }
      Utest::delete_caps({y});
    }
  Utest::delete_caps({task});
}

// Sends to the creator with its argument as the label.
[[noreturn]] void labelled_sender()
{
  (void)send(Cap_own_thread, qk_msgtag_t(), Timeouts_never, Utest::thread_arg());
  park();
}

void sender_priority(Case &c)
{
  struct { unsigned prio; uint32_t label; } const senders[] = { { 5, 1 }, { 7, 2 }, { 5, 3 } };
  uint32_t slots[3] = {};
  for (unsigned i = 0; i < 3; ++i)
    {
      slots[i] = Utest::start_thread(c, {.entry = labelled_sender, .prio = senders[i].prio,
                                         .arg = senders[i].label});
      // Queued one after the other: each sender blocks before the next starts.
      Utest::sleep_ms(20);
    }
  // The sender of priority 7 overtakes the first one, which came earlier with priority 5; the two
  // of priority 5 keep their order of arrival. Plain arrival order would give 1, 2, 3.
  uint32_t const order[3] = { 2, 1, 3 };
  for (uint32_t want : order)
    {
      Invoke_result r = wait(One_second);
      if (!c.expect_eq("receive", result(r), 0) || !c.expect_eq("sender label", r.label, want))
        break;
    }
  Utest::delete_caps({slots[0], slots[1], slots[2]});
}

void ipc_timeouts(Case &c)
{
  uint32_t r = Utest::start_thread(c, {.entry = parked});
  if (!r)
    return;
  // The sends below count on this thread never receiving, so that only their timeouts can end
  // them.
  Utest::sleep_ms(5);
  int const send_timeout = ipc_error_number(Ipc_send_timeout);
  int const recv_timeout = ipc_error_number(Ipc_recv_timeout);
  Utcb *u = utcb();

  c.expect_eq("send without waiting",
              result(send(r, qk_msgtag_t(), timeouts(Timeout::Zero, Timeout::Never))), send_timeout);
  c.expect_eq("receive without waiting",
              result(wait(timeouts(Timeout::Never, Timeout::Zero))), recv_timeout);

  uint64_t start = Utest::now_us();
  int res = result(invoke(qk_msgtag_t(), Dest_self_receive,
                          timeouts(Timeout::Never, timeout_us(20000))));
  uint64_t took = Utest::now_us() - start;
  c.expect_eq("relative receive timeout", res, recv_timeout);
  // 20000 us were asked for; the check accepts an end up to 1000 us early and, for a slow host,
  // anything below 500 ms.
  c.expect("relative timeout: 20 ms waited", took >= 19000 && took < 500000);

  uint64_t deadline = Utest::now_us() + 30000;
  res = result(wait(timeouts(Timeout::Never, timeout_abs(u, 0, deadline))));
  // The clock is read before the checks, so that their own time does not count.
  uint64_t now = Utest::now_us();
  c.expect_eq("absolute receive deadline", res, recv_timeout);
  c.expect("receive deadline reached", now >= deadline && now < deadline + 500000);

  deadline = Utest::now_us() + 30000;
  res = result(send(r, qk_msgtag_t(), timeouts(timeout_abs(u, 2, deadline), Timeout::Never)));
  now = Utest::now_us();
  c.expect_eq("absolute send deadline", res, send_timeout);
  c.expect("send deadline reached", now >= deadline && now < deadline + 500000);

  start = Utest::now_us();
  // A deadline one microsecond in the past must end the wait at once.
  res = result(wait(timeouts(Timeout::Never, timeout_abs(u, 4, start - 1))));
  c.expect_eq("passed receive deadline", res, recv_timeout);
  c.expect("passed deadline: no wait", Utest::now_us() - start < 200000);

  Utest::delete_caps({r});
}

// Sends to the thread in the slot of its argument, then reports the result
// tag and error word to its creator.
[[noreturn]] void reporting_sender()
{
  Invoke_result r = send(Utest::thread_arg(), qk_msgtag_t());
  Utcb *u = utcb();
  // Tag and error are saved as message words before the next send, which could overwrite the error
  // word.
  u->mr[0] = r.tag.raw;
  u->mr[1] = u->error;
  (void)send(Cap_own_thread, qk_msgtag_t(0, 2, 0, 0), Timeouts_never, 0x5e);
  park();
}

void kill_receiver(Case &c)
{
  uint32_t r = Utest::start_thread(c, {.entry = parked});
  uint32_t s1 = Utest::start_thread(c, {.entry = reporting_sender, .arg = r});
  uint32_t s2 = Utest::start_thread(c, {.entry = reporting_sender, .arg = r});
  // Both senders must be blocked on the receiver before it is deleted; one that came later would
  // find an empty slot and get a different error.
  Utest::sleep_ms(20);
  if (r && s1 && s2)
    {
      Utest::delete_caps({r});
      // Zeroed so that the clean-up at the end does not name the deleted slot again.
      r = 0;
      // The reports may come in either order, so both carry the same label and only their number
      // and contents count.
      for (int i = 0; i < 2; ++i)
        {
          Invoke_result m = wait(One_second);
          if (!c.expect_eq("report", result(m), 0) || !c.expect_eq("report label", m.label, 0x5e)
              || !c.expect_eq("sender's result tag", utcb()->mr[0], qk_msgtag_t::QK_TAG_ERROR)
              || !c.expect_eq("sender's error", utcb()->mr[1], Ipc_send_canceled))
            break;
        }
    }
  Utest::delete_caps({r, s1, s2});
}

}

// Several cases wait for any sender, so a thread left over from an earlier case could spoil them;
// the cases delete the threads they started before they return.
extern "C" void qk_main(uint32_t)
{
  Utest::run("setup", Utest::setup);
  Utest::run("syscall_routines", syscall_routines);
  Utest::run("void_capabilities", void_capabilities);
  Utest::run("call_words", call_words);
  Utest::run("items", items);
  Utest::run("task_thread", task_thread);
  Utest::run("sender_priority", sender_priority);
  Utest::run("timeouts", ipc_timeouts);
  Utest::run("kill_receiver", kill_receiver);
  Utest::summary("utest_ipc");
}
