/*
 * Resolves a message's first typed item to a slot of the current task; an early return leaves the
 * reason in _status.
 */
#include "item_cap.h"

#include "qk/fpage.h"
#include "task.h"

Item_cap::Item_cap(qk_msgtag_t tag, Qk::Utcb const *utcb)
{
  unsigned const words = tag.words();
  // The item takes two registers after the untyped words, so both must fit.
  if (!tag.items() || words + 2 > Qk::Utcb_mrs)
    return;
  _void = !utcb->mr[words];
  Qk_fpage const fp(utcb->mr[words + 1]);
  if (fp.type() != Qk_fpage::Obj)
    {
      _status = Not_object;
      return;
    }
  Task *const caller = current_task();
  Cap_slot const *const s = caller ? caller->slot(fp.base()) : nullptr;
  _slot = s && !s->empty() ? s : nullptr;
  _status = _slot ? Ok : Empty;
}
