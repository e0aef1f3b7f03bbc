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
    if (fp_from.order() < 12 || fp_to.order() < 12)
      return Map_ok;

    Map_tlb_record<SPACE> tlb;
    Map_window w = fit_window(fp_from.base(), page_order(fp_from), fp_to.base(),
                              page_order(fp_to), control >> 12);
    unsigned req_rights = (fp_from.rights() & 7) | Page_user;
    bool grant = control & Send_grant;
    Mword const src_lim = from->map_max_address();
    Mword const dst_lim = to->map_max_address();
    unsigned const *orders = SPACE::page_order_table();

    Mword sp = w.src, dp = w.dst, left = w.pages;
    bool reached = false;
    Mword result = Map_ok;

    while (left && sp < src_lim && dp < dst_lim)
      {
        Address phys;
        unsigned o_s;
        Attr attr;
        bool found = from->lookup_for_map(sp, &phys, &o_s, &attr);
        unsigned rights = req_rights & attr.rights;
        if (!found || !(rights & 7))
          {
            Mword step = skip(sp, o_s);
            if (step >= left)
              break;
            sp += step;
            dp += step;
            left -= step;
            continue;
          }
        attr.rights = rights;
        if (control & Send_mem_type_given)
          attr.type = control & 0x60;

        Address d_phys = 0;
        unsigned d_o;
        Attr d_attr;
        bool d_found = to->lookup_for_map(dp, &d_phys, &d_o, &d_attr);

        unsigned o = orders[o_s];
        while ((Mword(1) << (o - 12)) > left || o > d_o || !aligned(sp, o) || !aligned(dp, o))
          o = orders[o - 1];
        if (grant && o < o_s)
          {
            WARN("XXX Can't GRANT page from superpage (%p: %08lx -> %p: %08lx), demoting to MAP\n",
                 static_cast<void *>(from), (unsigned long)sp, static_cast<void *>(to),
                 (unsigned long)dp);
            grant = false;
          }
        Mword pages = Mword(1) << (o - 12);
        reached = true;

        // The page inside the source mapping.
        Mword src_off = sp & ((Mword(1) << (o_s - 12)) - 1);
        Address frame = phys + (src_off << 12);
        Mword key = frame >> 12;

        Iterator src_it, dst_it;
        bool skip_page = false;
        if (!d_found)
          skip_page = !mapdb->lookup(key, from, sp, &src_it);
        else
          {
            Mword d_off = dp & ((Mword(1) << (d_o - 12)) - 1);
            Mword d_key = (d_phys >> 12) + d_off;
            int r = mapdb->lookup_src_dst(key, from, sp, d_key, to, dp, &src_it, &dst_it);
            if (r < 0)
              skip_page = true;
            else if (!grant && r == 0 && d_key == key && d_o <= o)
              attr.rights |= d_attr.rights;
            else
              {
                Node *src_node = src_it.frame && !src_it.root() ? src_it.node() : nullptr;
                Mword d_start = dp & ~((Mword(1) << (d_o - 12)) - 1);
                to->delete_mapping(d_start, d_o, 7);
                tlb.add(to);
                remove_subtree(dst_it, 0, Mword(1) << (d_o - 12), true, 7, tlb);
                dst_it.map->flush(dst_it.frame, dst_it, true, 0, Mword(1) << (d_o - 12));
                if (r == 2)
                  skip_page = true;
                else if (src_node && src_it.frame == dst_it.frame)
                  src_it.link = Map::link_of(src_it.frame, src_node);
              }
          }

        if (!skip_page)
          {
            bool g = grant && !src_it.root();
            unsigned ir = unsigned(to->insert_mapping(frame, dp, o, attr));
            if (ir == Inserted || ir == Upgraded || ir == Unchanged)
              {
                if (g)
                  {
                    if (!src_it.map->grant(src_it.frame, src_it, to, dp))
                      {
                        to->delete_mapping(dp, o, 7);
                        result = Map_failed;
                      }
                    else
                      {
                        from->delete_mapping(sp & ~((Mword(1) << (o_s - 12)) - 1), o_s, 7);
                        tlb.add(from);
                        tlb.add(to);
                      }
                  }
                else
                  {
                    if (ir == Inserted)
                      {
                        SPACE *parent = src_it.root() ? src_it.map->owner()
                                                      : src_it.node()->space();
                        Mword base = sp & ~((Mword(1) << (o_s - 12)) - 1);
                        if (!src_it.map->insert(src_it.frame, src_it, parent, base, to, dp, key,
                                                pages))
                          {
                            to->delete_mapping(dp, o, 7);
                            result = Map_failed;
                          }
                      }
                    tlb.add(to);
                  }
              }
            else if (ir == Exists)
              WARN("map (%s) skipping area (%p): %08lx -> %p: %08lx(%lx)", "Mem_space",
                   static_cast<void *>(from), (unsigned long)sp, static_cast<void *>(to),
                   (unsigned long)dp, (unsigned long)pages);
            else
              result = Map_failed;
          }

        Db::release(src_it, dst_it);
        if (result != Map_ok)
          break;
        if (pages >= left)
          break;
        sp += pages;
        dp += pages;
        left -= pages;
      }

    if (!reached)
      {
        WARN("nothing mapped: (%s) from [%p]: %08lx size: %08lx to [%p]\n", "Mem_space",
             static_cast<void *>(from), (unsigned long)sp, (unsigned long)w.pages,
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
    if (fp.order() < 12)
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
        Mword m_pages = Mword(1) << (o - 12);
        Mword m_start = Mword(pos) & ~(m_pages - 1);
        Unsigned64 next = Unsigned64(m_start) + m_pages;
        if (!found)
          {
            pos = next;
            continue;
          }

        Mword r_start = self ? m_start : Mword(pos);
        Unsigned64 r_end = self || next < end ? next : end;
        if (!mapdb->valid_address(phys >> 12))
          assert_fail("mapdb->valid_address(SPACE::to_pfn(phys))", __FILE__, __LINE__,
                      __builtin_return_address(0));

        Iterator it;
        if (mapdb->lookup(phys >> 12, space, m_start, &it))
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
  // Order of a flexpage counted in pages, capped at 31.
  [[nodiscard]] static unsigned page_order(Qk_fpage fp)
  {
    unsigned o = fp.order() - 12;
    return o > 31 ? 31 : o;
  }

  [[nodiscard]] static bool aligned(Mword page, unsigned order)
  { return !(page & ((Mword(1) << (order - 12)) - 1)); }

  // Pages from page to the end of the hole or mapping of the given order.
  [[nodiscard]] static Mword skip(Mword page, unsigned order)
  {
    Mword size = Mword(1) << (order - 12);
    return size - (page & (size - 1));
  }

  // Take rights from every mapping below it within [offset, offset + size).
  static Mword remove_subtree(Iterator const &it, Mword offset, Mword size, bool full_flush,
                              unsigned rights, Map_tlb_record<SPACE> &tlb)
  {
    Mword access = 0;
    it.map->for_each_descendant(it.frame, it, offset, size, [&](Node *m, unsigned order) {
      SPACE *child_space = m->space();
      if (!child_space)
        assert_fail("child_space", __FILE__, __LINE__, __builtin_return_address(0));
      Mword vpn = m->page() << (order - 12);
      access |= child_space->delete_mapping(vpn, order, rights);
      tlb.add(child_space);
      Address p;
      unsigned po;
      Attr pa;
      if (full_flush == child_space->lookup_for_map(vpn, &p, &po, &pa))
        assert_fail("full_flush != child_space->v_lookup(SPACE::to_virt(m->pfn(order)))",
                    __FILE__, __LINE__, __builtin_return_address(0));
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
