// The debugger object: console output, its answers to bad requests, and
// entering the debugger with a text or a command sequence, also from a
// thread on another CPU. The system test answers each stop at the prompt.

#include <string.h>

#include "env.h"
#include "qk/kmon.h"
#include "qk_task.h"
#include "test_threads.h"

using namespace Qk;
using Utest::Case;
namespace P = Qk::Kmon_protocol;

namespace {

// Invokes the debugger object at slot with MR0 = op and the further words.
int kmon(uint32_t op, std::initializer_list<uint32_t> words = {}, unsigned extra_words = 0,
         uint32_t slot = Cap_debugger, int label = P::Label)
{
  Utcb *const u = utcb();
  u->mr[0] = op;
  unsigned n = 1;
  for (uint32_t w : words)
    u->mr[n++] = w;
  return result(call(slot, qk_msgtag_t(label, n + extra_words, 0, 0)));
}

// The text operand of op: its length in MR1, the bytes from MR2 on.
int kmon_text(uint32_t op, char const *text, uint32_t slot = Cap_debugger)
{
  uint32_t const len = strlen(text);
  memcpy(&utcb()->mr[2], text, len);
  return kmon(op, { len }, (len + 3) / 4, slot);
}

void console_output(Case &c)
{
  c.expect_eq("string", kmon_text(P::op_word(0, P::Op_out_string), "KMONOUT:"), 0);
  c.expect_eq("hex32", kmon(P::op_word(0, P::Op_out_hex32), { 0xdeadbeef }), 0);
  c.expect_eq("hex20", kmon(P::op_word(0, P::Op_out_hex20), { 0x12345678 }), 0);
  c.expect_eq("hex16", kmon(P::op_word(0, P::Op_out_hex16), { 0x12345678 }), 0);
  c.expect_eq("hex12", kmon(P::op_word(0, P::Op_out_hex12), { 0x12345678 }), 0);
  c.expect_eq("hex8", kmon(P::op_word(0, P::Op_out_hex8), { 0x12345678 }), 0);
  c.expect_eq("dec", kmon(P::op_word(0, P::Op_out_dec), { 4294967295u }), 0);
  // A length beyond the words sent prints only what they carry.
  memcpy(&utcb()->mr[2], "|abcdefgh", 9);
  c.expect_eq("clipped string", kmon(P::op_word(0, P::Op_out_string), { 1000 }, 1), 0);
  c.expect_eq("char", kmon(P::op_word(0, P::Op_out_char), { '\n' }), 0);
}

void bad_requests(Case &c)
{
  Utcb *const u = utcb();
  c.expect_eq("other protocol, empty", result(call(Cap_debugger, qk_msgtag_t(-22, 0, 0, 0))),
              -QK_EBADPROTO);
  c.expect_eq("other protocol", kmon(P::op_word(0, P::Op_out_char), { 'x' }, 0, Cap_debugger, -22),
              -QK_EBADPROTO);
  c.expect_eq("console op without operand", kmon(P::op_word(0, P::Op_out_char)),
              -QK_EMSGTOOSHORT);
  c.expect_eq("unknown console op", kmon(P::op_word(0, 9), { 0 }), -QK_ENOSYS);
  c.expect_eq("unknown group 3 op", kmon(P::op_word(3, 200), { 0 }), -QK_ENOSYS);
  c.expect_eq("reserved group", kmon(P::op_word(P::Group_reserved, 0)), -QK_ENOSYS);
  c.expect_eq("trace text too short", kmon(P::op_word(P::Group_trace, P::Op_log_text)),
              -QK_EMSGTOOSHORT);
  c.expect_eq("trace values too short",
              kmon(P::op_word(P::Group_trace, P::Op_log_values), { 1, 2, 3 }), -QK_EMSGTOOSHORT);
  c.expect_eq("trace without a buffer", kmon(P::op_word(P::Group_trace, P::Op_clear)), -QK_ENOSYS);
  c.expect_eq("trace dump without a buffer", kmon(P::op_word(P::Group_trace, P::Op_dump)),
              -QK_ENOSYS);

  // Object operations name the object by a capability item.
  uint32_t const op = P::op_word(P::Group_object, 0);
  c.expect_eq("object op without item", kmon(op), -QK_EINVAL);
  auto with_item = [&](uint32_t first, Qk_fpage fp) {
    u->mr[0] = op;
    u->mr[1] = first;
    u->mr[2] = fp.raw;
    return call(Cap_debugger, qk_msgtag_t(P::Label, 1, 1, 0));
  };
  c.expect_eq("zero item word", result(with_item(0, Qk_fpage::obj(Cap_own_task, 0, 0xf))),
              -QK_EINVAL);
  Invoke_result const r = with_item(QK_ITEM_TYPE_MAP, Qk_fpage::mem(0x1000, 12, 0xf));
  c.expect("memory item refused", r.tag.has_error());
  c.expect_eq("refusal code", u->error, 8);
  c.expect_eq("empty slot", result(with_item(QK_ITEM_TYPE_MAP, Qk_fpage::obj(Utest::new_slot(), 0, 0xf))),
              -QK_EINVAL);
  c.expect_eq("object without a handler",
              result(with_item(QK_ITEM_TYPE_MAP, Qk_fpage::obj(Cap_own_task, 0, 0xf))),
              -QK_ENOSYS);
}

void enter_with_text(Case &c)
{
  c.expect_eq("empty message", result(call(Cap_debugger, qk_msgtag_t(P::Label, 0, 0, 0))), 0);
  c.expect_eq("text", kmon_text(P::op_word(0, P::Op_enter), "hello kmon"), 0);
}

void sequences(Case &c)
{
  // "g" is no key a sequence may use: the debugger stays at its prompt.
  c.expect_eq("sequence with a key not allowed", kmon_text(P::op_word(0, P::Op_enter), "*#g"), 0);
  // "Jcy": a yellow prompt; the sequence ends by itself, nothing stops.
  c.expect_eq("sequence that runs", kmon_text(P::op_word(0, P::Op_enter), "*#Jcy"), 0);

  // Without the right to change state a sequence is refused; a text is not.
  if (!c.expect_eq("drop the change right",
                   task_unmap(Cap_own_task, Qk_fpage::obj(Cap_debugger, 0, 2), Unmap_own), 0))
    return;
  c.expect_eq("sequence without the right", kmon_text(P::op_word(0, P::Op_enter), "*#Jcr"),
              -QK_EPERM);
  c.expect_eq("output without the right",
              kmon_text(P::op_word(0, P::Op_out_string), "WEAK\n"), 0);
}

volatile uint32_t cpu2_result = 1;

void enter_from_cpu2()
{
  cpu2_result = kmon_text(P::op_word(0, P::Op_enter), "from cpu2");
  Utest::parked();
}

void other_cpu(Case &c)
{
  uint32_t const t = Utest::start_thread(c, { .entry = enter_from_cpu2, .cpus = 1u << 2 });
  for (unsigned i = 0; i < 100 && cpu2_result == 1; ++i)
    Utest::sleep_ms(50);
  c.expect_eq("entry from CPU 2", cpu2_result, 0);
  Utest::delete_caps({ t });
}

}

extern "C" void qk_main(uint32_t)
{
  Utest::run("setup", Utest::setup);
  Utest::run("console_output", console_output);
  Utest::run("bad_requests", bad_requests);
  Utest::run("enter_with_text", enter_with_text);
  Utest::run("sequences", sequences);
  Utest::run("other_cpu", other_cpu);
  Utest::summary("utest_kmon");
}
