// What the bare-metal C++ programs need from a C++ runtime that they do not
// link.

#include <stddef.h>
#include "iostream.h"

extern "C" [[noreturn]] void _exit(int code);

namespace {

void report_delete(void *obj)
{
  Qk::IOModifier const base = Qk::cerr.mode();
  Qk::cerr << "cxa pure delete operator called for object @" << Qk::hex
           << reinterpret_cast<unsigned long>(obj) << base;
}

}

// Nothing here is allocated from a heap that delete could return to.
void operator delete(void *obj) noexcept
{
  report_delete(obj);
  Qk::cerr << "\n";
}

void operator delete(void *obj, size_t size) noexcept
{
  report_delete(obj);
  Qk::cerr << " size " << size << "\n";
}

extern "C" [[noreturn]] void __cxa_pure_virtual()
{
  Qk::cerr << "cxa pure virtual function called\n";
  _exit(1);
}
