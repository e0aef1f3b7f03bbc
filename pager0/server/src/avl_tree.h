#pragma once
// The balanced search tree under a region map: nodes ordered by address,
// none overlapping another.

#include "map_region.h"

struct Map_node
{
  Map_node *left;
  Map_node *right;
  int height;  // of the subtree below and including this node
  Map_region region;
};
static_assert(sizeof(void *) != 4 || sizeof(Map_node) == 24);

class Avl_tree
{
public:
  // A node that overlaps r, or null (also for an empty r).
  [[nodiscard]] Map_node *find(Map_region const &r) const;
  // False when n overlaps a node of the tree (or holds nothing).
  [[nodiscard]] bool insert(Map_node *n);
  // False when n is not in the tree.
  [[nodiscard]] bool remove(Map_node *n);

  // The first node, in ascending or descending order, for which pred holds.
  template <typename Pred>
  [[nodiscard]] Map_node *first(Pred const &pred, bool descending = false) const
  { return first_in(_root, pred, descending); }

  // Unlinks every node and hands it to release.
  template <typename Fn> void clear(Fn const &release)
  {
    clear_below(_root, release);
    _root = nullptr;
  }

  [[nodiscard]] Map_node const *root() const { return _root; }

private:
  template <typename Pred>
  static Map_node *first_in(Map_node *t, Pred const &pred, bool descending)
  {
    if (!t)
      return nullptr;
    Map_node *near = descending ? t->right : t->left;
    Map_node *far = descending ? t->left : t->right;
    if (Map_node *n = first_in(near, pred, descending))
      return n;
    if (pred(t))
      return t;
    return first_in(far, pred, descending);
  }

  template <typename Fn> static void clear_below(Map_node *t, Fn const &release)
  {
    if (!t)
      return;
    clear_below(t->left, release);
    clear_below(t->right, release);
    release(t);
  }

  static bool insert_below(Map_node *&t, Map_node *n);
  static bool remove_below(Map_node *&t, Map_node *n);
  static Map_node *take_min(Map_node *&t);

  Map_node *_root = nullptr;
};
