/*
 * Ends the kernel: the first caller of kernel_exit runs the installed question, and later callers
 * halt. The question hook and the interactive flag are shared state, and the flag decides at the
 * very end between halt and reset.
 */
#include "kernel_exit.h"

#include "kernel_console.h"
#include "kstdio.h"
#include "panic.h"
#include "platform_control.h"

void (*kernel_debugger_entry)(char const *reason);

namespace {
Exit_question exit_question = default_exit_question;
// Set once the interactive question runs: from then on exits reset.
bool exit_question_active;
bool exiting;
}

void set_exit_question(Exit_question question)
{
  exit_question = question;
}

void default_exit_question()
{
  Kconsole &cons = Kconsole::get();
  cons.change_state(Console::Push, 0, ~Mword(Console::Inenabled), 0);
  printf("\nPress any key to reboot.\n");
  (void)cons.getchar(true);
  printf("\e[1mRebooting.\e[m\n");
  Platform_control::reboot();
}

void interactive_exit_question()
{
  // Set before the first prompt, so that kernel_halt_or_reboot resets the board even when it is
  // reached while the question still waits.
  exit_question_active = true;
  for (;;)
    {
      printf("\nReturn reboots, \"k\" enters Qk kernel debugger...\n");
      int const c = Kconsole::get().getchar(true);
      if (c != 'k' && c != 'K')
        break;
      // Without a debugger, "k" just repeats the prompt.
      if (kernel_debugger_entry)
        kernel_debugger_entry("_exit");
    }
  printf("\e[1mRebooting...\e[0m\n");
  Platform_control::reboot();
}

void kernel_exit(int code)
{
  // The exchange returns the old value, so of several CPUs arriving together exactly one sees
  // false and goes on.
  if (__atomic_exchange_n(&exiting, true, __ATOMIC_ACQ_REL))
    kernel_halt();
  if (exit_question)
    exit_question();
  printf("\nShutting down...");
  kernel_halt_or_reboot(code);
}

void kernel_halt_or_reboot(int)
{
  if (!exit_question_active)
    kernel_halt();
  Platform_control::reboot();
}

void enter_kernel_debugger(char const *reason)
{
  if (!kernel_debugger_entry)
    panic("Nested trap handler not yet initialized");
  kernel_debugger_entry(reason);
}
