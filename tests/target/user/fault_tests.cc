// Faults and the CPU: a page fault answered first without a page, exceptions
// delivered to a handler that resumes the thread elsewhere, the kernel
// library page's atomics, and two threads that share the CPU by time slices.

#include "env.h"
#include "test_threads.h"
#include "layout.h"
#include "qk_atomic.h"
#include "qk_thread.h"

using namespace Qk;
using Utest::Case;
using Utest::One_second;

namespace {

alignas(4096) uint32_t retry_page[1024];  // never touched before the test

void pager_retry(Case &c)
{
  Utcb *u = utcb();
  u->mr[0] = Utest::Pager_arm_retry;
  u->mr[1] = reinterpret_cast<uint32_t>(retry_page);
  if (!c.expect_eq("arm the pager", result(call(Cap_pager, qk_msgtag_t(Utest::Pager_protocol, 2, 0, 0))), 0))
    return;
  // The first fault is answered without a page, so the access is retried.
  uint32_t volatile *p = retry_page;
  c.expect_eq("word of the page", p[0], Utest::Retry_marker | 2);
}

constexpr uint32_t Resumed_label = 0xe5;

[[noreturn]] void resumed()
{
  (void)send(Cap_own_thread, qk_msgtag_t(), Timeouts_never, Resumed_label);
  park();
}

[[noreturn]] void refused_access()
{
  (void)*reinterpret_cast<uint32_t volatile *>(Utest::Refused_address);
  park();
}

// The exception message: MR0 fault address, MR1 error word (class in bits
// 26-31), MR18 the pc.
enum : unsigned { Exc_pfa = 0, Exc_error = 1, Exc_pc = 18, Exc_words = 22 };

void exceptions(Case &c)
{
  struct
  {
    char const *what;
    void (*entry)();
    uint32_t exc_class;
    // The pc behind the undefined instruction; the fault address of the
    // refused page fault.
    uint32_t pc_or_pfa;
  } const cases[] = {
    { "undefined instruction", undefined_insn_entry, 0x00,
      reinterpret_cast<uint32_t>(undefined_insn_entry) + 4 },
    { "refused page fault", refused_access, 0x24, Utest::Refused_address },
  };
  for (auto const &k : cases)
    {
      uint32_t t = Utest::start_thread(c, {.entry = k.entry, .handler = Cap_own_thread});
      if (!t)
        return;
      Invoke_result r = wait(One_second);
      Utcb *u = utcb();
      bool ok = c.expect_eq(k.what, r.tag.raw,
                            qk_msgtag_t(Proto_exception, Exc_words, 0, qk_msgtag_t::QK_TAG_FPU).raw)
                && c.expect_eq("exception class", u->mr[Exc_error] >> 26, k.exc_class)
                && c.expect_eq("pc or fault address",
                               u->mr[k.exc_class ? Exc_pfa : Exc_pc], k.pc_or_pfa);
      if (ok)
        {
          u->mr[Exc_pc] = reinterpret_cast<uint32_t>(resumed);
          c.expect_eq("reply", send_result(reply(qk_msgtag_t(0, Exc_words, 0, 0))), 0);
          Invoke_result m = receive(t, One_second);
          c.expect_eq("message from the new pc", result(m), 0);
          c.expect_eq("its label", m.label, Resumed_label);
        }
      Utest::delete_caps({t});
      if (!ok)
        return;
    }
}

void atomics(Case &c)
{
  uint32_t volatile x = 5;
  c.expect_eq("add answers the new value", atomic_add(&x, 3), 8);
  c.expect_eq("word after add", x, 8);
  c.expect("compare and swap of the expected value", compare_and_swap(&x, 8, 1));
  c.expect_eq("word after compare and swap", x, 1);
  c.expect("compare and swap of another value", !compare_and_swap(&x, 8, 2));
  c.expect_eq("word after the failed compare and swap", x, 1);
  c.expect_eq("exchange answers the old value", exchange(&x, 9), 1);
  c.expect_eq("word after exchange", x, 9);
}

struct Spinner
{
  uint32_t volatile count;
  uint32_t volatile saw_other;  // times the other thread had moved on
};

Spinner spinners[2];
uint32_t volatile shared_count;
constexpr unsigned Spin_rounds = 1000000;
constexpr uint32_t Spun_label = 0x75;

// Never blocks: the other spinner moves on only when a time slice ends.
[[noreturn]] void spinner()
{
  unsigned me = Utest::thread_arg();
  Spinner &s = spinners[me];
  Spinner const &other = spinners[1 - me];
  uint32_t last = other.count;
  for (unsigned i = 0; i < Spin_rounds; ++i)
    {
      atomic_add(&shared_count, 1);
      s.count = i + 1;
      uint32_t o = other.count;
      if (o != last)
        {
          s.saw_other = s.saw_other + 1;
          last = o;
        }
    }
  (void)send(Cap_own_thread, qk_msgtag_t(), Timeouts_never, Spun_label);
  park();
}

void time_slices(Case &c)
{
  // Short slices, so that each spinner's run spans many of them.
  constexpr uint32_t Quantum_us = 2000;
  uint32_t t[2];
  for (unsigned i = 0; i < 2; ++i)
    t[i] = Utest::start_thread(c, {.entry = spinner, .quantum_us = Quantum_us, .arg = i});
  if (t[0] && t[1])
    for (int i = 0; i < 2; ++i)
      {
        Invoke_result r = wait(Utest::timeout_ms(0, 30000));
        if (!c.expect_eq("spinner done", result(r), 0) || !c.expect_eq("label", r.label, Spun_label))
          break;
      }
  c.expect_eq("atomic additions of both", shared_count, 2 * Spin_rounds);
  c.expect("first spinner saw the second move on", spinners[0].saw_other > 0);
  c.expect("second spinner saw the first move on", spinners[1].saw_other > 0);
  Utest::delete_caps({t[0], t[1]});
}

}

extern "C" void qk_main(uint32_t)
{
  Utest::run("setup", Utest::setup);
  Utest::run("pager_retry", pager_retry);
  Utest::run("exceptions", exceptions);
  Utest::run("atomics", atomics);
  Utest::run("time_slices", time_slices);
  Utest::summary("utest_faults");
}
