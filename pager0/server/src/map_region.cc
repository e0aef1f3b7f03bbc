/*
 * Formats a region as text for the map dumps, owner in decimal and addresses in hex.
 */
#include "map_region.h"

#include "iostream.h"

void Map_region::print(Qk::BasicOStream &out) const
{
  static char const *const Rights[] = { "---", "--X", "-W-", "-WX", "R--", "R-X", "RW-", "RWX" };
  Qk::IOModifier const base = out.mode();
  out << "[" << Qk::dec << owner() << ":" << Rights[rights & Rwx] << ":" << Qk::hex
      << start_page() << ";" << end << "]" << base;
}
