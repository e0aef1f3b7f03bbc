// Faults and the CPU: a page fault answered first without a page, exceptions
// delivered to a handler that resumes the thread elsewhere, the memory
// operation's accesses to user words, the kernel library page's atomics,
// and two threads that share the CPU by time slices.

#include "env.h"
#include "test_threads.h"
#include "layout.h"
#include "qk/fault_proto.h"
#include "qk_atomic.h"
#include "qk_mem_op.h"
#include "qk_thread.h"

using namespace Qk;
using Utest::Case;
using Utest::One_second;

// Its first instruction is a software breakpoint.
extern "C" void breakpoint_entry();
asm(".pushsection .text.breakpoint_entry, \"ax\"\n"
    ".globl breakpoint_entry\n"
    ".type breakpoint_entry, %function\n"
    "breakpoint_entry:\n"
    "  bkpt #0x51\n"
    "  b breakpoint_entry\n"
    ".popsection\n");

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

// The exception message's error word has the class in bits 26-31.
constexpr unsigned Exc_words = Exception_msg<Utcb>::Words;

void exceptions(Case &c)
{
  struct
  {
    char const *what;
    void (*entry)();
    uint32_t exc_class;
    // The status code of an abort (error bits 0-5), 0 otherwise.
    uint32_t code;
    // Where it happened: the pc, or else the fault address.
    bool at_pc;
    uint32_t where_value;
  } const cases[] = {
    { "undefined instruction", undefined_insn_entry, 0x00, 0, true,
      reinterpret_cast<uint32_t>(undefined_insn_entry) + 4 },
    { "refused page fault", refused_access, 0x24, 0x04, false, Utest::Refused_address },
    // A debug event: the handler, not the kernel debugger, gets it.
    { "breakpoint", breakpoint_entry, 0x20, 0x22, true,
      reinterpret_cast<uint32_t>(breakpoint_entry) },
  };
  for (auto const &k : cases)
    {
      uint32_t t = Utest::start_thread(c, {.entry = k.entry, .handler = Cap_own_thread});
      if (!t)
        return;
      Invoke_result r = wait(One_second);
      Exception_msg const m(utcb());
      bool ok = c.expect_eq(k.what, r.tag.raw,
                            qk_msgtag_t(Proto_exception, Exc_words, 0, qk_msgtag_t::QK_TAG_FPU).raw)
                && c.expect_eq("exception class", m.error() >> 26, k.exc_class)
                && c.expect_eq("status code", k.exc_class ? m.error() & 0x3f : 0, k.code)
                && c.expect_eq("pc or fault address", k.at_pc ? m.pc() : m.pfa(), k.where_value);
      if (ok)
        {
          m.pc() = reinterpret_cast<uint32_t>(resumed);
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

// The memory operation's user access (operands: the address, the width code
// and the value written or read).
enum : uint32_t { Op_read = 0x10, Op_write = 0x11 };
enum : uint32_t { Byte = 0, Half = 1, Word = 2 };

uint32_t volatile data_word = 0x11223344;
alignas(4096) uint32_t volatile fresh_page[1024];  // first touched by the kernel

void user_access(Case &c)
{
  uint32_t volatile stack_word = 0xa1b2c3d4;
  auto addr = [](uint32_t volatile &w, unsigned offset = 0)
  { return reinterpret_cast<uint32_t>(&w) + offset; };

  // Reads of every width; only the datum's bits come back.
  c.expect_eq("data word", mem_op(Op_read, addr(data_word), Word, 0), 0x11223344);
  c.expect_eq("data halfword", mem_op(Op_read, addr(data_word, 2), Half, ~0u), 0x1122);
  c.expect_eq("data byte", mem_op(Op_read, addr(data_word, 1), Byte, ~0u), 0x33);
  c.expect_eq("stack word", mem_op(Op_read, addr(stack_word), Word, 0), 0xa1b2c3d4);

  // Writes store the low bits of r3 only.
  (void)mem_op(Op_write, addr(data_word, 1), Byte, 0xabcdef55);
  c.expect_eq("data after a byte write", data_word, 0x11225544);
  (void)mem_op(Op_write, addr(stack_word), Half, 0x12349876);
  c.expect_eq("stack after a halfword write", stack_word, 0xa1b29876);
  (void)mem_op(Op_write, addr(stack_word), Word, 0x5eed5eed);
  c.expect_eq("stack after a word write", stack_word, 0x5eed5eed);

  // A page that is not mapped yet: the pager maps it and the access goes on.
  (void)mem_op(Op_write, addr(fresh_page[5]), Word, 0xfeed0005);
  c.expect_eq("fresh page after a write", fresh_page[5], 0xfeed0005);

  // Nothing is done out of bounds: r3 comes back as it was.
  c.expect_eq("unaligned at the top", mem_op(Op_read, 0xbffffffd, Word, 0x77), 0x77);
  c.expect_eq("kernel address", mem_op(Op_read, 0xf0000000, Byte, 0x77), 0x77);
  c.expect_eq("width code 3", mem_op(Op_read, addr(data_word), 3, 0x77), 0x77);

  // The pager refuses the page: the kernel warns and skips the access.
  Utest::print_line(Utest::Text() << "UTEST: user_access: refused");
  c.expect_eq("refused read", mem_op(Op_read, Utest::Refused_address, Word, 0x77), 0x77);
  c.expect_eq("refused write", mem_op(Op_write, Utest::Refused_address, Word, 0x77), 0x77);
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
  Utest::run("user_access", user_access);
  Utest::run("atomics", atomics);
  Utest::run("time_slices", time_slices);
  Utest::summary("utest_faults");
}
