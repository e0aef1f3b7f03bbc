#pragma once
// The meta protocol that servers answer about the interfaces they serve.

#include <stdint.h>

#include "qk/proto.h"

namespace Qk::Meta {

inline constexpr int Protocol = -21;

enum Op : uint32_t
{
  Op_num_interfaces = 0,  // reply label: the number of interfaces
  Op_interface = 1,       // MR1: index; reply MR0 the protocol, MR1 the name field's length
  Op_supports = 2,        // MR1: protocol; reply label 1 when supported, else 0
};

// An interface-info reply fills every message register: MR0 the protocol,
// MR1 the length in bytes of the name field that MR2-MR62 form.
inline constexpr unsigned Info_words = 63;
inline constexpr unsigned Name_field_bytes = (Info_words - 2) * 4;
static_assert(Name_field_bytes == 244);

template<typename U>
class Msg : public Msg_words<U>
{
public:
  using Msg_words<U>::Msg_words;
  using Msg_words<U>::mr;

  // Op_interface: the index; Op_supports: the protocol asked about.
  [[nodiscard]] constexpr auto &index() const { return mr(1); }
  [[nodiscard]] constexpr auto &protocol() const { return mr(1); }
  // The interface-info reply.
  [[nodiscard]] constexpr auto &info_protocol() const { return mr(0); }
  [[nodiscard]] constexpr auto &info_name_bytes() const { return mr(1); }
};
template<typename U> Msg(U *) -> Msg<U>;

} // namespace Qk::Meta
