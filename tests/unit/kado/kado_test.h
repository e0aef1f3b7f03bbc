#pragma once
// The fixture of the root task's object tests: the page allocator and the
// page array over one host arena, fresh kernel stand-ins per test.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <utility>
#include <vector>

#include "debug.h"
#include "exceptions.h"
#include "fake_sys.h"
#include "kado_fake_kcall.h"
#include "page_alloc.h"
#include "pages.h"
#include "server_object.h"

class Kado_test : public ::testing::Test
{
protected:
  static constexpr size_t Arena = 64u << 20;

  void SetUp() override
  {
    static char *arena;
    if (!arena)
      {
        arena = static_cast<char *>(aligned_alloc(1u << 22, Arena));
        Page_alloc::get().free(arena, Arena);
        Kado::Pages::base_addr = reinterpret_cast<uintptr_t>(arena);
        Kado::Pages::max_addr = Kado::Pages::base_addr + Arena;
        Kado::Pages::pages = static_cast<uint32_t *>(calloc(Arena >> 12, 4));
      }
    _avail = Page_alloc::get().avail();
    fake_sys.reset();
    Kado_fake::kernel = {};
    cout_text.clear();
    Kado::debug_mask = 3;
  }

  void TearDown() override
  {
    release_held();
    if (!keeps_memory)
      {
        // Every test gives back all it took.
        EXPECT_EQ(Page_alloc::get().avail(), _avail);
        for (size_t i = 0; i < Arena >> 12; ++i)
          ASSERT_EQ(Kado::Pages::pages[i], 0u) << "page " << i;
      }
    memset(Kado::Pages::pages, 0, (Arena >> 12) * 4);
  }

  // Set by tests of what lives for ever.
  bool keeps_memory = false;

  // Takes all free memory but one block of `keep` bytes until the end of
  // the test.
  void hold_all_but(size_t keep)
  {
    Page_alloc &pa = Page_alloc::get();
    void *kept = pa.alloc(keep, 4096);
    ASSERT_NE(kept, nullptr);
    for (;;)
      {
        size_t size = pa.avail();
        void *p = size ? pa.alloc_max(8, &size, 8, 8) : nullptr;
        if (!p)
          break;
        _held.push_back({ p, size });
      }
    pa.free(kept, keep);
  }

  void release_held()
  {
    for (auto const &h : _held)
      Page_alloc::get().free(h.first, h.second);
    _held.clear();
  }

private:
  size_t _avail = 0;
  std::vector<std::pair<void *, size_t>> _held;
};

// A client's request through the dispatch skeleton, answered as the server
// loop answers it: a thrown error becomes the reply label.
struct Client
{
  Qk::Utcb u{};

  qk_msgtag_t send(Kado::Server_object &o, unsigned rights, std::vector<uint32_t> const &words,
                   std::vector<uint32_t> const &items = {}, int proto = 0)
  {
    unsigned i = 0;
    for (uint32_t w : words)
      u.mr[i++] = w;
    for (uint32_t w : items)
      u.mr[i++] = w;
    if (!proto)
      proto = int(o.interface().protocol);
    qk_msgtag_t tag(proto, unsigned(words.size()), unsigned(items.size() / 2), 0);
    try
      {
        return o.dispatch(tag, reinterpret_cast<uintptr_t>(&o) | rights, &u);
      }
    catch (Qk::Runtime_error const &e)
      {
        return qk_msgtag_t(int(e.err_no()), 0, 0, 0);
      }
  }

  // The item that names a local object, with the rights of its capability.
  static std::vector<uint32_t> obj_item(Kado::Server_object *o, unsigned rights)
  { return { 0x3c, uint32_t(reinterpret_cast<uintptr_t>(o)) | rights }; }
};
