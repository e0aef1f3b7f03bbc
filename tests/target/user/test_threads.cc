/*
 * Bodies for helper threads: one answers messages in a loop, one blocks, and an assembly entry
 * executes an undefined instruction.
 */
#include "test_threads.h"

#include "qk_ipc.h"

namespace Utest {

void echo_server()
{
  Qk::Invoke_result r = Qk::wait();
  for (;;)
    {
      if (r.tag.has_error())
        {
          // After a failed receive or reply there is no caller to answer, so only a plain wait is
          // right here.
          r = Qk::wait();
          continue;
        }
      Qk::Utcb *u = Qk::utcb();
      unsigned n = r.tag.words();
      for (unsigned i = 0; i < n; ++i)
        u->mr[i] += 1;
      r = Qk::reply_and_wait(qk_msgtag_t(static_cast<int16_t>(r.label), n, 0, 0));
    }
}

void parked()
{
  Qk::park();
}

} // namespace Utest

// A handler that steps over the undefined word reaches the branch, which leads back to it.
asm(".pushsection .text.undefined_insn_entry, \"ax\"\n"
    ".globl undefined_insn_entry\n"
    ".type undefined_insn_entry, %function\n"
    "undefined_insn_entry:\n"
    "  .word 0xe7f000f0\n"
    "  b undefined_insn_entry\n"
    ".popsection\n");
