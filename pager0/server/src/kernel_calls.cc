// The board side of the root pager's calls into the kernel.

#include "kernel_calls.h"

#include <string.h>

#include "qk_caps.h"
#include "qk_debugger.h"
#include "qk_ipc.h"
#include "qk_log.h"

namespace {

constexpr size_t Log_piece = 244;
constexpr size_t Saved_utcb_bytes = 256;

// MR0 of the thread call that keeps a halted thread busy on itself.
constexpr uint32_t Halt_op = 0x20001;

}

void log_message(char const *text, size_t length)
{
  Qk::log_write(Qk::Cap_log, text, length < Log_piece ? length : Log_piece,
                qk_msgtag_t::QK_TAG_SCHEDULE);
}

void panic_halt(char const *text)
{
  log_message(text, strlen(text));
  for (;;)
    {
      Qk::Utcb *u = Qk::utcb();
      u->mr[0] = Halt_op;
      u->mr[1] = ~0u;
      u->mr[2] = ~0u;
      (void)Qk::call(Qk::Cap_own_thread, qk_msgtag_t(Qk::Proto_thread, 3, 0, 0));
    }
}

void pager0_block_forever()
{
  for (;;)
    (void)Qk::invoke(qk_msgtag_t(), QK_CAP_INVALID | QK_OP_RECV, Qk::Timeouts_never);
}

void enter_kdebug(char const *text)
{
  Qk::Utcb *u = Qk::utcb();
  uint32_t saved[Saved_utcb_bytes / 4];
  memcpy(saved, u, sizeof(saved));
  Qk::enter_debugger(Qk::Cap_debugger, text);
  memcpy(u, saved, sizeof(saved));
}

// A pure virtual call has nowhere to go on.
extern "C" void _exit(int)
{
  pager0_block_forever();
}
