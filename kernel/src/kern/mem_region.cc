/*
 * Keeps an ordered array of disjoint ranges, merging on add and trimming, splitting or dropping on
 * sub; insert and erase shift the tail so that the order holds without gaps.
 */
#include "mem_region.h"

bool Mem_region_map::insert(unsigned at, Mem_region r)
{
  if (_l >= Max)
    return false;
  for (unsigned i = _l; i > at; --i)
    _r[i] = _r[i - 1];
  _r[at] = r;
  ++_l;
  return true;
}

void Mem_region_map::erase(unsigned at)
{
  for (unsigned i = at; i + 1 < _l; ++i)
    _r[i] = _r[i + 1];
  --_l;
}

bool Mem_region_map::add(Mem_region r)
{
  if (r.end <= r.start)
    return true;

  unsigned i = 0;
  while (i < _l && _r[i].end < r.start)
    ++i;
  // Regions that merely touch are not merged: 0x0-0xfff and 0x1000-0x1fff stay two entries.
  if (i == _l || r.end < _r[i].start)
    return insert(i, r);

  Mem_region &e = _r[i];
  if (r.start < e.start)
    e.start = r.start;
  if (r.end > e.end)
    e.end = r.end;
  while (i + 1 < _l && _r[i + 1].start <= e.end)
    {
      if (_r[i + 1].end > e.end)
        e.end = _r[i + 1].end;
      erase(i + 1);
    }
  return true;
}

bool Mem_region_map::sub(Mem_region r)
{
  for (unsigned i = 0; i < _l; ++i)
    {
      Mem_region &e = _r[i];
      if (e.end < r.start || e.start > r.end)
        continue;
      if (e.start < r.start && e.end > r.end)
        {
          // The upper part is inserted before the lower one is cut, so a full map leaves the
          // region whole.
          if (!insert(i + 1, Mem_region{r.end + 1, e.end}))
            return false;
          _r[i].end = r.start - 1;
          return true;
        }
      // When an entry is erased, i steps back so that its successor is visited; at index 0 it
      // wraps and the loop increment brings it back to 0.
      if (e.start < r.start)
        e.end = r.start - 1;
      else if (e.end > r.end)
        e.start = r.end + 1;
      else
        erase(i--);
    }
  return true;
}
