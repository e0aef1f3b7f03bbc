// The program's objects come from the root small-object container; a
// request it cannot serve throws instead of answering null.
#include <new>

#include "malloc.h"

void *operator new(size_t size)
{ return Kado::Kado_alloc::get().alloc_or_throw(size); }

void *operator new[](size_t size)
{ return Kado::Kado_alloc::get().alloc_or_throw(size); }

void operator delete(void *p) noexcept
{
  if (p)
    Kado::Malloc_container::from_ptr(p)->free(p);
}

void operator delete[](void *p) noexcept
{ operator delete(p); }

void operator delete(void *p, size_t) noexcept
{ operator delete(p); }

void operator delete[](void *p, size_t) noexcept
{ operator delete(p); }
