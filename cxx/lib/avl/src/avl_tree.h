#pragma once
// An intrusive AVL tree. Nodes derive from Avl_node; the traits class gives
// the ordering: Traits::compare(key, node) answers < 0, 0 or > 0, and
// Traits::key(node) the key a node is inserted under. Equal keys are never
// inserted twice, so a range tree finds overlaps as equal keys.

#include <stdint.h>

namespace cxx {

class Avl_node
{
public:
  enum : uint8_t { Left_heavy = 0, Right_heavy = 1, Balanced = 2 };

  Avl_node *left = nullptr;
  Avl_node *right = nullptr;
  uint8_t balance = Balanced;
};

template<typename Node, typename Key, typename Traits>
class Avl_tree
{
public:
  Avl_tree() = default;
  Avl_tree(Avl_tree const &) = delete;
  Avl_tree &operator=(Avl_tree const &) = delete;

  // The first node met from the root whose key compares equal.
  [[nodiscard]] Node *find(Key const &k) const
  {
    for (Avl_node *n = _root; n;)
      {
        int c = Traits::compare(k, *cast(n));
        if (c == 0)
          return cast(n);
        n = c < 0 ? n->left : n->right;
      }
    return nullptr;
  }

  // The smallest node whose key does not compare below `k`.
  [[nodiscard]] Node *lower_bound(Key const &k) const
  {
    Node *best = nullptr;
    for (Avl_node *n = _root; n;)
      {
        if (Traits::compare(k, *cast(n)) <= 0)
          {
            best = cast(n);
            n = n->left;
          }
        else
          n = n->right;
      }
    return best;
  }

  // Inserts n; answers the node that compares equal instead when there is
  // one (n is then not inserted), else null.
  Node *insert(Node *n)
  {
    n->left = n->right = nullptr;
    n->balance = Avl_node::Balanced;
    bool grew = false;
    Node *dup = nullptr;
    _root = insert(_root, n, Traits::key(*n), grew, dup);
    return dup;
  }

  // Removes and answers the node that compares equal to `k` (null if none).
  Node *remove(Key const &k)
  {
    bool shrunk = false;
    Avl_node *found = nullptr;
    _root = remove(_root, k, shrunk, found);
    return cast(found);
  }

  [[nodiscard]] bool empty() const { return !_root; }
  [[nodiscard]] Node const *root() const { return cast(_root); }

  // The first node, in ascending or descending order, for which pred holds.
  template<typename Pred>
  [[nodiscard]] Node *first(Pred const &pred, bool descending = false) const
  { return first_in(_root, pred, descending); }

  // Unlinks every node and hands it to release.
  template<typename Fn>
  void clear(Fn const &release)
  {
    clear_below(_root, release);
    _root = nullptr;
  }

  // Visits every node in ascending order with its depth (root 0).
  template<typename Fn>
  void for_each(Fn &&fn) const
  { walk(_root, 0, fn); }

private:
  static Node *cast(Avl_node *n) { return static_cast<Node *>(n); }

  static int bf(Avl_node const *n)
  { return n->balance == Avl_node::Balanced ? 0 : (n->balance == Avl_node::Left_heavy ? -1 : 1); }

  static void set_bf(Avl_node *n, int b)
  {
    n->balance = b == 0 ? Avl_node::Balanced
                        : (b < 0 ? Avl_node::Left_heavy : Avl_node::Right_heavy);
  }

  // t is two levels heavier on the left; `height_kept` tells whether the
  // subtree keeps its height (only possible after a removal).
  static Avl_node *fix_left(Avl_node *t, bool &height_kept)
  {
    Avl_node *l = t->left;
    int lb = bf(l);
    height_kept = lb == 0;
    if (lb <= 0)
      {
        t->left = l->right;
        l->right = t;
        set_bf(t, lb == 0 ? -1 : 0);
        set_bf(l, lb == 0 ? 1 : 0);
        return l;
      }
    Avl_node *lr = l->right;
    int b = bf(lr);
    l->right = lr->left;
    t->left = lr->right;
    lr->left = l;
    lr->right = t;
    set_bf(l, b > 0 ? -1 : 0);
    set_bf(t, b < 0 ? 1 : 0);
    set_bf(lr, 0);
    return lr;
  }

  static Avl_node *fix_right(Avl_node *t, bool &height_kept)
  {
    Avl_node *r = t->right;
    int rb = bf(r);
    height_kept = rb == 0;
    if (rb >= 0)
      {
        t->right = r->left;
        r->left = t;
        set_bf(t, rb == 0 ? 1 : 0);
        set_bf(r, rb == 0 ? -1 : 0);
        return r;
      }
    Avl_node *rl = r->left;
    int b = bf(rl);
    r->left = rl->right;
    t->right = rl->left;
    rl->right = r;
    rl->left = t;
    set_bf(r, b < 0 ? 1 : 0);
    set_bf(t, b > 0 ? -1 : 0);
    set_bf(rl, 0);
    return rl;
  }

  static Avl_node *insert(Avl_node *t, Node *n, Key const &k, bool &grew, Node *&dup)
  {
    if (!t)
      {
        grew = true;
        return n;
      }
    int c = Traits::compare(k, *cast(t));
    if (c == 0)
      {
        dup = cast(t);
        grew = false;
        return t;
      }
    int b;
    if (c < 0)
      {
        t->left = insert(t->left, n, k, grew, dup);
        b = bf(t) - 1;
      }
    else
      {
        t->right = insert(t->right, n, k, grew, dup);
        b = bf(t) + 1;
      }
    if (!grew)
      return t;
    if (b == -2 || b == 2)
      {
        bool kept;
        grew = false;
        return b < 0 ? fix_left(t, kept) : fix_right(t, kept);
      }
    set_bf(t, b);
    grew = b != 0;
    return t;
  }

  // After the subtree on `side` (-1 left, 1 right) of t lost one level.
  static Avl_node *shrunk_on(Avl_node *t, int side, bool &shrunk)
  {
    int b = bf(t) - side;
    if (b == -2 || b == 2)
      {
        bool kept;
        t = b < 0 ? fix_left(t, kept) : fix_right(t, kept);
        shrunk = !kept;
        return t;
      }
    set_bf(t, b);
    shrunk = b == 0;
    return t;
  }

  static Avl_node *remove_min(Avl_node *t, Avl_node *&min, bool &shrunk)
  {
    if (!t->left)
      {
        min = t;
        shrunk = true;
        return t->right;
      }
    t->left = remove_min(t->left, min, shrunk);
    return shrunk ? shrunk_on(t, -1, shrunk) : t;
  }

  static Avl_node *remove(Avl_node *t, Key const &k, bool &shrunk, Avl_node *&found)
  {
    if (!t)
      {
        shrunk = false;
        return nullptr;
      }
    int c = Traits::compare(k, *cast(t));
    if (c < 0)
      {
        t->left = remove(t->left, k, shrunk, found);
        return shrunk ? shrunk_on(t, -1, shrunk) : t;
      }
    if (c > 0)
      {
        t->right = remove(t->right, k, shrunk, found);
        return shrunk ? shrunk_on(t, 1, shrunk) : t;
      }
    found = t;
    if (!t->left || !t->right)
      {
        shrunk = true;
        return t->left ? t->left : t->right;
      }
    Avl_node *succ;
    Avl_node *right = remove_min(t->right, succ, shrunk);
    succ->left = t->left;
    succ->right = right;
    succ->balance = t->balance;
    return shrunk ? shrunk_on(succ, 1, shrunk) : succ;
  }

  template<typename Fn>
  static void walk(Avl_node *n, unsigned depth, Fn &fn)
  {
    if (!n)
      return;
    walk(n->left, depth + 1, fn);
    fn(cast(n), depth);
    walk(n->right, depth + 1, fn);
  }

  template<typename Pred>
  static Node *first_in(Avl_node *t, Pred const &pred, bool descending)
  {
    if (!t)
      return nullptr;
    if (Node *n = first_in(descending ? t->right : t->left, pred, descending))
      return n;
    if (pred(cast(t)))
      return cast(t);
    return first_in(descending ? t->left : t->right, pred, descending);
  }

  template<typename Fn>
  static void clear_below(Avl_node *t, Fn const &release)
  {
    if (!t)
      return;
    clear_below(t->left, release);
    clear_below(t->right, release);
    release(cast(t));
  }

  Avl_node *_root = nullptr;
};

} // namespace cxx
