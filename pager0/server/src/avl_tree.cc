/*
 * Keeps map nodes in a height-balanced search tree ordered by address, linking nodes the caller
 * provides and allocating none. Insertion and removal descend recursively through references to
 * the child links, so a subtree's new root is stored in place, and rebalance runs on the ancestors
 * on the way back up. Two regions of which neither lies before the other count as overlapping,
 * which ends a descent.
 */
#include "avl_tree.h"

namespace {

int height(Map_node const *t) { return t ? t->height : 0; }

void update(Map_node *t)
{
  int const l = height(t->left);
  int const r = height(t->right);
  t->height = 1 + (l > r ? l : r);
}

Map_node *rotate_right(Map_node *t)
{
  Map_node *l = t->left;
  t->left = l->right;
  l->right = t;
  // t is now below l, so its height must be right before l's is computed.
  update(t);
  update(l);
  return l;
}

Map_node *rotate_left(Map_node *t)
{
  Map_node *r = t->right;
  t->right = r->left;
  r->left = t;
  update(t);
  update(r);
  return r;
}

// Restores the height difference of at most one at t after a change below.
Map_node *rebalance(Map_node *t)
{
  update(t);
  int const diff = height(t->left) - height(t->right);
  if (diff > 1)
    {
      // A taller inner grandchild is first rotated outward: inserting 3, 1, 2 turns 1 left, then 3
      // right, and 2 ends on top. Equal heights, possible after a removal, need only the single
      // rotation.
      if (height(t->left->left) < height(t->left->right))
        t->left = rotate_left(t->left);
      return rotate_right(t);
    }
  if (diff < -1)
    {
      if (height(t->right->right) < height(t->right->left))
        t->right = rotate_right(t->right);
      return rotate_left(t);
    }
  return t;
}

}

Map_node *Avl_tree::find(Map_region const &r) const
{
  if (r.empty())
    return nullptr;
  Map_node *t = _root;
  while (t)
    {
      if (t->region.before(r))
        t = t->right;
      else if (r.before(t->region))
        t = t->left;
      else
        return t;
    }
  return nullptr;
}

bool Avl_tree::insert(Map_node *n)
{
  if (n->region.empty())
    return false;
  return insert_below(_root, n);
}

bool Avl_tree::insert_below(Map_node *&t, Map_node *n)
{
  if (!t)
    {
      n->left = n->right = nullptr;
      n->height = 1;
      t = n;
      return true;
    }
  bool ok;
  if (n->region.before(t->region))
    ok = insert_below(t->left, n);
  else if (t->region.before(n->region))
    ok = insert_below(t->right, n);
  else
    return false;
  if (ok)
    t = rebalance(t);
  return ok;
}

bool Avl_tree::remove(Map_node *n)
{
  return remove_below(_root, n);
}

Map_node *Avl_tree::take_min(Map_node *&t)
{
  if (!t->left)
    {
      Map_node *m = t;
      t = t->right;
      return m;
    }
  Map_node *m = take_min(t->left);
  t = rebalance(t);
  return m;
}

bool Avl_tree::remove_below(Map_node *&t, Map_node *n)
{
  if (!t)
    return false;
  bool ok;
  if (n->region.before(t->region))
    ok = remove_below(t->left, n);
  else if (t->region.before(n->region))
    ok = remove_below(t->right, n);
  else
    {
      // The one node that overlaps n must be n itself.
      if (t != n)
        return false;
      if (!t->left)
        t = t->right;
      else if (!t->right)
        t = t->left;
      else
        {
          // m replaces t: its left subtree is unchanged and its right one lost at most one level,
          // so a single rebalance suffices here.
          Map_node *right = t->right;
          Map_node *m = take_min(right);
          m->left = t->left;
          m->right = right;
          t = rebalance(m);
        }
      return true;
    }
  if (ok)
    t = rebalance(t);
  return ok;
}
