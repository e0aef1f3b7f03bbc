#pragma once
// A mapping database of the levels 1 MiB and 4 KiB over a fresh kernel
// heap, rooted in a fake root pager's space, for the map and database tests.

#include <gtest/gtest.h>

#include "kmem_pool.h"
#include "kmem_slab.h"
#include "mapdb.h"
#include "mapdb_fake_space.h"

class Mapdb_fixture : public ::testing::Test
{
protected:
  using Db = Mapdb<Fake_space>;
  using Map = Db::Map;
  using Iterator = Db::Iterator;
  using Node = Map::Node;

  static constexpr Mword Mib_pages = 0x100;

  void SetUp() override
  {
    Kmem_pool::setup_default();
    static unsigned const orders[] = {20, 12};
    ::testing::internal::CaptureStdout();
    db.init(&pager0, orders, 2);
    boot_output = ::testing::internal::GetCapturedStdout();
    Fake_space::full_flushes = 0;
  }

  void TearDown() override
  {
    kernel_threads_running = false;
    Map::destroy(db.treemap());
    Db::instance = nullptr;
    Kmem_slab::reap_all(true);
  }

  // The node of space's mapping at vpage of physical page pfn; the frame
  // lock is released again.
  Node *node(Mword pfn, Fake_space *s, Mword vpage)
  {
    Iterator it;
    if (!db.lookup(pfn, s, vpage, &it))
      return nullptr;
    Node *n = it.node();
    Db::release(it);
    return n;
  }

  // Record child's mapping of size pages at vpage below parent's mapping
  // at pvpage (parent null: the root pager); true on success.
  bool record(Fake_space *parent, Mword pvpage, Fake_space *child, Mword vpage, Mword pfn,
              Mword size)
  {
    Fake_space *p = parent ? parent : &pager0;
    Iterator it;
    if (!db.lookup(pfn, p, parent ? pvpage : pfn, &it))
      return false;
    Node *n = it.map->insert(it.frame, it, it.root() ? it.map->owner() : it.node()->space(),
                             pvpage, child, vpage, pfn, size);
    Db::release(it);
    return n;
  }

  Fake_space pager0{0, true};
  Db db;
  std::string boot_output;
};
