#pragma once
// The boot CPU's kernel thread: built by kernel main in a 4 KiB block, it
// finishes the boot CPU's set-up, starts the other CPUs, calibrates the
// delay loop and becomes the idle loop.

#include "types.h"

class Kernel_thread
{
public:
  static constexpr unsigned Block_size = 4096;
  // Bytes of the block the thread's record occupies; cleared before use.
  static constexpr unsigned Record_size = 0x170;

  [[nodiscard]] Mword *init_stack()
  { return reinterpret_cast<Mword *>(reinterpret_cast<Address>(this) + Block_size); }

  // Continues in fn(this) on this thread's own stack.
  [[noreturn]] void run_on_own_stack(void (*fn)(Kernel_thread *));

  [[noreturn]] static void bootstrap(Kernel_thread *self);
  [[noreturn]] static void idle();
};
