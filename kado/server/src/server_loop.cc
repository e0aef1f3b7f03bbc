/*
 * Runs the root task's receive loop: each round sends the last reply, if there is one, waits for
 * the next message and hands it to the object whose address is in the label. The dispatch result,
 * or a runtime error caught on the way, becomes the next reply tag. A tag labelled -QK_ENOREPLY
 * makes the next round wait without sending.
 */
#include "server_loop.h"

#include <typeinfo>

#include "debug.h"
#include "exceptions.h"
#include "object_pool.h"
#include "qk_caps.h"
#include "qk_ipc.h"

namespace Kado {

namespace {

// One capability buffer for slot 0x100; a capability to an object of this
// thread arrives as that gate's label.
constexpr uint32_t Rcv_buffer = Object_pool::Rcv_slot << 12 | 0xe;

[[nodiscard]] qk_msgtag_t handle(qk_msgtag_t tag, unsigned long label, Qk::Utcb *u)
{
  long proto = tag.label();
  server.printf("tag=%lx (proto=%lx) obj=%lx", static_cast<unsigned long>(tag.raw), proto, label);
  if (proto == Qk::Proto_exception)
    {
      server.print_raw("\n");
      exceptions.printf("unhandled exception...\n");
      return qk_msgtag_t(-Qk::QK_ENOREPLY, 0, 0, 0);
    }
  if (label < 4)
    {
      server.print_raw(": invalid object\n");
      return qk_msgtag_t(-Qk::QK_ENOENT, 0, 0, 0);
    }
  // The two low bits are rights, so label 0x8003 means the object at 0x8000; dispatch() still gets
  // the full label to read them.
  Qk::Epiface *o = reinterpret_cast<Qk::Epiface *>(label & ~3ul);
  server.print_raw(": object is a %s\n", Qk::type_name(typeid(*o)));
  try
    {
      qk_msgtag_t reply = o->dispatch(tag, label, u);
      server.printf("reply = %ld\n", long(reply.label()));
      return reply;
    }
  catch (Qk::Runtime_error const &e)
    {
      server.printf("reply(exception) = %d\n", int(e.err_no()));
      return qk_msgtag_t(e.err_no(), 0, 0, 0);
    }
}

}

void server_loop()
{
  Qk::Utcb *u = Qk::utcb();
  // Nobody has called yet, so the first round must only wait.
  qk_msgtag_t reply(-Qk::QK_ENOREPLY, 0, 0, 0);
  constexpr uint32_t Timeouts = Qk::timeouts(Qk::Timeout::Zero, Qk::Timeout::Never);
  for (;;)
    {
      u->bdr = 0;
      u->br[0] = Rcv_buffer;
      u->br[1] = 0;
      Qk::Invoke_result r = reply.label() == -Qk::QK_ENOREPLY
                            ? Qk::invoke(qk_msgtag_t(), Qk::Dest_wait, Timeouts)
                            : Qk::invoke(reply, Qk::Dest_reply_and_wait, Timeouts);
      if (r.tag.has_error())
        {
          // Without a request there is nobody to answer, and the old reply must not go out twice.
          reply = qk_msgtag_t(-Qk::QK_ENOREPLY, 0, 0, 0);
          continue;
        }
      reply = handle(r.tag, r.label, u);
    }
}

}
