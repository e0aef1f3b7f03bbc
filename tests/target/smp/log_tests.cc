// The log object: keys typed while the kernel started, what a write prints
// under the output modes, the size limit of one write, and typed input read
// back after the log's interrupt.
// The system test compares the console with the texts written here and
// types the input.

#include <string.h>

#include "qk_factory.h"
#include "qk_gate.h"
#include "qk_log.h"
#include "qk_log_input.h"
#include "smp_env.h"

using namespace Qk;
using Smp::Case;

namespace {

// The cases share one log object, and their order in qk_main matters. early_input takes the key
// that is already waiting, so that log_input can later start from an empty log. log_modes changes
// the attributes and puts back those it found, because log_input expects a typed carriage return
// to arrive as a newline. Reads are checked in the cases themselves, while for written text the
// cases only produce the output and leave the comparison to the system test.
void log_modes(Case &c)
{
  Log_attr saved{};
  if (!c.expect_eq("get attributes", log_get_attr(Cap_log, &saved), 0))
    return;
  c.expect_eq("default input mode", saved.input, Log_in_cr_to_nl);
  c.expect_eq("default output mode", saved.output, Log_out_post);
  c.expect_eq("default local mode", saved.local, Log_local_echo);

  struct { uint32_t output; char const *text; } const writes[] = {
    { Log_out_post, "LOGW plain: a\rb\n" },
    { Log_out_cr_to_nl, "LOGW cr as newline: a\rb\n" },
    { Log_out_drop_cr, "LOGW cr dropped: a\rb\n" },
  };
  for (auto const &w : writes)
    {
      // Input and local modes stay as saved, so the three writes differ only in how the output
      // mode treats the carriage return.
      if (!c.expect_eq("set attributes",
                       log_set_attr(Cap_log, {saved.input, w.output, saved.local}), 0))
        break;
      log_write(Cap_log, w.text, strlen(w.text));
    }

  Log_attr a{};
  // Zero output bits read back as Log_out_post. This call also clears the local echo, so the last
  // check below can tell whether the restore took effect.
  c.expect_eq("set attributes without output bits", log_set_attr(Cap_log, {saved.input, 0, 0}), 0);
  if (c.expect_eq("get attributes", log_get_attr(Cap_log, &a), 0))
    c.expect_eq("output mode", a.output, Log_out_post);
  c.expect_eq("restore attributes", log_set_attr(Cap_log, saved), 0);
  if (c.expect_eq("get attributes", log_get_attr(Cap_log, &a), 0))
    c.expect_eq("restored local mode", a.local, saved.local);
}

// A write of `count` bytes, of which the message carries at most 244.
void write_count(char const *text, uint32_t count)
{
  Utcb *u = utcb();
  size_t const len = strlen(text);
  u->mr[0] = Log_write;
  u->mr[1] = count;
  memcpy(&u->mr[2], text, len < 244 ? len : 244);
  // Two words hold the operation and the count, then the text is rounded up to whole words: the 11
  // bytes of "LOGX empty\n" take 3, giving 5, and 244 bytes take 61, giving 63.
  unsigned const words = 2 + (len < 244 ? (len + 3) / 4 : 61);
  (void)send(Cap_log, qk_msgtag_t(Proto_log, words, 0, 0));
}

void log_limit(Case &)
{
  // The last byte is never written and stays zero, which ends the text for strlen.
  static char text[245];
  memset(text, '.', 244);
  memcpy(text, "LOGX", 4);
  // One byte more than the message carries, then a count of zero with text present, then exactly
  // 244 bytes with the newline as the last.
  write_count(text, 245);
  write_count("LOGX empty\n", 0);
  memcpy(text, "LOGY", 4);
  text[243] = '\n';
  write_count(text, 244);
}

// The key that the system test types while the kernel starts.
constexpr char Early_keys[] = "~";

void early_input(Case &c)
{
  constexpr size_t Want = sizeof(Early_keys) - 1;
  static char got[Want + 1];
  size_t total = 0;
  uint64_t const end = Smp::now_us() + 5000000;
  while (total < Want && Smp::now_us() < end)
    {
      size_t n;
      bool drained;
      if (!c.expect_eq("read", log_read(Cap_log, got + total, Want - total, &n, &drained), 0))
        return;
      total += n;
      // Sleeps only once the log is drained; otherwise the next read follows at once, until the
      // key is there or five seconds are over.
      if (drained)
        Smp::sleep_ms(20);
    }
  got[total] = 0;
  Utest::Text t;
  t << "STEST: early_input: read " << got;
  Utest::print_line(t);
  c.expect("the key typed while the kernel started", total == Want && !memcmp(got, Early_keys, Want));
}

constexpr uint32_t Input_label = 0x10c;

void log_input(Case &c)
{
  uint32_t irq = Smp::new_slot(), other = Smp::new_slot();
  if (!c.expect_eq("create IRQ", create_irq(Cap_factory, irq), 0)
      || !c.expect_eq("create IRQ", create_irq(Cap_factory, other), 0)
      || !c.expect_eq("bind IRQ", bind_thread(irq, Cap_own_thread, Input_label), 0)
      || !c.expect_eq("attach to the log", log_bind_irq(Cap_log, irq), 0))
    {
      Smp::delete_caps({irq, other});
      return;
    }
  // The first IRQ object still holds the pin, so attaching another is refused.
  c.expect_eq("second IRQ on the log's pin", log_bind_irq(Cap_log, other), -QK_EINVAL);

  char buf[16];
  size_t n;
  bool drained;
  if (c.expect_eq("read with nothing typed", log_read(Cap_log, buf, sizeof(buf), &n, &drained), 0))
    {
      c.expect_eq("count", n, 0);
      c.expect("nothing waiting", drained);
    }

  // The cue for typing comes only after the IRQ is attached and the log was found empty, so the
  // input cannot precede either.
  Stest::say("log_input", "type");
  Invoke_result r = receive(irq, Smp::receive_within(20000));
  if (c.expect_eq("input interrupt", result(r), 0) && c.expect_eq("label", r.label, Input_label))
    {
      // All of the typed line is in by then.
      Smp::sleep_ms(300);
      // Two of the four waiting bytes are taken first, so the log must not yet report itself
      // drained; the second read returns the other two.
      if (c.expect_eq("read 2", log_read(Cap_log, buf, 2, &n, &drained), 0)
          && c.expect_eq("count", n, 2) && c.expect("more waiting", !drained)
          && c.expect("first bytes", !memcmp(buf, "qk", 2))
          && c.expect_eq("read the rest", log_read(Cap_log, buf, sizeof(buf), &n, &drained), 0)
          && c.expect_eq("count", n, 2) && c.expect("all read", drained))
        c.expect("carriage return read as newline", !memcmp(buf, "7\n", 2));
      c.expect_eq("one interrupt for the line", result(receive(irq, Smp::receive_within(30))),
                  ipc_error_number(Ipc_recv_timeout));
    }
  c.expect_eq("detach from the log", icu_unbind(Cap_log, 0, irq), 0);
  Smp::delete_caps({irq, other});
}

}

extern "C" void qk_main(uint32_t)
{
  Stest::run("setup", Smp::setup);
  Stest::run("early_input", early_input);
  Stest::run("log_modes", log_modes);
  Stest::run("log_limit", log_limit);
  Stest::run("log_input", log_input);
  Stest::summary("smp_log");
}
