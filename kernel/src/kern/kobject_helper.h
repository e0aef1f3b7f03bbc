#pragma once
// The invocation convention of objects whose operations are carried out by
// an operation handler, called handle_op in every object:
//   qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *out)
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

// A result that sends a caller with a receive phase on to an ordinary
// receive instead of an answer.
inline constexpr qk_msgtag_t Then_receive(0, 0, 0, qk_msgtag_t::QK_TAG_SCHEDULE);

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

  // How the result of the send phase reaches the caller.
  enum class Reply
  {
    // A send-only caller sees only a result with the error flag (its
    // reply words are dropped); a caller that receives sees the result,
    // or goes on to an ordinary receive when it carries QK_TAG_SCHEDULE.
    Standard,
    // Every caller that sends sees the result, and the reply words go to
    // its UTCB (tasks).
    Always,
  };

  // Runs the convention for an invocation with destination word dst: op is
  // called as op(tag, in, out) and answers the result tag. Without the
  // send flag, a receive flag is an ordinary receive.
  template<typename OP>
  static void invoke_handler(Mword dst, Trap_state *f, Qk::Utcb *utcb, OP &&op,
                             Reply rule = Reply::Standard)
  {
    bool const recv = dst & Op_recv;
    if (dst & Op_send)
      {
        bool const to_caller = recv || rule == Reply::Always;
        qk_msgtag_t const r = op(qk_msgtag_t(f->r[0]), utcb, to_caller ? utcb : &scratch_utcb);
        if (!to_caller)
          {
            if (r.has_error())
              f->r[0] = r.raw;
            return;
          }
        if (!recv || !(r.raw & qk_msgtag_t::QK_TAG_SCHEDULE))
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
