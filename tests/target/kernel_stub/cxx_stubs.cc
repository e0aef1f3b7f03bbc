// The C++ runtime hooks that the drivers' virtual destructors and pure
// virtual slots refer to; the test kernel allocates nothing and never gets
// there.

#include <stddef.h>

void operator delete(void *) noexcept
{
  for (;;)
    ;
}

void operator delete(void *, size_t) noexcept
{
  for (;;)
    ;
}

extern "C" void __cxa_pure_virtual()
{
  for (;;)
    ;
}
