// Host stand-ins of the memory objects' kernel operations and of the
// standard output stream, recording what the objects asked for.

#include <stdio.h>
#include <stdlib.h>

#include "fake_sys.h"
#include "iostream.h"
#include "pages.h"
#include "pager0_client.h"

Fake_sys fake_sys;
std::string cout_text;

void Fake_sys::reset()
{ *this = Fake_sys(); }

void Kado::Kcall::cache_op(Cache_op op, uintptr_t start, uintptr_t end)
{ fake_sys.cache_ops.push_back({ op, start, end }); }

void Kado::Kcall::unmap_mem(Qk_fpage const *fps, unsigned n)
{
  if (n > Unmap_batch)
    abort();
  fake_sys.unmap_calls.push_back(n);
  for (unsigned i = 0; i < n; ++i)
    {
      // A page still counted is one no free has reached yet.
      uintptr_t a = fps[i].mem_address();
      bool in_use = a >= Kado::Pages::base_addr && a < Kado::Pages::max_addr
                    && Kado::Pages::ref_count(reinterpret_cast<void *>(a)) > 0;
      fake_sys.unmaps.push_back({ fps[i].raw, in_use });
    }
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


long Kado::Pager0::map_ram(uint32_t, uint32_t phys, uint32_t local, uint32_t size)
{
  fake_sys.ram_requests.push_back({ phys, local, size });
  for (auto const &r : fake_sys.ram_refused)
    if (phys < r.end && r.start < phys + size)
      return -3;
  return 0;
}
