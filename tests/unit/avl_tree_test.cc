// The AVL tree under the region maps and name spaces: order, lookup and
// balance through long runs of inserts and removals.

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <set>
#include <vector>

#include "avl_tree.h"

namespace {

struct Node : cxx::Avl_node
{
  explicit Node(unsigned k) : key(k) {}
  unsigned key;
};

struct Traits
{
  static int compare(unsigned k, Node const &n) { return k < n.key ? -1 : (k > n.key ? 1 : 0); }
  static unsigned key(Node const &n) { return n.key; }
};

using Tree = cxx::Avl_tree<Node, unsigned, Traits>;

void check(Tree const &t, std::set<unsigned> const &expect)
{
  std::vector<unsigned> seen;
  unsigned depth = 0;
  t.for_each([&](Node const *n, unsigned d) {
    seen.push_back(n->key);
    depth = d > depth ? d : depth;
  });
  ASSERT_EQ(seen, std::vector<unsigned>(expect.begin(), expect.end()));
  // An AVL tree of n nodes is at most about 1.44 log2(n) deep.
  if (!expect.empty())
    ASSERT_LE(depth + 1, 1.45 * log2(double(expect.size()) + 2));
}

TEST(Avl_tree, InsertFindRemoveStayBalanced)
{
  std::vector<Node> nodes;
  for (unsigned i = 0; i < 2000; ++i)
    nodes.emplace_back(i);
  Tree t;
  std::set<unsigned> in;
  unsigned x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 8) % 2000; };

  for (unsigned round = 0; round < 6000; ++round)
    {
      unsigned k = next();
      if (in.count(k))
        {
          ASSERT_EQ(t.remove(k), &nodes[k]);
          in.erase(k);
        }
      else
        {
          ASSERT_EQ(t.insert(&nodes[k]), nullptr);
          in.insert(k);
        }
      if (round % 500 == 0)
        check(t, in);
    }
  check(t, in);
  for (unsigned k = 0; k < 2000; ++k)
    ASSERT_EQ(t.find(k), in.count(k) ? &nodes[k] : nullptr);

  // A key that is there is not inserted again; lower_bound finds the next.
  unsigned some = *in.begin();
  Node dup(some);
  EXPECT_EQ(t.insert(&dup), &nodes[some]);
  EXPECT_EQ(t.lower_bound(some + 1)->key, *in.upper_bound(some));
  EXPECT_EQ(t.remove(5000), nullptr);

  // Sorted inserts (the worst case of a plain tree) and removal of all.
  Tree s;
  std::set<unsigned> all;
  for (unsigned k = 0; k < 2000; ++k)
    {
      if (in.count(k))
        ASSERT_EQ(t.remove(k), &nodes[k]);
      ASSERT_EQ(s.insert(&nodes[k]), nullptr);
      all.insert(k);
    }
  check(s, all);
  for (unsigned k = 0; k < 2000; k += 2)
    {
      ASSERT_EQ(s.remove(k), &nodes[k]);
      all.erase(k);
    }
  check(s, all);
  EXPECT_TRUE(t.empty());
}

TEST(Avl_tree, FirstInEitherOrderAndClear)
{
  std::vector<Node> nodes;
  for (unsigned i = 0; i < 100; ++i)
    nodes.emplace_back(i);
  Tree t;
  for (unsigned i = 0; i < 100; ++i)
    ASSERT_EQ(t.insert(&nodes[(i * 37) % 100]), nullptr);

  auto odd_above_40 = [](Node const *n) { return n->key > 40 && n->key % 2; };
  EXPECT_EQ(t.first(odd_above_40)->key, 41u);
  EXPECT_EQ(t.first(odd_above_40, true)->key, 99u);
  EXPECT_EQ(t.first([](Node const *n) { return n->key > 99; }), nullptr);

  std::vector<unsigned> released;
  t.clear([&](Node *n) { released.push_back(n->key); });
  EXPECT_TRUE(t.empty());
  std::sort(released.begin(), released.end());
  ASSERT_EQ(released.size(), 100u);
  for (unsigned i = 0; i < 100; ++i)
    EXPECT_EQ(released[i], i);
}

} // namespace
