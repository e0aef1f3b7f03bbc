#include "mapdb.h"

#include "kstdio.h"

Mapdb_levels Mapdb_levels::derive(unsigned const *orders, unsigned count)
{
  // No map gets more than 4096 frames: a level that lies more than 12 bits
  // above the next page size gets an intermediate level.
  Mapdb_levels l;
  unsigned bits = 32;
  unsigned i = 0;
  unsigned idx = 0;
  while (bits > 12 && i < count)
    {
      if (bits - orders[i] > 12)
        bits -= 12;
      else
        bits = orders[i++];
      assert(idx < Max_num_page_sizes);
      printf("MDB: use page size: %u\n", bits);
      l.shifts[idx++] = bits - 12;
    }
  l.num = idx;
  return l;
}
