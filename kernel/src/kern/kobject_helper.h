#pragma once
// The invocation convention of objects whose operations are carried out by
// an operation handler:
//   qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out)
// The send phase calls the handler; the caller sees its result only when it
// also receives, or when the result carries the error flag. A handler
// answers an error as a tag with the negative error number as its label
// and no words, a success with label 0 or a small positive value and the
// number of reply words written to out.

#include "kobject.h"
#include "kobject_hooks.h"
#include "qk/err.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"
#include "trap_state.h"

// An answer whose label is the error e, negated. Only a named error
// builds one.
[[nodiscard]] constexpr qk_msgtag_t error_tag(Qk::Err e) { return qk_msgtag_t(-int(e), 0, 0, 0); }

// An IPC error: its code in the UTCB's error word, the error flag in the tag.
[[nodiscard]] inline qk_msgtag_t ipc_error(Qk::Utcb *utcb, Mword e)
{
  utcb->error = e;
  return qk_msgtag_t(qk_msgtag_t::QK_TAG_ERROR);
}

class Kobject_helper_base
{
public:
  // Bits of the destination word.
  enum : Mword
  {
    Op_send = 1,
    Op_recv = 2,
    Op_open_wait = 4,
  };

  // Runs the convention for an invocation with destination word dst: op is
  // called as op(tag, in, out) and answers the result tag.
  template<typename OP>
  static void invoke_handler(Mword dst, Trap_state *f, Qk::Utcb *utcb, OP &&op)
  {
    bool const recv = dst & Op_recv;
    if (dst & Op_send)
      {
        // A send-only caller's reply words are dropped.
        qk_msgtag_t const r = op(qk_msgtag_t(f->r[0]), utcb, recv ? utcb : &scratch_utcb);
        if (!recv)
          {
            if (r.has_error())
              f->r[0] = r.raw;
            return;
          }
        if (!(r.raw & qk_msgtag_t::QK_TAG_SCHEDULE))
          {
            f->r[0] = r.raw;
            return;
          }
      }
    else if (!recv)
      return;

    Kobject_hooks::receive(f, utcb, dst & Op_open_wait);
  }

  // Where reply words of send-only calls go; they are never read.
  static Qk::Utcb scratch_utcb;
};

// A kernel object of class T whose invoke is T::handle_op under the
// convention above; Base is Kobject or a class derived from it.
template<typename T, typename Base = Kobject>
class Kobject_h : public Base, public Kobject_helper_base
{
public:
  using Base::Base;

  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override
  {
    invoke_handler(dst, f, utcb, [&](qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out) {
      return static_cast<T *>(this)->handle_op(rights, tag, in, out);
    });
  }
};
