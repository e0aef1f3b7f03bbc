#pragma once
// The mapping database: for every physical page that tasks can reach, who
// received it from whom. One tree map per page-size level: a frame of the
// top map covers the largest page size and holds the mappings of that size;
// a mapping whose children are smaller gets a sub-map of the next level
// that covers its page. The root pager's space is the implicit root of every
// frame; its own mappings are not recorded.
//
// Keys are physical page numbers (4 KiB units) relative to the map, virtual
// positions are virtual page numbers. A space type needs `ram_quota()` and
// `is_pager0_space()`.

#include "kmem_alloc.h"
#include "mapping_tree.h"

// The levels of page size, derived once from the registered page orders.
struct Mapdb_levels
{
  static constexpr unsigned Max_num_page_sizes = 7;

  // Shift of each level counted in 4 KiB pages, largest first.
  unsigned shifts[Max_num_page_sizes];
  unsigned num = 0;

  // From page orders in descending order, printing each level.
  [[nodiscard]] static Mapdb_levels derive(unsigned const *orders, unsigned count);
};

template<typename SPACE>
class Mapdb_map
{
public:
  using Tree = Mapping_tree<SPACE>;
  using Node = Mapping<SPACE>;
  using Frame = Mapdb_frame<SPACE>;
  using Link = Node **;

  // A lookup result: the link holder of the found node (the null link for
  // a frame's root), and the map and frame that hold it.
  struct Iterator
  {
    Link link = nullptr;
    Mapdb_map *map = nullptr;
    Frame *frame = nullptr;

    [[nodiscard]] bool root() const { return Tree::is_root(link); }
    [[nodiscard]] Node *node() const { return *link; }
  };

  static constexpr unsigned Header_size = 28;
  // Shared with the page-information records.
  [[nodiscard]] static Kmem_slab *header_cache() { return Kmem_slab::fixed_size<Header_size>(); }

  // A map of 1 << (key_bits - shifts[0]) frames, charged to the owner's
  // quota; shifts holds this level and the levels below, levels in all.
  [[nodiscard]] static Mapdb_map *create(unsigned key_bits, SPACE *owner, Mword vbase,
                                         unsigned const *shifts, unsigned levels)
  {
    Mword frames = Mword(1) << (key_bits - shifts[0]);
    Mword charge = frame_block_size(frames) + Header_size;
    Ram_quota *q = owner->ram_quota();
    if (!q->alloc(charge))
      return nullptr;
    void *block = Kmem_alloc::allocator()->alloc(frame_block_size(frames));
    void *hdr = block ? header_cache()->alloc() : nullptr;
    if (!hdr)
      {
        if (block)
          Kmem_alloc::allocator()->free(frame_block_size(frames), block);
        q->free(charge);
        return nullptr;
      }
    Frame *f = static_cast<Frame *>(block);
    for (Mword i = 0; i < frames; ++i)
      new (&f[i]) Frame();
    return new (hdr) Mapdb_map(frames, owner, vbase, f, shifts, levels);
  }

  // Free the map, its sub-maps and all their nodes, refunding each charge.
  static void destroy(Mapdb_map *m)
  {
    for (Mword i = 0; i < m->_key_end; ++i)
      {
        Frame *f = &m->_frames[i];
        if (!f->has_mappings())
          continue;
        f->lock.lock();
        clear_frame(f);
        f->lock.unlock();
      }
    Ram_quota *q = m->_owner_id->ram_quota();
    Mword size = frame_block_size(m->_key_end);
    Kmem_alloc::allocator()->free(size, m->_frames);
    header_cache()->free(m);
    q->free(size + Header_size);
  }

  // Bytes charged for this map and the sub-maps of the same owner.
  [[nodiscard]] Mword mem_size() const
  {
    Mword s = Header_size + frame_block_size(_key_end);
    for (Mword i = 0; i < _key_end; ++i)
      if (Mapdb_map *sub = root_submap(&_frames[i]))
        s += sub->mem_size();
    return s;
  }

  void set_owner(SPACE *owner, Mword vbase)
  {
    _owner_id = owner;
    _vaddr = vbase;
    for (Mword i = 0; i < _key_end; ++i)
      if (Mapdb_map *sub = root_submap(&_frames[i]))
        sub->set_owner(owner, vbase + (i << _page_shift));
  }

  [[nodiscard]] Frame *frame(Mword key) { return &_frames[trunc_to_page(key)]; }
  [[nodiscard]] Mword key_end() const { return _key_end; }
  [[nodiscard]] unsigned page_shift() const { return _page_shift; }
  [[nodiscard]] SPACE *owner() const { return _owner_id; }
  [[nodiscard]] Mword vaddr() const { return _vaddr; }
  // Pages covered by the map.
  [[nodiscard]] Mword size() const { return _key_end << _page_shift; }

  // The mapping of page key held by search_space at vpage; on a hit its
  // frame stays locked (only the innermost one for a hit in a sub-map).
  [[nodiscard]] bool lookup(Mword key, SPACE *search_space, Mword vpage, Iterator *it)
  {
    assert(trunc_to_page(key) < _key_end);
    Frame *f = frame(key);
    f->lock.lock();
    if (search_space->is_pager0_space())
      {
        assert(_owner_id == search_space);
        *it = Iterator{Tree::null_link(), this, f};
        return true;
      }
    Path p;
    if (find(f, key, search_space, vpage, it, nullptr, &p, 0))
      {
        if (it->frame != f)
          f->lock.unlock();
        return true;
      }
    f->lock.unlock();
    return false;
  }

  // Both mappings, for a map onto a place that already holds one. -1: one
  // of them is missing, no lock held; 0: dst is a direct child of src; 2:
  // src lies in dst's subtree or is dst (src_frame is left empty); 1: both
  // found in another relation. Otherwise the frames of both stay locked.
  [[nodiscard]] int lookup_src_dst(Mword src_key, SPACE *src_space, Mword src_vpage,
                                   Mword dst_key, SPACE *dst_space, Mword dst_vpage,
                                   Iterator *src_frame, Iterator *dst_frame)
  {
    assert(!src_frame->frame);
    assert(!dst_frame->frame);
    Mword src_k = trunc_to_page(src_key);
    Mword dst_k = trunc_to_page(dst_key);
    assert(src_k < _key_end);
    assert(dst_k < _key_end);

    // Nothing replaces the root pager's own memory.
    if (dst_space->is_pager0_space())
      return -1;

    Frame *sf = &_frames[src_k];
    Frame *df = &_frames[dst_k];
    Path sp, dp;

    if (sf != df)
      {
        // Two frames are always locked in address order.
        Frame *first = sf < df ? sf : df;
        Frame *second = sf < df ? df : sf;
        first->lock.lock();
        second->lock.lock();
        bool found = find(df, dst_key, dst_space, dst_vpage, dst_frame, nullptr, &dp, 0)
                     && find_or_root(sf, src_key, src_space, src_vpage, src_frame, &sp);
        if (!found)
          {
            if (dst_frame->frame && dst_frame->frame != df)
              dst_frame->frame->lock.unlock();
            *src_frame = *dst_frame = Iterator();
            second->lock.unlock();
            first->lock.unlock();
            return -1;
          }
        if (dst_frame->frame != df)
          df->lock.unlock();
        if (src_frame->frame != sf)
          sf->lock.unlock();
        return 1;
      }

    Frame *f = sf;
    f->lock.lock();
    if (!find(f, dst_key, dst_space, dst_vpage, dst_frame, nullptr, &dp, 0))
      {
        *dst_frame = Iterator();
        f->lock.unlock();
        return -1;
      }
    Frame *held = dst_frame->frame != f ? dst_frame->frame : nullptr;
    if (!find_or_root(f, src_key, src_space, src_vpage, src_frame, &sp, held))
      {
        if (held)
          held->lock.unlock();
        *src_frame = *dst_frame = Iterator();
        f->lock.unlock();
        return -1;
      }

    int r = relation(sp, dp);
    if (r == 2 && src_frame->frame != dst_frame->frame)
      {
        if (src_frame->frame != f)
          src_frame->frame->lock.unlock();
        *src_frame = Iterator();
      }
    if (src_frame->frame != f && dst_frame->frame != f)
      f->lock.unlock();
    return r;
  }

  // Record child's mapping at child_vpage of size pages below parent (in
  // frame f, locked); vbase is where the parent mapping lies in
  // parent_space. Null, with nothing left behind, when memory runs out.
  [[nodiscard]] Node *insert(Frame *f, Iterator const &parent, SPACE *parent_space, Mword vbase,
                             SPACE *child, Mword child_vpage, Mword key, Mword size)
  {
    if (size == (Mword(1) << _page_shift))
      {
        Link l = Tree::new_child_node(f, child->ram_quota(), parent.link);
        Node *n = *l;
        if (!n)
          return nullptr;
        n->set_space(child);
        n->set_page(child_vpage >> _page_shift);
        return n;
      }

    assert(_sub_shifts_num > 0);
    Link ml = parent.root() ? &f->head : parent.node()->next_link();
    Mapdb_map *sub;
    bool created = false;
    if (*ml && (*ml)->is_submap())
      sub = static_cast<Mapdb_map *>((*ml)->submap());
    else
      {
        Ram_quota *q = parent_space->ram_quota();
        Link nl = Tree::new_node(f, q, ml);
        if (!*nl)
          return nullptr;
        sub = create(_page_shift, parent_space, vbase, _sub_shifts, _sub_shifts_num);
        if (!sub)
          {
            Tree::free_node(f, q, nl);
            return nullptr;
          }
        (*nl)->set_submap(sub);
        created = true;
      }

    Mword sk = sub_key(key);
    Frame *sfr = sub->frame(sk);
    sfr->lock.lock();
    Iterator root{Tree::null_link(), sub, sfr};
    Mword sub_base = vbase + (sub->trunc_to_page(sk) << sub->_page_shift);
    Node *n = sub->insert(sfr, root, parent_space, sub_base, child, child_vpage, sk, size);
    sfr->lock.unlock();
    if (!n && created)
      {
        destroy(sub);
        Tree::free_node(f, parent_space->ram_quota(), ml);
      }
    return n;
  }

  // Move the node to new_space at new_vpage, with the charges of the node
  // and of its sub-map; false when new_space's quota cannot take them.
  [[nodiscard]] bool grant(Frame *, Iterator const &it, SPACE *new_space, Mword new_vpage)
  {
    Node *n = it.node();
    SPACE *old = n->space();
    if (old != new_space)
      {
        Node *m = n->next();
        Mapdb_map *sub = m && m->is_submap() ? static_cast<Mapdb_map *>(m->submap()) : nullptr;
        Mword amount = Tree::Node_size;
        if (sub)
          amount += Tree::Node_size + sub->mem_size();
        if (!new_space->ram_quota()->alloc(amount))
          return false;
        old->ram_quota()->free(amount);
        n->set_space(new_space);
        if (sub)
          sub->set_owner(new_space, (new_vpage >> _page_shift) << _page_shift);
      }
    n->set_page(new_vpage >> _page_shift);
    return true;
  }

  // Remove the descendants of the node behind it (everything for the
  // root), and the node itself with me_too. In the node's own sub-map only
  // the frames inside [offset, offset + size) pages of its page go.
  void flush(Frame *f, Iterator const &it, bool me_too, Mword offset, Mword size)
  {
    int d = it.root() ? -1 : int(it.node()->depth());
    Link l;
    if (it.root())
      l = &f->head;
    else if (me_too)
      l = Tree::free_node(f, it.node()->space()->ram_quota(), it.link);
    else
      l = it.node()->next_link();

    bool own = true;
    while (Node *n = *l)
      {
        if (n->is_submap())
          {
            Mapdb_map *sub = static_cast<Mapdb_map *>(n->submap());
            if (own && !me_too && !(offset == 0 && size >= sub->size()))
              {
                sub->flush_range(offset, size);
                l = n->next_link();
              }
            else
              free_submap(f, l);
            continue;
          }
        if (int(n->depth()) <= d)
          break;
        own = false;
        Tree::free_node(f, n->space()->ram_quota(), l);
      }
  }

  // Call fn(node, order) for each mapping that flush with the same range
  // removes below the node behind it (it itself excluded).
  template<typename FN>
  void for_each_descendant(Frame *f, Iterator const &it, Mword offset, Mword size, FN &&fn)
  {
    int d = it.root() ? -1 : int(it.node()->depth());
    Node *n = it.root() ? f->head : it.node()->next();
    bool own = true;
    for (; n; n = n->next())
      {
        if (n->is_submap())
          {
            Mapdb_map *sub = static_cast<Mapdb_map *>(n->submap());
            if (own)
              sub->for_each_in_range(offset, size, fn);
            else
              sub->for_each_in_range(0, sub->size(), fn);
            continue;
          }
        if (int(n->depth()) <= d)
          break;
        own = false;
        fn(n, _page_shift + 12);
      }
  }

  // The link holder of node n in frame f (for a link that a removal in the
  // same frame may have made stale).
  [[nodiscard]] static Link link_of(Frame *f, Node *n)
  {
    Link l = &f->head;
    while (*l != n)
      l = (*l)->next_link();
    return l;
  }

private:
  // Where each hit lies on its way down: per level the node whose sub-map
  // was entered (null for a frame's root), and at the last level the hit.
  struct Path
  {
    Node *anchor[Mapdb_levels::Max_num_page_sizes];
    Frame *frame[Mapdb_levels::Max_num_page_sizes];
    unsigned len = 0;
  };

  Mapdb_map(Mword frames, SPACE *owner, Mword vbase, Frame *f, unsigned const *shifts,
            unsigned levels)
  : _key_end(frames), _owner_id(owner), _vaddr(vbase), _page_shift(shifts[0]), _frames(f),
    _sub_shifts(shifts + 1), _sub_shifts_num(levels - 1)
  {}

  [[nodiscard]] static Mword frame_block_size(Mword frames)
  { return (frames * sizeof(Frame) + 1023) & ~Mword(1023); }

  [[nodiscard]] Mword trunc_to_page(Mword key) const { return key >> _page_shift; }
  [[nodiscard]] Mword sub_key(Mword key) const
  { return key & ((Mword(1) << _page_shift) - 1); }

  // The sub-map of the frame's root: the one whose marker heads the list.
  [[nodiscard]] static Mapdb_map *root_submap(Frame const *f)
  {
    Node *h = f->head;
    return h && h->is_submap() ? static_cast<Mapdb_map *>(h->submap()) : nullptr;
  }

  // Destroy the sub-map behind the marker at l and free the marker, whose
  // charge went to the sub-map's owner.
  static void free_submap(Frame *f, Link l)
  {
    Mapdb_map *sub = static_cast<Mapdb_map *>((*l)->submap());
    Ram_quota *q = sub->_owner_id->ram_quota();
    destroy(sub);
    Tree::free_node(f, q, l);
  }

  // Every sub-map and node of a locked frame.
  static void clear_frame(Frame *f)
  {
    Link l = &f->head;
    while (*l)
      if ((*l)->is_submap())
        free_submap(f, l);
      else
        l = (*l)->next_link();
    Tree::free_all(f);
    assert(!f->has_mappings());
    assert(!f->front());
  }

  // First and last+1 frame index touched by [offset, offset + size).
  void frame_range(Mword offset, Mword size, Mword *first, Mword *end) const
  {
    Mword e = offset + size < offset || offset + size > this->size() ? this->size()
                                                                     : offset + size;
    *first = offset >> _page_shift;
    *end = (e + (Mword(1) << _page_shift) - 1) >> _page_shift;
  }

  // Remove what lies inside [offset, offset + size) pages of this map.
  void flush_range(Mword offset, Mword size)
  {
    Mword first, end;
    frame_range(offset, size, &first, &end);
    for (Mword i = first; i < end; ++i)
      {
        Frame *f = &_frames[i];
        Mword fs = i << _page_shift, fe = (i + 1) << _page_shift;
        f->lock.lock();
        if (offset <= fs && fe - offset <= size)
          clear_frame(f);
        else if (Mapdb_map *sub = root_submap(f))
          {
            Mword s = offset > fs ? offset - fs : 0;
            Mword e = fe - offset > size ? offset + size - fs : fe - fs;
            sub->flush_range(s, e - s);
          }
        f->lock.unlock();
      }
  }

  template<typename FN>
  void for_each_in_range(Mword offset, Mword size, FN &fn)
  {
    Mword first, end;
    frame_range(offset, size, &first, &end);
    for (Mword i = first; i < end; ++i)
      {
        Frame *f = &_frames[i];
        Mword fs = i << _page_shift, fe = (i + 1) << _page_shift;
        f->lock.lock();
        if (offset <= fs && fe - offset <= size)
          {
            for (Node *n = f->head; n; n = n->next())
              if (n->is_submap())
                static_cast<Mapdb_map *>(n->submap())->for_each_in_range(
                  0, static_cast<Mapdb_map *>(n->submap())->size(), fn);
              else
                fn(n, _page_shift + 12);
          }
        else if (Mapdb_map *sub = root_submap(f))
          {
            Mword s = offset > fs ? offset - fs : 0;
            Mword e = fe - offset > size ? offset + size - fs : fe - fs;
            sub->for_each_in_range(s, e - s, fn);
          }
        f->lock.unlock();
      }
  }

  // Walk the locked frame f (of this map) for space's mapping at vpage,
  // entering sub-maps at key; a hit in a sub-map keeps that sub-frame
  // locked. held is a sub-frame this walk must neither lock nor release.
  bool find(Frame *f, Mword key, SPACE *space, Mword vpage, Iterator *it, Frame *held,
            Path *p, unsigned level)
  {
    p->frame[level] = f;
    Node *last = nullptr;
    for (Link l = &f->head; *l; l = (*l)->next_link())
      {
        Node *n = *l;
        if (n->is_submap())
          {
            Mapdb_map *sub = static_cast<Mapdb_map *>(n->submap());
            Mword sk = sub_key(key);
            Frame *sf = sub->frame(sk);
            bool lock = sf != held;
            if (lock)
              sf->lock.lock();
            p->anchor[level] = last;
            if (sub->find(sf, sk, space, vpage, it, held, p, level + 1))
              return true;
            if (lock)
              sf->lock.unlock();
            continue;
          }
        last = n;
        if (n->space() == space && n->page() == (vpage >> _page_shift))
          {
            *it = Iterator{l, this, f};
            p->anchor[level] = n;
            p->len = level + 1;
            return true;
          }
      }
    return false;
  }

  bool find_or_root(Frame *f, Mword key, SPACE *space, Mword vpage, Iterator *it, Path *p,
                    Frame *held = nullptr)
  {
    if (!space->is_pager0_space())
      return find(f, key, space, vpage, it, held, p, 0);
    *it = Iterator{Tree::null_link(), this, f};
    p->frame[0] = f;
    p->anchor[0] = nullptr;
    p->len = 1;
    return true;
  }

  // Whether x lies in y's subtree within one frame list (null: the root).
  static bool in_subtree(Node *y, Node *x)
  {
    if (!y)
      return x;
    if (!x)
      return false;
    for (Node *n = y->next(); n; n = n->next())
      {
        if (n->is_submap())
          continue;
        if (n->depth() <= y->depth())
          return false;
        if (n == x)
          return true;
      }
    return false;
  }

  static int depth_of(Node *n) { return n ? int(n->depth()) : -1; }

  static int relation(Path const &sp, Path const &dp)
  {
    for (unsigned l = 0;; ++l)
      {
        bool s_hit = l + 1 == sp.len, d_hit = l + 1 == dp.len;
        Node *s = sp.anchor[l], *d = dp.anchor[l];
        if (s_hit && d_hit)
          {
            if (d == s || in_subtree(d, s))
              return 2;
            return in_subtree(s, d) && depth_of(d) == depth_of(s) + 1 ? 0 : 1;
          }
        if (s_hit)
          return d == s && dp.len == l + 2 && dp.anchor[l + 1]->depth() == 0 ? 0 : 1;
        if (d_hit)
          return s == d || in_subtree(d, s) ? 2 : 1;
        if (s != d || sp.frame[l + 1] != dp.frame[l + 1])
          return 1;
      }
  }

  Mword _key_end;
  SPACE *_owner_id;
  Mword _vaddr;
  unsigned _page_shift;
  Frame *_frames;
  unsigned const *_sub_shifts;
  unsigned _sub_shifts_num;
};

// The database: the levels and the top map, covering all physical memory.
template<typename SPACE>
class Mapdb
{
public:
  using Map = Mapdb_map<SPACE>;
  using Iterator = typename Map::Iterator;

  // The database that the map operations of SPACE use.
  static inline Mapdb *instance;

  // Close the page-size registration first; derive the levels and create
  // the top map charged to the root pager's space.
  void init(SPACE *pager0, unsigned const *orders, unsigned count)
  {
    _levels = Mapdb_levels::derive(orders, count);
    _treemap = Map::create(32 - 12, pager0, 0, _levels.shifts, _levels.num);
    assert(_treemap);
    instance = this;
  }

  [[nodiscard]] Map *treemap() const { return _treemap; }
  [[nodiscard]] Mapdb_levels const &levels() const { return _levels; }
  [[nodiscard]] bool valid_address(Mword pfn) const { return pfn < _treemap->size(); }

  [[nodiscard]] bool lookup(Mword pfn, SPACE *space, Mword vpage, Iterator *it)
  { return _treemap->lookup(pfn, space, vpage, it); }

  [[nodiscard]] int lookup_src_dst(Mword src_pfn, SPACE *src, Mword src_vpage, Mword dst_pfn,
                                   SPACE *dst, Mword dst_vpage, Iterator *src_it,
                                   Iterator *dst_it)
  {
    return _treemap->lookup_src_dst(src_pfn, src, src_vpage, dst_pfn, dst, dst_vpage, src_it,
                                    dst_it);
  }

  // Release the frame locks that a lookup left taken.
  static void release(Iterator const &a, Iterator const &b = Iterator())
  {
    if (a.frame)
      a.frame->lock.unlock();
    if (b.frame && b.frame != a.frame)
      b.frame->lock.unlock();
  }

private:
  Mapdb_levels _levels;
  Map *_treemap = nullptr;
};
