#pragma once
// The factory protocol (label Proto_factory): MR0 names the kind of object
// to create, the new capability goes to the caller's receive window.

#include <stdint.h>

#include "qk/proto.h"

namespace Qk {

enum Factory_kind : int
{
  Kind_gate = 0,
  Kind_task = Proto_task,
  Kind_thread = Proto_thread,
  Kind_factory = Proto_factory,
  Kind_irq_sender = Proto_irq_sender,
  Kind_semaphore = Proto_semaphore,
};

// A 4-byte integer argument in the factory's typed-argument encoding.
inline constexpr uint32_t Factory_arg_int = 0x40001;

template<typename U>
class Factory_msg : public Msg_words<U>
{
public:
  using Msg_words<U>::Msg_words;
  using Msg_words<U>::mr;

  [[nodiscard]] constexpr auto &kind() const { return mr(0); }
  // The argument after its type word: a gate's label, a factory's limit,
  // a task's first kernel-user area.
  [[nodiscard]] constexpr auto &arg_type() const { return mr(1); }
  [[nodiscard]] constexpr auto &arg() const { return mr(2); }
  static constexpr unsigned Arg_words = 3;
};
template<typename U> Factory_msg(U *) -> Factory_msg<U>;

} // namespace Qk
