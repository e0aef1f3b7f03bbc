#pragma once
// Mapping trees: each frame of a mapping-database map holds the list of the
// mappings made of it, in depth-first order, so that a subtree is the run of
// deeper nodes after its head and no node needs a parent pointer. A node
// whose children are smaller pages is followed by a sub-map marker. The
// tree is generic over the space type that holds the mappings; it needs of
// a space only the quota its nodes are charged to (`ram_quota()`).

#include "kmem_slab.h"
#include "panic.h"
#include "proc.h"
#include "ram_quota.h"
#include "types.h"

// Set while kernel threads run; frame locks are taken only then, since
// start-up and shutdown run a single thread.
extern bool kernel_threads_running;

// The lock of one frame: one word, held only for the short walk and update
// of a frame's list.
class Mapdb_frame_lock
{
public:
  void lock()
  {
    if (!kernel_threads_running)
      return;
    while (__atomic_exchange_n(&_word, 1, __ATOMIC_ACQUIRE))
      while (__atomic_load_n(&_word, __ATOMIC_RELAXED))
        Proc::pause();
  }

  void unlock()
  {
    if (kernel_threads_running)
      __atomic_store_n(&_word, 0, __ATOMIC_RELEASE);
  }

  [[nodiscard]] bool test() const { return __atomic_load_n(&_word, __ATOMIC_RELAXED); }

private:
  Mword _word = 0;
};

// A node: a mapping held by a space, or (space null) the marker of a sub-map.
template<typename SPACE>
class Mapping
{
public:
  static constexpr unsigned Max_depth = 0xff;

  [[nodiscard]] Mapping *next() const { return _next; }
  [[nodiscard]] SPACE *space() const { return _space; }
  [[nodiscard]] bool is_submap() const { return !_space && _data; }
  // Virtual page in units of the level's page size.
  [[nodiscard]] Mword page() const { return _data >> 8; }
  [[nodiscard]] unsigned depth() const { return _data & 0xff; }
  [[nodiscard]] void *submap() const { return reinterpret_cast<void *>(_data); }

  [[nodiscard]] Mapping **next_link() { return &_next; }

  void set_space(SPACE *s) { _space = s; }
  void set_page(Mword page) { _data = (page << 8) | depth(); }
  void set_submap(void *map) { _space = nullptr; _data = reinterpret_cast<Mword>(map); }

private:
  template<typename> friend class Mapping_tree;

  Mapping *_next;
  SPACE *_space;
  Mword _data;
};

// One frame of a map: the head of its mapping list and its lock.
template<typename SPACE>
struct Mapdb_frame
{
  Mapping<SPACE> *head = nullptr;
  Mapdb_frame_lock lock;

  [[nodiscard]] bool has_mappings() const { return head; }
  [[nodiscard]] Mapping<SPACE> *front() const { return head; }
};

// Node allocation and linking. A link holder is the next field that points
// to a node (a node's, or the frame's head); the frame's root, which has no
// node, is represented by the static null link, which always holds null.
template<typename SPACE>
class Mapping_tree
{
public:
  using Node = Mapping<SPACE>;
  using Frame = Mapdb_frame<SPACE>;
  using Link = Node **;

  static constexpr unsigned Node_size = 12;

  [[nodiscard]] static Link null_link() { return &_null_link; }
  [[nodiscard]] static bool is_root(Link l) { return l == &_null_link; }

  // A cleared node inserted at `at`; the result is `at`, or the null link
  // when the charge or the allocation failed.
  [[nodiscard]] static Link new_node(Frame *, Ram_quota *q, Link at)
  {
    if (!q->alloc(Node_size))
      return null_link();
    Node *n = static_cast<Node *>(cache()->alloc());
    if (!n)
      {
        q->free(Node_size);
        return null_link();
      }
    n->_next = *at;
    n->_space = nullptr;
    n->_data = 0;
    *at = n;
    return at;
  }

  // A child of the node behind parent (the frame's root for the null link):
  // placed right after the parent and its sub-map marker, one level deeper.
  [[nodiscard]] static Link new_child_node(Frame *f, Ram_quota *q, Link parent)
  {
    Node *p = *parent;
    Link at;
    unsigned depth;
    if (!p)
      {
        at = &f->head;
        depth = 0;
      }
    else
      {
        if (p->depth() == Node::Max_depth)
          return null_link();
        at = &p->_next;
        depth = p->depth() + 1;
      }
    if (*at && (*at)->is_submap())
      at = &(*at)->_next;
    Link l = new_node(f, q, at);
    if (*l)
      (*l)->_data = depth;
    return l;
  }

  // Unlink and free the node behind link, refunding q.
  static Link free_node(Frame *, Ram_quota *q, Link link)
  {
    Node *n = *link;
    *link = n->_next;
    cache()->free(n);
    q->free(Node_size);
    return link;
  }

  [[nodiscard]] static Kmem_slab *cache() { return Kmem_slab::fixed_size<Node_size>(); }

  // Free every node of the frame; sub-map markers must be gone already.
  static void free_all(Frame *f)
  {
    while (Node *n = f->head)
      {
        assert(n->space());
        free_node(f, n->space()->ram_quota(), &f->head);
      }
  }

private:
  static inline Node *_null_link = nullptr;
};
