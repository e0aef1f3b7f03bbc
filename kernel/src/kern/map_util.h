#pragma once
// Map, grant and unmap of flexpages. A map takes the pages of a window of
// the sender's space into a receive window of another space and records
// each new mapping in the mapping database below the sender's; a grant
// moves the mapping instead. An unmap takes rights away from, or removes,
// every mapping derived from a window of a space, and optionally the
// space's own. Capability flexpages go to the capability-space code.
//
// What the memory operations need of a space type SPACE (besides what the
// mapping database needs):
//   typename SPACE::Attr {rights, type, global}     page attributes
//   static unsigned const *page_order_table()        largest order <= i
//   Mword map_max_address()                          limit in pages
//   bool lookup_for_map(vpn, Address *phys, unsigned *order, Attr *attr)
//   insert_mapping(phys, vpn, order, attr)           result codes 0-4
//   Mword delete_mapping(vpn, order, rights)         access bits
// and, found through the space type, the deferred invalidation's hooks:
//   map_space_get(SPACE *), bool map_space_put(SPACE *)  hold / release (true: last)
//   map_tlb_flush(SPACE *)      the TLB entries of the space's ASID, if it has one
//   map_tlb_flush_all(SPACE *)  the whole TLB
// What fpage_map and fpage_unmap need of a task type TASK:
//   unsigned caps(), SPACE *mem_space()
//   obj_fpage_map(from, fpage, to, window, control, reap) and
//   obj_fpage_unmap(task, fpage, mask, reap), found through the task type.

#include "kstdio.h"
#include "mapdb.h"
#include "qk/fpage.h"

// Results of a map.
enum : Mword
{
  Map_ok = 0,
  Map_failed = 0x10,
  Map_nothing_mapped = 0x100,
};

// Space capabilities of a task.
enum Space_caps : unsigned
{
  Caps_mem = 1,
  Caps_obj = 2,
};

enum : Mword
{
  Send_grant = 0x2,
  Send_mem_type_given = 0x10,
  Unmap_self = 0x80000000,
};

// Page rights beyond the flexpage's readable, writable, executable bits.
inline constexpr unsigned Page_user = 8;

// The part of a send flexpage and a receive window that a map uses.
struct Map_window
{
  Mword src;   // first source page
  Mword dst;   // first destination page
  Mword pages; // size in pages
};

// Orders counted in pages (log2 of the size in pages), capped at 31; the
// send base (in pages) picks which part of the larger one is used.
[[nodiscard]] constexpr Map_window fit_window(Mword src_page, unsigned s, Mword dst_page,
                                              unsigned d, Mword send_base)
{
  auto mask = [](unsigned o) { return o >= 32 ? ~Mword(0) : (Mword(1) << o) - 1; };
  Map_window w{src_page & ~mask(s), dst_page & ~mask(d), 0};
  if (d < s)
    {
      w.src += send_base & mask(s) & ~mask(d);
      w.pages = Mword(1) << d;
    }
  else
    {
      w.dst += send_base & mask(d) & ~mask(s);
      w.pages = Mword(1) << s;
    }
  return w;
}

// Whether the flexpage stands for the complete space.
[[nodiscard]] constexpr bool fpage_is_whole(Qk_fpage fp)
{ return (fp.raw & 0xff0) == Qk_fpage::Whole_space; }

// Spaces whose TLB entries must go when an operation ends: up to four,
// beyond that the whole TLB. Each recorded space is held by a reference.
template<typename SPACE>
class Map_tlb_record
{
public:
  Map_tlb_record() = default;
  Map_tlb_record(Map_tlb_record const &) = delete;
  Map_tlb_record &operator=(Map_tlb_record const &) = delete;

  void add(SPACE *s)
  {
    for (unsigned i = 0; i < _num; ++i)
      if (_spaces[i] == s)
        return;
    if (_num == Max)
      {
        _all = true;
        return;
      }
    map_space_get(s);
    _spaces[_num++] = s;
  }

  // Invalidate and drop the references; a last reference deletes the space.
  void finish()
  {
    if (_all)
      map_tlb_flush_all(static_cast<SPACE *>(nullptr));
    else
      for (unsigned i = 0; i < _num; ++i)
        map_tlb_flush(_spaces[i]);
    for (unsigned i = 0; i < _num; ++i)
      if (map_space_put(_spaces[i]))
        delete _spaces[i];
    _num = 0;
    _all = false;
  }

private:
  static constexpr unsigned Max = 4;
  SPACE *_spaces[Max];
  unsigned _num = 0;
  bool _all = false;
};

template<typename SPACE>
class Mem_map_op
{
public:
  using Db = Mapdb<SPACE>;
  using Map = typename Db::Map;
  using Iterator = typename Db::Iterator;
  using Node = typename Map::Node;
  using Attr = typename SPACE::Attr;

  // Insertion results of the space's page table.
  enum : unsigned { Inserted = 0, Exists = 1, Upgraded = 2, No_mem = 3, Unchanged = 4 };

  [[nodiscard]] static Mword map(SPACE *from, Qk_fpage fp_from, SPACE *to, Qk_fpage fp_to,
                                 Mword control)
  {
    Db *mapdb = Db::instance;
    assert(mapdb);
    if (fp_from.order() < Page_shift || fp_to.order() < Page_shift)
      return Map_ok;

    Map_tlb_record<SPACE> tlb;
    Map_window w = fit_window(fp_from.base(), page_order(fp_from), fp_to.base(),
                              page_order(fp_to), control >> Page_shift);
    unsigned const req_rights = (fp_from.rights() & 7) | Page_user;
    bool grant = control & Send_grant;
    Mword const src_lim = from->map_max_address();
    Mword const dst_lim = to->map_max_address();

    Step st;
    st.sp = w.src;
    st.dp = w.dst;
    Mword left = w.pages;
    bool reached = false;
    Mword result = Map_ok;

    while (left && st.sp < src_lim && st.dp < dst_lim)
      {
        Mword step;
        if (!lookup_source(from, req_rights, control, &st))
          step = skip(st.sp, st.o_s);
        else
          {
            st.d_found = to->lookup_for_map(st.dp, &st.d_phys, &st.d_o, &st.d_attr);
            st.o = fit_order(st, left);
            if (grant && st.o < st.o_s)
              {
                WARN("XXX Can't GRANT page from superpage (%p: %08lx -> %p: %08lx), demoting to MAP\n",
                     static_cast<void *>(from), (unsigned long)st.sp, static_cast<void *>(to),
                     (unsigned long)st.dp);
                grant = false;
              }
            reached = true;
            if (prepare_db(mapdb, from, to, grant, &st, tlb))
              result = enter(from, to, grant, &st, tlb);
            Db::release(st.src_it, st.dst_it);
            st.src_it = Iterator();
            st.dst_it = Iterator();
            if (result != Map_ok)
              break;
            step = pages_of(st.o);
          }
        if (step >= left)
          break;
        st.sp += step;
        st.dp += step;
        left -= step;
      }

    if (!reached)
      {
        WARN("nothing mapped: (%s) from [%p]: %08lx size: %08lx to [%p]\n", "Mem_space",
             static_cast<void *>(from), (unsigned long)st.sp, (unsigned long)w.pages,
             static_cast<void *>(to));
        result = Map_nothing_mapped;
      }
    tlb.finish();
    return result;
  }

  [[nodiscard]] static Mword unmap(SPACE *space, Qk_fpage fp, Mword mask)
  {
    Db *mapdb = Db::instance;
    assert(mapdb);
    if (fp.order() < Page_shift)
      return 0;

    unsigned const rights = fp.rights() & 7;
    bool const full_flush = rights & Qk_fpage::R;
    bool const self = mask & Unmap_self;
    unsigned const n = page_order(fp);
    Mword const start = fp.base() & ~((Mword(1) << n) - 1);
    Unsigned64 const end = Unsigned64(start) + (Unsigned64(1) << n);
    Mword const lim = space->map_max_address();

    Map_tlb_record<SPACE> tlb;
    Mword access = 0;
    Unsigned64 pos = start;
    while (pos < end && pos < lim)
      {
        Address phys;
        unsigned o;
        Attr attr;
        bool found = space->lookup_for_map(Mword(pos), &phys, &o, &attr);
        Mword m_pages = pages_of(o);
        Mword m_start = Mword(pos) & ~(m_pages - 1);
        Unsigned64 next = Unsigned64(m_start) + m_pages;
        if (!found)
          {
            pos = next;
            continue;
          }

        Mword r_start = self ? m_start : Mword(pos);
        Unsigned64 r_end = self || next < end ? next : end;
        assert_as(mapdb->valid_address(phys >> Page_shift),
                  "mapdb->valid_address(SPACE::to_pfn(phys))");

        Iterator it;
        if (mapdb->lookup(phys >> Page_shift, space, m_start, &it))
          {
            if (self)
              {
                access |= space->delete_mapping(m_start, o, rights);
                tlb.add(space);
              }
            access |= remove_subtree(it, r_start - m_start, Mword(r_end - r_start), full_flush,
                                     rights, tlb);
            if (full_flush)
              it.map->flush(it.frame, it, self, r_start - m_start, Mword(r_end - r_start));
            Db::release(it);
          }
        pos = next;
      }
    tlb.finish();
    return access;
  }

private:
  // Orders are of bytes; a page is the smallest mapping.
  static constexpr unsigned Page_shift = 12;

  // One mapping to make: the source and destination pages, what both
  // spaces hold there, the order chosen and the database positions.
  struct Step
  {
    Mword sp, dp;
    Address phys;        // the source mapping
    unsigned o_s;
    Attr attr;
    bool d_found;        // what the destination holds
    Address d_phys;
    unsigned d_o;
    Attr d_attr;
    unsigned o;          // the order mapped
    Address frame;       // the source page's frame and its database key
    Mword key;
    Iterator src_it, dst_it;
  };

  // Pages in a mapping of the given order, and a page's place in one.
  [[nodiscard]] static constexpr Mword pages_of(unsigned order)
  { return Mword(1) << (order - Page_shift); }
  [[nodiscard]] static constexpr Mword offset_in(Mword page, unsigned order)
  { return page & (pages_of(order) - 1); }
  [[nodiscard]] static constexpr Mword start_of(Mword page, unsigned order)
  { return page & ~(pages_of(order) - 1); }

  // Order of a flexpage counted in pages, capped at 31.
  [[nodiscard]] static unsigned page_order(Qk_fpage fp)
  {
    unsigned o = fp.order() - Page_shift;
    return o > 31 ? 31 : o;
  }

  [[nodiscard]] static bool aligned(Mword page, unsigned order)
  { return !offset_in(page, order); }

  // Pages from page to the end of the hole or mapping of the given order.
  [[nodiscard]] static Mword skip(Mword page, unsigned order)
  { return pages_of(order) - offset_in(page, order); }

  // The source mapping at st->sp with the rights the map may pass on;
  // false for a hole or a mapping without any of them.
  [[nodiscard]] static bool lookup_source(SPACE *from, unsigned req_rights, Mword control,
                                          Step *st)
  {
    bool const found = from->lookup_for_map(st->sp, &st->phys, &st->o_s, &st->attr);
    unsigned const rights = req_rights & st->attr.rights;
    if (!found || !(rights & 7))
      return false;
    st->attr.rights = rights;
    if (control & Send_mem_type_given)
      st->attr.type = control & 0x60;
    return true;
  }

  // The largest order that fits what is left, the destination's mapping
  // and the alignment of both pages.
  [[nodiscard]] static unsigned fit_order(Step const &st, Mword left)
  {
    unsigned const *orders = SPACE::page_order_table();
    unsigned o = orders[st.o_s];
    while (pages_of(o) > left || o > st.d_o || !aligned(st.sp, o) || !aligned(st.dp, o))
      o = orders[o - 1];
    return o;
  }

  // Finds the database positions of the source frame and of what the
  // destination holds; a different destination mapping goes first, with
  // everything derived from it. False: nothing to map for this page.
  [[nodiscard]] static bool prepare_db(Db *mapdb, SPACE *from, SPACE *to, bool grant, Step *st,
                                       Map_tlb_record<SPACE> &tlb)
  {
    st->frame = st->phys + (offset_in(st->sp, st->o_s) << Page_shift);
    st->key = st->frame >> Page_shift;
    if (!st->d_found)
      return mapdb->lookup(st->key, from, st->sp, &st->src_it);

    Mword const d_key = (st->d_phys >> Page_shift) + offset_in(st->dp, st->d_o);
    int const r = mapdb->lookup_src_dst(st->key, from, st->sp, d_key, to, st->dp, &st->src_it,
                                        &st->dst_it);
    if (r < 0)
      return false;
    if (!grant && r == 0 && d_key == st->key && st->d_o <= st->o)
      {
        // The same frame again: the rights add up.
        st->attr.rights |= st->d_attr.rights;
        return true;
      }

    Node *const src_node = st->src_it.frame && !st->src_it.root() ? st->src_it.node() : nullptr;
    Iterator &d = st->dst_it;
    to->delete_mapping(start_of(st->dp, st->d_o), st->d_o, 7);
    tlb.add(to);
    remove_subtree(d, 0, pages_of(st->d_o), true, 7, tlb);
    d.map->flush(d.frame, d, true, 0, pages_of(st->d_o));
    if (r == 2)
      return false;
    if (src_node && st->src_it.frame == d.frame)
      st->src_it.link = Map::link_of(st->src_it.frame, src_node);
    return true;
  }

  // Enters the page in the destination and records it in the database
  // below the source (or moves the source's node there for a grant).
  [[nodiscard]] static Mword enter(SPACE *from, SPACE *to, bool grant, Step *st,
                                   Map_tlb_record<SPACE> &tlb)
  {
    Iterator &src = st->src_it;
    unsigned const ir = unsigned(to->insert_mapping(st->frame, st->dp, st->o, st->attr));
    if (ir == Exists)
      {
        WARN("map (%s) skipping area (%p): %08lx -> %p: %08lx(%lx)", "Mem_space",
             static_cast<void *>(from), (unsigned long)st->sp, static_cast<void *>(to),
             (unsigned long)st->dp, (unsigned long)pages_of(st->o));
        return Map_ok;
      }
    if (ir != Inserted && ir != Upgraded && ir != Unchanged)
      return Map_failed;

    if (grant && !src.root())
      {
        if (!src.map->grant(src.frame, src, to, st->dp))
          {
            to->delete_mapping(st->dp, st->o, 7);
            return Map_failed;
          }
        from->delete_mapping(start_of(st->sp, st->o_s), st->o_s, 7);
        tlb.add(from);
        tlb.add(to);
        return Map_ok;
      }

    if (ir == Inserted)
      {
        SPACE *const parent = src.root() ? src.map->owner() : src.node()->space();
        if (!src.map->insert(src.frame, src, parent, start_of(st->sp, st->o_s), to, st->dp,
                             st->key, pages_of(st->o)))
          {
            to->delete_mapping(st->dp, st->o, 7);
            return Map_failed;
          }
      }
    tlb.add(to);
    return Map_ok;
  }

  // Take rights from every mapping below it within [offset, offset + size).
  static Mword remove_subtree(Iterator const &it, Mword offset, Mword size, bool full_flush,
                              unsigned rights, Map_tlb_record<SPACE> &tlb)
  {
    Mword access = 0;
    it.map->for_each_descendant(it.frame, it, offset, size, [&](Node *m, unsigned order) {
      SPACE *child_space = m->space();
      assert(child_space);
      Mword vpn = m->page() << (order - Page_shift);
      access |= child_space->delete_mapping(vpn, order, rights);
      tlb.add(child_space);
      Address p;
      unsigned po;
      Attr pa;
      assert_as(full_flush != child_space->lookup_for_map(vpn, &p, &po, &pa),
                "full_flush != child_space->v_lookup(SPACE::to_virt(m->pfn(order)))");
    });
    return access;
  }
};

// Map from one space to another: Map_ok, Map_failed or Map_nothing_mapped.
template<typename SPACE>
[[nodiscard]] Mword mem_map(SPACE *from, Qk_fpage fp_from, SPACE *to, Qk_fpage fp_to,
                            Mword control)
{ return Mem_map_op<SPACE>::map(from, fp_from, to, fp_to, control); }

// Unmap from space and everything derived from it; the access bits found.
template<typename SPACE>
[[nodiscard]] Mword mem_unmap(SPACE *space, Qk_fpage fp, Mword mask)
{ return Mem_map_op<SPACE>::unmap(space, fp, mask); }

// Dispatch a flexpage by type; I/O flexpages map nothing here.
template<typename TASK, typename REAP>
[[nodiscard]] Mword fpage_map(TASK *from, Qk_fpage fp_from, TASK *to, Qk_fpage fp_to,
                              Mword control, REAP *reap)
{
  bool whole = fpage_is_whole(fp_to);
  switch (fp_from.type())
    {
    case Qk_fpage::Memory:
      if ((whole || fp_to.type() == Qk_fpage::Memory) && (from->caps() & Caps_mem)
          && (to->caps() & Caps_mem))
        return mem_map(from->mem_space(), fp_from, to->mem_space(), fp_to, control);
      return Map_ok;
    case Qk_fpage::Obj:
      if ((whole || fp_to.type() == Qk_fpage::Obj) && (from->caps() & Caps_obj)
          && (to->caps() & Caps_obj))
        return obj_fpage_map(from, fp_from, to, fp_to, control, reap);
      return Map_ok;
    default:
      return Map_ok;
    }
}

template<typename TASK, typename REAP>
[[nodiscard]] Mword fpage_unmap(TASK *task, Qk_fpage fp, Mword mask, REAP *reap)
{
  bool whole = fpage_is_whole(fp);
  Mword r = 0;
  if ((task->caps() & Caps_obj) && (whole || fp.type() == Qk_fpage::Obj))
    r |= obj_fpage_unmap(task, fp, mask, reap);
  if ((task->caps() & Caps_mem) && (whole || fp.type() == Qk_fpage::Memory))
    r |= mem_unmap(task->mem_space(), fp, mask);
  return r;
}

// The memory mapping database of the kernel and the map operations on
// address spaces.
class Mem_space;

extern Mapdb<Mem_space> mapdb_mem;

// Close the page-size registry, derive the levels and create the top map,
// charged to the root pager's space; called once, while that task is built.
void init_mapdb_mem(Mem_space *pager0);

[[nodiscard]] Mword mem_map(Mem_space *from, Qk_fpage fp_from, Mem_space *to, Qk_fpage fp_to,
                            Mword control);
[[nodiscard]] Mword mem_unmap(Mem_space *space, Qk_fpage fp, Mword mask);

void map_space_get(Mem_space *s);
[[nodiscard]] bool map_space_put(Mem_space *s);
void map_tlb_flush(Mem_space *s);
void map_tlb_flush_all(Mem_space *);
