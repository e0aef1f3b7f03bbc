// From the entry to main: the hooks that must run before the static
// constructors (memory for them, the own environment), then the standard
// library's start sequence.
#include <stdlib.h>
#include <string.h>

#include "own_env.h"
#include "page_alloc.h"
#include "pager0_client.h"
#include "qk_caps.h"
#include "qk_ipc.h"
#include "qk_log.h"

extern "C" void __libc_init_array();
int main();

namespace {

// What the static constructors and the first steps of main live on before
// the root pager's free memory is taken.
constexpr size_t Seed_size = 12 * 1024;
alignas(4096) char seed_memory[Seed_size];

void seed_memory_hook()
{
  Page_alloc::get().free(seed_memory, Seed_size);
  uint32_t const a = reinterpret_cast<uintptr_t>(seed_memory);
  if (Kado::Pager0::map_ram(Kado::Pager0::Gate, a, a, Seed_size) != 0)
    {
      static char const Msg[] = "pkg/vexa-core/kado/server/src/main:508: Assertion \"!err\" failed.\n";
      Qk::log_write(Qk::Cap_log, Msg, sizeof(Msg) - 1);
      Qk::park();
    }
}

}

extern "C" [[noreturn]] void qk_main(uint32_t)
{
  seed_memory_hook();
  Kado::init_env();
  __libc_init_array();
  exit(main());
}
