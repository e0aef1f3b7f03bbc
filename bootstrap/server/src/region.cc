/*
 * Keeps address ranges sorted by begin in a fixed array. add() trims an incoming range to the
 * address and size limits, then passes it to add_nolimitcheck(), which finds its slot, refuses an
 * unwanted overlap and shifts the later entries up. The free-space searches propose an aligned
 * address and use find() to hop past whatever listed range is in the way. optimize() merges
 * neighbours, and a full array calls on it to win back slots before giving up with a panic.
 */
#include "region.h"

#include <stdio.h>

#include "module_name.h"
#include "support.h"

namespace {

constexpr uint64_t Page_mask = 0xfff;

// Rounds up to a multiple of 2^order: 0x1234 with order 12 gives 0x2000. Near the top of 64 bits
// the sum wraps to a small value, which find_free() checks for.
uint64_t round_up(uint64_t v, unsigned order)
{
  uint64_t const mask = (1ull << order) - 1;
  return (v + mask) & ~mask;
}

long long mib(uint64_t v)
{ return static_cast<long long>(v >> 20); }

}

Region::Region(uint64_t begin, uint64_t end, char const *name, Type t, uint16_t sub)
: _begin(begin), _end(end), _name(name), _t(t), _s(sub)
{
  // Both bounds are inclusive, so equal ones mean a single byte and an empty range cannot be
  // expressed.
  assert(_begin <= _end);
}

Region Region::start_size(uint64_t begin, uint64_t size, char const *name,
                          Type t, uint16_t sub)
{
  assert(size > 0);
  return Region(begin, begin + size - 1, name, t, sub);
}

// The assertion uses the other bound as it stands, so moving a range past its old end takes end()
// first.
void Region::begin(uint64_t b)
{
  _begin = b;
  assert(_begin <= _end);
}

void Region::end(uint64_t e)
{
  _end = e;
  assert(_begin <= _end);
}

char const *Region::type_name() const
{
  // Indexed by the Type value, so the order must match the enum.
  static char const *const names[] =
    { "Gap   ", "Kern  ", "Pager0", "Boot  ", "Root  ", "Arch  ", "Ram   ", "Info  " };
  if (_t >= sizeof(names) / sizeof(names[0]))
    return "??????";
  return names[_t];
}

void Region::print() const
{
  printf("  [%9llx, %9llx] {%9llx}", static_cast<unsigned long long>(_begin),
         static_cast<unsigned long long>(_end),
         static_cast<unsigned long long>(size()));
}

void Region::vprint() const
{
  printf("  ");
  print();
  printf(" %s ", type_name());
  if (_name && _name[0] == '.')
    printf("%s", _name + 1);
  else
    print_module_name(_name, "");
  printf("\n");
}

void Region_list::init(Region *store, unsigned capacity, char const *name,
                       uint64_t max_combined_size, uint64_t address_limit)
{
  _reg = store;
  _end = store;
  _max = store + capacity;
  _name = name;
  _max_combined_size = max_combined_size;
  _address_limit = address_limit;
  _combined_size = 0;
}

void Region_list::add(Region const &r, bool may_overlap)
{
  // This is what a default-constructed Region looks like, so it is taken as unset.
  if (r.begin() == 0 && r.end() == 0)
    {
      printf("  WARNING: trying to add invalid region to %s list.\n", _name);
      return;
    }

  Region n = r;
  if (n.begin() >= _address_limit)
    {
      printf("  Dropping '%s' region ", _name);
      n.print();
      printf(" due to %lld MB address limit\n", mib(_address_limit));
      return;
    }
  // The limit is exclusive: with 0xbd000000 the last byte kept is 0xbcffffff.
  if (n.end() >= _address_limit)
    {
      printf("  Limiting '%s' region ", _name);
      n.print();
      n.end(_address_limit - 1);
      printf(" to ");
      n.print();
      printf(" due to %lld MB address limit\n", mib(_address_limit));
    }

  // Must come before the subtraction below, which would wrap if the sum already exceeded the
  // limit.
  if (_combined_size >= _max_combined_size)
    {
      printf("  Dropping '%s' region ", _name);
      n.print();
      printf(" due to %lld MB size limit\n", mib(_max_combined_size));
      return;
    }
  // Compared as a difference: the sum may not fit 64 bits without a limit.
  if (n.size() > _max_combined_size - _combined_size)
    {
      printf("  Limiting '%s' region ", _name);
      n.print();
      // With a 64 MiB limit and 48 MiB counted, a 32 MiB range keeps its first 16 MiB.
      n.end(n.begin() + _max_combined_size - _combined_size - 1);
      printf(" to ");
      n.print();
      printf(" due to %lld MB size limit\n", mib(_max_combined_size));
    }

  add_nolimitcheck(n, may_overlap);
}

void Region_list::add_nolimitcheck(Region const &r, bool may_overlap)
{
  if (_end == _max)
    {
      // Merging moves entries and _end, so it has to happen before the insert position is taken.
      optimize();
      if (_end == _max)
        panic("Bootstrap: %s: Region overflow\n", "add_nolimitcheck");
    }

  Region *pos = _end;
  // A range above the last entry is simply appended. Otherwise the last entry ends at or after
  // r.begin(), which guarantees that the scan below stops inside the list.
  if (_reg != _end && (_end - 1)->end() >= r.begin())
    {
      pos = _reg;
      while (pos->end() < r.begin())
        ++pos;

      if (!may_overlap && pos->begin() <= r.end())
        {
          printf("  New region for list %s:\t", _name);
          r.vprint();
          printf("  overlaps with:         \t");
          pos->vprint();
          dump();
          panic("region overlap");
        }

      // An allowed overlap may begin inside or below a listed region; the
      // list stays sorted by begin all the same.
      while (pos != _end && pos->begin() <= r.begin())
        ++pos;
    }

  for (Region *p = _end; p != pos; --p)
    *p = *(p - 1);
  *pos = r;
  ++_end;
  _combined_size += r.size();
}

bool Region_list::sub(Region const &r)
{
  // The range must lie within one entry; one that spans two adjacent entries is refused.
  Region *c = contains(r);
  if (!c)
    return false;

  if (r.begin() == c->begin())
    {
      if (r.end() == c->end())
        remove(c);
      else
        c->begin(r.end() + 1);
      return true;
    }

  // Saved because the next line overwrites it. Taking [0x2000, 0x2fff] from [0x1000, 0x4fff]
  // leaves [0x1000, 0x1fff] here and passes [0x3000, 0x4fff] to add().
  uint64_t const old_end = c->end();
  c->end(r.begin() - 1);
  if (r.end() < old_end)
    add(Region(r.end() + 1, old_end, c->name(), c->type(), c->sub_type()));
  return true;
}

Region *Region_list::find(Region const &r)
{
  for (Region *c = _reg; c != _end; ++c)
    if (c->overlaps(r))
      return c;
  return nullptr;
}

Region *Region_list::contains(Region const &r)
{
  for (Region *c = _reg; c != _end; ++c)
    if (c->contains(r))
      return c;
  return nullptr;
}

uint64_t Region_list::find_free(Region const &search, uint64_t size, unsigned align)
{
  uint64_t a = round_up(search.begin(), align);
  for (;;)
    {
      // The last test catches a candidate whose end wraps past 64 bits.
      if (a < search.begin() || a + size - 1 > search.end() || a + size - 1 < a)
        return 0;
      Region const *o = find(Region(a, a + size - 1));
      if (!o)
        return a;
      uint64_t const next = round_up(o->end() + 1, align);
      // A listed region at the very top leaves nothing above it.
      if (next <= a)
        return 0;
      a = next;
    }
}

uint64_t Region_list::find_free_rev(Region const &search, uint64_t size, unsigned align)
{
  uint64_t const mask = ~((1ull << align) - 1);
  if (size - 1 > search.end() - search.begin())
    return 0;
  // Highest aligned start that still fits: for a search end of 0xffff, size 0x1800 and align 12,
  // 0xe800 is masked down to 0xe000.
  uint64_t a = (search.end() - (size - 1)) & mask;
  for (;;)
    {
      if (a < search.begin())
        return 0;
      Region const *o = find(Region(a, a + size - 1));
      if (!o)
        return a;
      // Without this the subtraction below would wrap to a huge address.
      if (o->begin() < size)
        return 0;
      a = (o->begin() - size) & mask;
    }
}

void Region_list::remove(Region *entry)
{
  for (Region *p = entry; p + 1 < _end; ++p)
    *p = *(p + 1);
  --_end;
}

void Region_list::optimize()
{
  for (Region *c = _reg; c + 1 < _end;)
    {
      Region *n = c + 1;
      // Names are compared as pointers, not as text. The bounds are compared by page, so an entry
      // ending at 0x1234 absorbs one starting at 0x2010, and the gap between them becomes part of
      // the result.
      if (c->type() == n->type() && c->sub_type() == n->sub_type()
          && c->name() == n->name()
          && ((c->end() + Page_mask) & ~Page_mask) >= (n->begin() & ~Page_mask))
        {
          // The successor may lie wholly inside this entry.
          if (n->end() > c->end())
            c->end(n->end());
          // The index stays put, as the entry that moved up may merge too.
          remove(n);
        }
      else
        ++c;
    }
}

void Region_list::dump()
{
  printf("Regions of list '%s'\n", _name);
  for (Region const *c = _reg; c != _end; ++c)
    c->vprint();
}
