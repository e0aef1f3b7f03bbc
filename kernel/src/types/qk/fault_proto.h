#pragma once
// The messages the kernel sends on a thread's behalf: a page fault to its
// pager (label Proto_page_fault) and an exception to its exception handler
// (label Proto_exception), with the words a handler's reply sets.

#include <stdint.h>

#include "qk/proto.h"

namespace Qk {

// Access bits in the low bits of a page fault's address word.
enum : uint32_t
{
  Pf_translation = 1,   // no mapping at all (else a permission fault)
  Pf_write = 2,
  Pf_exec = 4,
  Pf_access_mask = 7,
};

template<typename U>
class Page_fault_msg : public Msg_words<U>
{
public:
  using Msg_words<U>::Msg_words;
  using Msg_words<U>::mr;

  [[nodiscard]] constexpr auto &address() const { return mr(0); }   // with the access bits
  [[nodiscard]] constexpr auto &pc() const { return mr(1); }
  static constexpr unsigned Words = 2;
};
template<typename U> Page_fault_msg(U *) -> Page_fault_msg<U>;

// The exception message is the thread's entry frame; a reply may change it.
template<typename U>
class Exception_msg : public Msg_words<U>
{
public:
  using Msg_words<U>::Msg_words;
  using Msg_words<U>::mr;

  static constexpr unsigned Nr_gprs = 13;

  [[nodiscard]] constexpr auto &pfa() const { return mr(0); }
  [[nodiscard]] constexpr auto &error() const { return mr(1); }
  [[nodiscard]] constexpr auto &r(unsigned i) const { return mr(2 + i); }   // r0-r12
  [[nodiscard]] constexpr auto &usp() const { return mr(15); }
  [[nodiscard]] constexpr auto &ulr() const { return mr(16); }
  [[nodiscard]] constexpr auto &klr() const { return mr(17); }
  [[nodiscard]] constexpr auto &pc() const { return mr(18); }
  [[nodiscard]] constexpr auto &psr() const { return mr(19); }
  [[nodiscard]] constexpr auto &tpidruro() const { return mr(20); }
  // FPEXC, then FPINST and FPINST2 where the trap has them.
  [[nodiscard]] constexpr auto &fpexc() const { return mr(21); }
  [[nodiscard]] constexpr auto &fpinst() const { return mr(22); }
  [[nodiscard]] constexpr auto &fpinst2() const { return mr(23); }
  static constexpr unsigned Words = 22;
};
template<typename U> Exception_msg(U *) -> Exception_msg<U>;

} // namespace Qk
