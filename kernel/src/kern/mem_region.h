#pragma once
// Sorted, disjoint list of memory regions with inclusive ends, used while
// the kernel memory pool is assembled from the KIP's descriptors.

#include "types.h"

struct Mem_region
{
  Address start;
  Address end;
};

class Mem_region_map
{
public:
  static constexpr unsigned Max = 64;

  // Both fail only when the map would need more than Max entries.
  [[nodiscard]] virtual bool add(Mem_region r);
  [[nodiscard]] virtual bool sub(Mem_region r);

  [[nodiscard]] unsigned length() const { return _l; }
  [[nodiscard]] Mem_region const &operator[](unsigned i) const { return _r[i]; }

private:
  bool insert(unsigned at, Mem_region r);
  void erase(unsigned at);

  unsigned _l = 0;
  Mem_region _r[Max];
};
