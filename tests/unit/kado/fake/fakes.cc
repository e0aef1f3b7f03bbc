// Host stand-ins of the kernel operations of the root task, recording what
// the objects asked for.

#include <stdio.h>
#include <stdlib.h>

#include "fake_sys.h"
#include "iostream.h"
#include "kernel_calls.h"
#include "panic.h"
#include "qk/err.h"

Fake_sys fake_sys;
std::string cout_text;

void Fake_sys::reset()
{ *this = Fake_sys(); }

void Kado::Kcall::cache_op(Cache_op op, uintptr_t start, uintptr_t end)
{ fake_sys.cache_ops.push_back({ op, start, end }); }

void Kado::Kcall::unmap_mem(Qk_fpage const *fps, unsigned n, bool own)
{
  if (n > Unmap_batch)
    abort();
  fake_sys.unmap_calls.push_back(n);
  for (unsigned i = 0; i < n; ++i)
    fake_sys.unmaps.push_back({ fps[i].raw, own });
}

long Kado::Kcall::cap_valid(uint32_t sel)
{ return !fake_sys.dead_caps.count(sel & ~0xfffu); }

long Kado::Kcall::copy_cap(uint32_t, uint32_t to)
{
  if (fake_sys.copy_fails)
    return -Qk::QK_EINVAL;
  fake_sys.caps.insert(to & ~0xfffu);
  return 0;
}

long Kado::Kcall::unmap_cap(uint32_t sel)
{
  fake_sys.caps.erase(sel & ~0xfffu);
  return 0;
}

namespace {

class Capture_backend final : public Qk::IOBackend
{
public:
  void write(char const *text, int length) override { cout_text.append(text, length); }
};

} // namespace

void Qk::iostream_init()
{
  static bool done;
  if (done)
    return;
  done = true;
  static Capture_backend out;
  cout.set_backend(&out);
  cerr.set_backend(&out);
}

long Kado::Kcall::create_gate(uint32_t sel, uint32_t)
{
  fake_sys.caps.insert(sel & ~0xfffu);
  return 0;
}

long Kado::Kcall::create_irq(uint32_t) { return 0; }
long Kado::Kcall::bind_irq(uint32_t, uint32_t) { return 0; }
long Kado::Kcall::register_del_irq(uint32_t) { return 0; }

void panic_exit(char const *text)
{
  fprintf(stderr, "%s", text);
  abort();
}
