// Host stand-ins of the root task's allocators, debug channels and kernel
// services, recording what the objects asked for.

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <set>

#include "debug.h"
#include "iostream.h"
#include "fake_sys.h"
#include "page_alloc.h"
#include "pages.h"
#include "quota.h"

namespace {

size_t budget;
std::map<void *, size_t> blocks;
std::map<uintptr_t, uint32_t> counters;

} // namespace

void *Page_alloc::alloc(size_t size, size_t align)
{
  size = (size + 7) & ~size_t(7);
  if (size > budget)
    return nullptr;
  void *p = aligned_alloc(align < 8 ? 8 : align, size ? size : 8);
  budget -= size;
  blocks[p] = size;
  return p;
}

void *Page_alloc::alloc_max(size_t min, size_t *size, size_t align, size_t gran)
{
  size_t want = *size & ~(gran - 1) & ~size_t(7);
  if (want > budget)
    want = budget & ~(gran - 1);
  if (want < min)
    return nullptr;
  *size = want;
  return alloc(want, align);
}

void Page_alloc::free(void *block, size_t size, bool)
{
  auto it = blocks.find(block);
  if (it == blocks.end() || it->second != ((size + 7) & ~size_t(7)))
    abort();
  budget += it->second;
  blocks.erase(it);
  ::free(block);
}

size_t Page_alloc::avail() { return budget; }
void Page_alloc::reset(size_t b) { budget = b; }
size_t Page_alloc::blocks_out() { return blocks.size(); }

uint32_t &Kado::Pages::ref_count(void *page)
{ return counters[reinterpret_cast<uintptr_t>(page) & ~uintptr_t(0xfff)]; }
void Kado::Pages::reset() { counters.clear(); }

void *Kado::Q_alloc::alloc(size_t size, size_t)
{
  ++live;
  return ::operator new(size);
}

void Kado::Q_alloc::free(void *block)
{
  --live;
  ::operator delete(block);
}

uint32_t Kado::Dbg::level = 3;
std::string Kado::Dbg::out;

namespace {

void vappend(char const *fmt, va_list ap)
{
  char buf[512];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  Kado::Dbg::out += buf;
}

} // namespace

void Kado::Dbg::printf(char const *fmt, ...) const
{
  if (!(mask & level))
    return;
  char head[64];
  if (subsystem)
    snprintf(head, sizeof(head), "%s[%s]: ", component, subsystem);
  else
    snprintf(head, sizeof(head), "%s: ", component);
  out += head;
  va_list ap;
  va_start(ap, fmt);
  vappend(fmt, ap);
  va_end(ap);
}

void Kado::Dbg::print_raw(char const *fmt, ...) const
{
  if (!(mask & level))
    return;
  va_list ap;
  va_start(ap, fmt);
  vappend(fmt, ap);
  va_end(ap);
}

Fake_sys fake_sys;

void Kado::Sys::cache_op(Cache_op op, uintptr_t start, uintptr_t end)
{ fake_sys.cache_ops.push_back({op, start, end}); }

void Kado::Sys::unmap(Qk_fpage const *fps, unsigned n, bool own)
{
  if (n > Unmap_batch)
    abort();
  fake_sys.unmap_calls.push_back(n);
  for (unsigned i = 0; i < n; ++i)
    fake_sys.unmaps.push_back({fps[i].raw, own});
}

bool Kado::Sys::cap_valid(uint32_t sel)
{ return !fake_sys.dead_caps.count(sel & ~0xfffu); }

uint32_t Kado::Sys::copy_cap(uint32_t)
{
  if (fake_sys.no_slots)
    return 0xfffff800;
  uint32_t s = fake_sys.next_slot;
  fake_sys.next_slot += 0x1000;
  fake_sys.copies.insert(s);
  return s;
}

void Kado::Sys::release_cap(uint32_t sel)
{ fake_sys.copies.erase(sel); }

void Fake_sys::reset()
{ *this = Fake_sys(); }

std::string cout_text;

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
