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
  uint32_t const op = P::op_word(P::Group_object, P::Op_set_name);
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
  u->mr[0] = P::op_word(P::Group_object, 7);
  u->mr[1] = QK_ITEM_TYPE_MAP;
  u->mr[2] = Qk_fpage::obj(Cap_own_task, 0, 0xf).raw;
  c.expect_eq("operation no handler takes",
              result(call(Cap_debugger, qk_msgtag_t(P::Label, 1, 1, 0))), -QK_ENOSYS);
}

// An object operation on the own task: op and the words after MR0, then
// the task's capability item.
Invoke_result task_op(uint32_t op, std::initializer_list<uint32_t> words)
{
  Utcb *const u = utcb();
  u->mr[0] = P::op_word(P::Group_object, op);
  unsigned n = 1;
  for (uint32_t w : words)
    u->mr[n++] = w;
  u->mr[n] = QK_ITEM_TYPE_MAP;
  u->mr[n + 1] = Qk_fpage::obj(Cap_own_task, 0, 0xf).raw;
  return call(Cap_debugger, qk_msgtag_t(P::Label, n, 1, 0));
}

void object_names(Case &c)
{
  Utcb *const u = utcb();
  Invoke_result r = task_op(P::Op_get_dbg_id, {});
  if (!c.expect_eq("debug id", result(r), 0))
    return;
  uint32_t const id = u->mr[0];
  c.expect("an id", id != 0 && id != ~0u);
  c.expect_eq("id of no object", (task_op(P::Op_address_to_id, { 0 }), u->mr[0]), ~0u);
  c.expect_eq("no name yet", result(task_op(P::Op_get_name, { id })), -QK_ENOENT);

  // A longer name is cut to 16 characters.
  char const name[20] = "kmon-test-task-name";
  uint32_t w[5];
  memcpy(w, name, sizeof(w));
  c.expect_eq("set name", result(task_op(P::Op_set_name, { w[0], w[1], w[2], w[3], w[4] })), 0);
  r = task_op(P::Op_get_name, { id });
  if (c.expect_eq("get name", result(r), 0) && c.expect_eq("name words", r.tag.words(), 5))
    {
      c.expect("name", !memcmp(&u->mr[0], name, 16));
      c.expect_eq("terminated", u->mr[4] & 0xff, 0);
    }
  c.expect_eq("unknown id", result(task_op(P::Op_get_name, { 0x7fffffff })), -QK_ENOENT);
}

void enter_with_text(Case &c)
{
  c.expect_eq("empty message", result(call(Cap_debugger, qk_msgtag_t(P::Label, 0, 0, 0))), 0);
  c.expect_eq("text", kmon_text(P::op_word(0, P::Op_enter), "hello kmon"), 0);
  // A text longer than the entry line holds is cut there.
  char long_text[201];
  memset(long_text, 'k', 200);
  long_text[200] = 0;
  c.expect_eq("long text", kmon_text(P::op_word(0, P::Op_enter), long_text), 0);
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

// Enters the debugger with "<what> <address>", for the operator to set a
// break- or watchpoint there.
int enter_with_address(char const *what, uint32_t addr)
{
  char text[32];
  size_t n = strlen(what);
  memcpy(text, what, n);
  text[n++] = ' ';
  for (int shift = 28; shift >= 0; shift -= 4)
    text[n++] = "0123456789abcdef"[(addr >> shift) & 0xf];
  text[n] = 0;
  return kmon_text(P::op_word(0, P::Op_enter), text);
}

// watched[1] is the upper half of a doubleword.
alignas(8) uint32_t volatile watched[2] = { 0x1111, 0x2222 };

[[gnu::noinline]] uint32_t break_here(uint32_t v)
{
  asm volatile("" ::: "memory");
  return v + 1;
}

void watch_and_break(Case &c)
{
  // The operator sets a write watchpoint on watched[1]; the first store
  // stops, the second does not (the hit switched it off).
  c.expect_eq("watch entry", enter_with_address("watch", uint32_t(&watched[1])), 0);
  watched[0] = 0x3333;  // outside the watched bytes
  watched[1] = 0x4444;
  watched[1] = 0x5555;
  c.expect_eq("stores done", watched[1], 0x5555);
  c.expect_eq("break entry", enter_with_address("break", uint32_t(&break_here)), 0);
  c.expect_eq("broken function ran", break_here(1), 2);
  c.expect_eq("again", break_here(2), 3);
}

volatile uint32_t cpu2_result = 1;

volatile uint32_t cpu2_sequence = 1;

void enter_from_cpu2()
{
  cpu2_result = kmon_text(P::op_word(0, P::Op_enter), "from cpu2");
  // A sequence that ends by itself lets the system run on at once, also
  // when CPU 0 only came by the stop request.
  cpu2_sequence = kmon_text(P::op_word(0, P::Op_enter), "*#Jcm");
  Utest::parked();
}

void other_cpu(Case &c)
{
  uint32_t const t = Utest::start_thread(c, { .entry = enter_from_cpu2, .cpus = 1u << 2 });
  for (unsigned i = 0; i < 100 && cpu2_sequence == 1; ++i)
    Utest::sleep_ms(50);
  c.expect_eq("entry from CPU 2", cpu2_result, 0);
  c.expect_eq("sequence from CPU 2", cpu2_sequence, 0);
  Utest::delete_caps({ t });
}

}

extern "C" void qk_main(uint32_t)
{
  Utest::run("setup", Utest::setup);
  Utest::run("console_output", console_output);
  Utest::run("bad_requests", bad_requests);
  Utest::run("object_names", object_names);
  Utest::run("enter_with_text", enter_with_text);
  Utest::run("other_cpu", other_cpu);
  Utest::run("sequences", sequences);
  Utest::run("watch_and_break", watch_and_break);
  Utest::summary("utest_kmon");
}
