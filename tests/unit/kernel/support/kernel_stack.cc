/*
 * Switches to a context whose stack lies inside the thread's own memory block, runs the function
 * there and switches back.
 */
#include "kernel_stack.h"

#include <ucontext.h>

#include "thread_object.h"

void Kernel_stack::run_on(Thread *t, std::function<void()> const &f)
{
  // Nested runs (a thread that blocks lets another one run) keep their own.
  static std::function<void()> const *run;
  static ucontext_t *back;
  ucontext_t here, there;
  std::function<void()> const *const prev_run = run;
  ucontext_t *const prev_back = back;
  run = &f;
  back = &here;
  getcontext(&there);
  // The stack begins behind the Thread_object, so the object itself is not overwritten, and ends
  // 0x100 bytes below the block's end.
  Address const lo = reinterpret_cast<Address>(t) + sizeof(Thread_object);
  Address const hi = reinterpret_cast<Address>(t) + Context::Size - 0x100;
  there.uc_stack.ss_sp = reinterpret_cast<void *>(lo);
  there.uc_stack.ss_size = hi - lo;
  there.uc_link = nullptr;
  // makecontext takes a plain function, so the lambda captures nothing and gets its data through
  // the statics.
  makecontext(&there, [] {
    std::function<void()> const *const r = run;
    ucontext_t *const b = back;
    (*r)();
    setcontext(b);
  }, 0);
  swapcontext(&here, &there);
  run = prev_run;
  back = prev_back;
}
