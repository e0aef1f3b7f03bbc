#include "panic.h"

#include <stdarg.h>

#include "console_lock.h"
#include "kernel_console.h"
#include "kernel_exit.h"
#include "kstdio.h"

namespace {

bool fatal_active;

// A report needs the console, and a second report while one is being
// given would only recurse: both halt instead.
void enter_fatal()
{
  if (!Kconsole::console() || __atomic_exchange_n(&fatal_active, true, __ATOMIC_ACQ_REL))
    kernel_halt();
  Kconsole::console()->select_all_but(Console::Gzip);
}

[[noreturn]] void kernel_abort()
{
  console_lock_break();
  if (kernel_debugger_entry)
    kernel_debugger_entry("abort");
  kernel_exit(1);
}

}

void panic(char const *fmt, ...)
{
  enter_fatal();
  va_list args;
  va_start(args, fmt);
  printf("\e[1mPanic: ");
  vprintf(fmt, args);
  printf("\e[m\n");
  va_end(args);
  kernel_abort();
}

void assert_fail(char const *expr, char const *file, unsigned line, void *caller)
{
  enter_fatal();
  printf("\nAssertion failed at %s:%u:%p: %s\n", file, line, caller, expr);
  kernel_abort();
}

extern "C" void __cxa_pure_virtual()
{
  panic("cxa pure virtual function called from %08lx",
        reinterpret_cast<unsigned long>(__builtin_return_address(0)));
}

// Kernel objects go back to their own allocators, never through delete.
[[noreturn]] static void delete_called(void *caller)
{
  panic("operator delete (aka __builtin_delete) called from %08lx",
        reinterpret_cast<unsigned long>(caller));
}

void operator delete(void *)
{
  delete_called(__builtin_return_address(0));
}

void operator delete(void *, size_t)
{
  delete_called(__builtin_return_address(0));
}
