#pragma once
// The root pager's bookkeeping on the host: a pool, the node slab, both
// maps, and page-aligned host memory that can stand for free RAM (morecore
// writes into the pages it takes).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "iostream.h"
#include "kernel_calls_fake.h"
#include "mem_man.h"

class Text_recorder final : public Qk::IOBackend
{
public:
  void write(char const *text, int length) override { text_.append(text, length); }
  // What was written since the last call.
  std::string take()
  {
    std::string t;
    t.swap(text_);
    return t;
  }

private:
  std::string text_;
};

class Pager0_fixture : public ::testing::Test
{
protected:
  static constexpr uint32_t Page = 4096;
  static constexpr unsigned Arena_pages = 16;

  Pager0_fixture()
  {
    kdebug_entries.clear();
    Qk::cout.set_backend(&out);
  }

  ~Pager0_fixture() override { Qk::cout.set_backend(nullptr); }

  // Page-aligned host memory that lives as long as the fixture.
  char *host_pages(unsigned n)
  {
    blocks.emplace_back(static_cast<char *>(std::aligned_alloc(Page, n * Page)));
    return blocks.back().get();
  }

  static uint32_t addr(void const *p)
  { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

  // Gives the pool n pages of its own (in no map).
  void seed_pool(unsigned n = 1) { pool.add(host_pages(n), n * Page); }

  // n pages of host memory as a free RAM region with all rights.
  Map_region free_ram(unsigned n)
  {
    uint32_t const a = addr(host_pages(n));
    return Map_region(a, a + n * Page - 1, 0, 7);
  }

  std::string dump(Resource_map const &m)
  {
    (void)out.take();
    m.dump();
    return out.take();
  }

  struct Freer
  {
    void operator()(char *p) const { std::free(p); }
  };

  // Declared first, so that it outlives everything that points into it.
  std::vector<std::unique_ptr<char, Freer>> blocks;
  Text_recorder out;
  Memory_pool pool;
  Node_slab slab{pool};
  Resource_map ram{slab};
  Resource_map iomem{slab};
  Mem_man mm{pool, slab, ram};
};
