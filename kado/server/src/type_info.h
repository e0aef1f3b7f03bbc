#pragma once
// The interfaces that the root task serves: each a record of its protocol
// number and its base interfaces, which the meta protocol reports.

#include <typeinfo>

namespace Qk {

struct Type_info
{
  std::type_info const *type;
  Type_info const *const *bases;
  unsigned num_bases;
  long protocol;  // 0: the root record, no protocol

  // The interface's own protocol or one of its bases' (depth first); never
  // for protocol 0.
  [[nodiscard]] bool has_protocol(long proto) const;
  // The type name as the type information spells it, without a leading '*'.
  [[nodiscard]] char const *name() const;
};

// The type name of an object or type, without a leading '*'.
[[nodiscard]] char const *type_name(std::type_info const &t);

// Interfaces as served here: the kernel's factory, pager and I/O pager and
// the debug object, and the runtime's dataspace, name space and region map.
struct Factory {};
struct Pager {};
struct Io_pager {};

extern Type_info const factory_type;    // -15, with the debug interface
extern Type_info const pager_type;      // -2, with the I/O pager (-8)
extern Type_info const io_pager_type;   // -8

}

namespace Vexa {

struct Debug_obj {};
struct Dataspace {};
struct Namespace {};
struct Rm {};

extern Qk::Type_info const debug_obj_type;  // -32768
extern Qk::Type_info const dataspace_type;  // 0x4000
extern Qk::Type_info const namespace_type;  // 0x4001
extern Qk::Type_info const rm_type;         // 0x4005, with the pager

}
