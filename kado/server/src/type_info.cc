/*
 * Defines the interface records and answers protocol queries by walking them. Bases are linked
 * through pointer tables, so a query for -8 on rm_type passes through pager_type before
 * io_pager_type matches. The same records supply the names that the meta protocol reports.
 */
#include "type_info.h"

namespace Qk {

bool Type_info::has_protocol(long proto) const
{
  // Without this test, a query for 0 would match a record whose protocol is 0.
  if (!proto)
    return false;
  if (protocol == proto)
    return true;
  for (unsigned i = 0; i < num_bases; ++i)
    if (bases[i]->has_protocol(proto))
      return true;
  return false;
}

char const *Type_info::name() const
{ return type_name(*type); }

char const *type_name(std::type_info const &t)
{
  char const *n = t.name();
  // Steps past the marker without copying, so the result points into the type information's own
  // string.
  return *n == '*' ? n + 1 : n;
}

namespace {
Type_info const *const Factory_bases[] = { &Vexa::debug_obj_type };
Type_info const *const Pager_bases[] = { &io_pager_type };
Type_info const *const Rm_bases[] = { &pager_type };
}

Type_info const factory_type = { &typeid(Factory), Factory_bases, 1, -15 };
Type_info const pager_type = { &typeid(Pager), Pager_bases, 1, -2 };
Type_info const io_pager_type = { &typeid(Io_pager), nullptr, 0, -8 };

}

namespace Vexa {

Qk::Type_info const debug_obj_type = { &typeid(Debug_obj), nullptr, 0, -32768 };
Qk::Type_info const dataspace_type = { &typeid(Dataspace), nullptr, 0, 0x4000 };
Qk::Type_info const namespace_type = { &typeid(Namespace), nullptr, 0, 0x4001 };
Qk::Type_info const rm_type = { &typeid(Rm), Qk::Rm_bases, 1, 0x4005 };

}
