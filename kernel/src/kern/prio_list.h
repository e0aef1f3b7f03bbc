#pragma once
// A priority-ordered list, first come first served within one priority:
// a chain of groups in strictly descending priority, each group a ring of
// equal-priority elements whose oldest member stands in the chain. Taking
// the first element, and removing any element, is O(1); inserting walks the
// chain of distinct priorities only. Changed only on its owner's CPU with
// interrupts disabled.

#include "panic.h"
#include "types.h"

class Prio_list_elem
{
  friend class S_list;
  friend class Prio_list;

public:
  Prio_list_elem() = default;
  Prio_list_elem(Prio_list_elem const &) = delete;
  Prio_list_elem &operator=(Prio_list_elem const &) = delete;

  [[nodiscard]] bool in_list() const { return _r_next; }
  // The priority the element had when it was queued.
  [[nodiscard]] unsigned prio() const { return _prio; }
  [[nodiscard]] bool is_group_head() const { return _pprev; }

  // The next member of the ring (the group head after the youngest).
  [[nodiscard]] Prio_list_elem *ring_next() const { return _r_next; }
  // The head of the next lower group; meaningful for group heads.
  [[nodiscard]] Prio_list_elem *chain_next() const { return _next; }

protected:
  ~Prio_list_elem() = default;

private:
  // Chain of group heads.
  Prio_list_elem *_next = nullptr;
  // The word that points here; null unless a group head.
  Prio_list_elem **_pprev = nullptr;
  // Ring of one priority; _r_next is null while in no list.
  Prio_list_elem *_r_next = nullptr;
  Prio_list_elem *_r_prev = nullptr;
  Unsigned16 _prio = 0;
};

// The chain of group heads: a singly linked list whose members know the
// word that points to them.
class S_list
{
public:
  [[nodiscard]] static bool in_list(Prio_list_elem const *e)
  { return e->_pprev && *e->_pprev == e; }

  [[nodiscard]] Prio_list_elem *head() const { return _head; }
  [[nodiscard]] bool empty() const { return !_head; }

protected:
  // e takes the place of the element that *link points to, or is inserted
  // there when that is null or of another group.
  static void insert_at(Prio_list_elem **link, Prio_list_elem *e)
  {
    e->_next = *link;
    e->_pprev = link;
    if (*link)
      (*link)->_pprev = &e->_next;
    *link = e;
  }

  // n, a member of head o's ring, takes o's place in the chain.
  static void replace(Prio_list_elem *o, Prio_list_elem *n)
  {
    n->_next = o->_next;
    n->_pprev = o->_pprev;
    *n->_pprev = n;
    if (n->_next)
      n->_next->_pprev = &n->_next;
  }

  static void unlink(Prio_list_elem *e)
  {
    *e->_pprev = e->_next;
    if (e->_next)
      e->_next->_pprev = e->_pprev;
  }

  Prio_list_elem *_head = nullptr;
};

class Prio_list : public S_list
{
public:
  Prio_list() = default;
  Prio_list(Prio_list const &) = delete;
  Prio_list &operator=(Prio_list const &) = delete;

  // The oldest element of the highest priority, or null.
  [[nodiscard]] Prio_list_elem *first() const { return _head; }

  // Appends e, which must be in no list, to the group of prio.
  void enqueue(Prio_list_elem *e, unsigned prio)
  {
    assert(!e->in_list());
    e->_prio = prio;
    Prio_list_elem **link = &_head;
    while (*link && (*link)->_prio > prio)
      link = &(*link)->_next;

    Prio_list_elem *g = *link;
    if (g && g->_prio == prio)
      {
        e->_r_next = g;
        e->_r_prev = g->_r_prev;
        g->_r_prev->_r_next = e;
        g->_r_prev = e;
        return;
      }

    e->_r_next = e->_r_prev = e;
    insert_at(link, e);
  }

  // Removes e if it is queued; the cursor moves on past it.
  void dequeue(Prio_list_elem *e)
  {
    if (!e->in_list())
      return;

    Prio_list_elem *const r_next = e->_r_next;
    if (_cursor == e)
      _cursor = r_next->is_group_head() ? r_next->_next : r_next;

    if (e->is_group_head())
      {
        assert(S_list::in_list(e));
        if (r_next != e)
          replace(e, r_next);
        else
          unlink(e);
      }

    e->_r_prev->_r_next = r_next;
    r_next->_r_prev = e->_r_prev;
    e->_r_next = e->_r_prev = nullptr;
    e->_next = nullptr;
    e->_pprev = nullptr;
  }

  // The element's priority changed: it goes to the end of its new group,
  // or keeps its place when the priority is the same.
  void requeue(Prio_list_elem *e, unsigned prio)
  {
    if (!e->in_list() || e->_prio == prio)
      return;
    dequeue(e);
    enqueue(e, prio);
  }

  // The element after e in list order: the next ring member, or after the
  // youngest of a group the head of the next group; null at the end.
  [[nodiscard]] static Prio_list_elem *next(Prio_list_elem const *e)
  {
    Prio_list_elem *n = e->_r_next;
    if (!n->is_group_head())
      return n;
    return n->_next;
  }

  // The walk position of a long operation over the list, which removals
  // keep valid.
  [[nodiscard]] Prio_list_elem *cursor() const { return _cursor; }
  void set_cursor(Prio_list_elem *e) { _cursor = e; }

private:
  Prio_list_elem *_cursor = nullptr;
};
