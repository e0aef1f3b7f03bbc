/*
 * Turns a create request into a kernel object charged to this factory and a capability in the
 * caller's receive slot. The request goes from invoke() to handle_op(), which checks it, has
 * rcv_window() find the slot, calls the creator registered for the kind and leaves delivery to
 * map_obj(). The slot is checked before anything is built, so a caller with no usable buffer costs
 * no memory. Creators enter the shared table from start-up constructors, before the first request
 * can look them up.
 */
#include "factory.h"

#include "cap_map.h"
#include "kmem_slab.h"
#include "kobject_helper.h"
#include "panic.h"
#include "proc.h"
#include "task.h"

Kobject_typeinfo const Factory::typeinfo = Kobject_typeinfo::of<Factory, Kobject>();
// Zeroed static storage, so the constructors that register kinds may run in any order; a null
// entry is a free or unknown kind.
Factory::Create_fn Factory::factory_table[Factory::Table_size];
Factory *Factory::_root;

namespace {

// The receive phase overflowed: the created capability has nowhere to go.
constexpr unsigned Bdr_obj_shift = 10;
constexpr Mword Bdr_obj_mask = 0x1f;

// The kinds that exist with the factory itself.
[[gnu::constructor]] void register_factory_kinds()
{
  Factory::register_factory(Qk::Proto_factory, Factory::create);
  Factory::register_factory(Qk::Proto_task, Task::create);
}

} // namespace

Kmem_slab *Factory::slab()
{
  return Kmem_slab::fixed_size_for<Factory>();
}

void Factory::register_factory(long label, Create_fn f)
{
  if (label > 0 || -label >= long(Table_size))
    panic("error: registering factory for invalid protocol/label: %ld\n", label);
  if (Create_fn e = factory_table[-label])
    panic("error: factory for protocol/label %ld already registered: %p\n", label,
          reinterpret_cast<void *>(e));
  factory_table[-label] = f;
}

Factory::Create_fn Factory::create_fn(int label)
{
  if (label > 0 || -label >= int(Table_size))
    return nullptr;
  return factory_table[-label];
}

Kobject *Factory::create(Ram_quota *q, Mem_space *, qk_msgtag_t tag, Qk::Utcb const *utcb,
                         Qk::Err *err)
{
  if (tag.words() < Qk::Factory_msg<Qk::Utcb const>::Arg_words)
    {
      *err = Qk::QK_EINVAL;
      return nullptr;
    }
  *err = Qk::QK_ENOMEM;
  Mword const limit = Qk::Factory_msg(utcb).arg();
  // The subtraction wraps a limit of 0 to the largest Mword, so one comparison refuses both ends:
  // 1 to 0x7ffffffe pass, 0 and 0x7fffffff do not. The answer is then the QK_ENOMEM set above.
  if (limit - 1 > 0x7ffffffd)
    return nullptr;
  // Two charges: the limit and the object size together can pass the
  // largest single charge.
  if (!q->alloc(Smword(limit)))
    return nullptr;
  if (!q->alloc(sizeof(Factory)))
    {
      q->free(Smword(limit));
      return nullptr;
    }
  // From here a failure has to return both charges, or the parent quota would shrink for good.
  void *m = slab()->alloc();
  if (!m)
    {
      q->free(sizeof(Factory));
      q->free(Smword(limit));
      return nullptr;
    }
  return new (m) Factory(q, limit);
}

void Factory::operator delete(Factory *f, std::destroying_delete_t)
{
  // The destroying form leaves the destructor call to this function, so parent and limit can be
  // read first. The two frees at the end mirror the two charges in create().
  Ram_quota *const parent = f->parent();
  // The root factory is static and has nothing to give back.
  if (!parent)
    return;
  Mword const limit = f->limit();
  f->~Factory();
  slab()->free(f);
  parent->free(sizeof(Factory));
  parent->free(Smword(limit));
}

bool Factory::put()
{
  return Ram_quota::put();
}

void Factory::destroy(Reap_list &reap)
{
  Kobject::destroy(reap);
  mark_dying();
}

bool Factory::rcv_window(Qk::Utcb const *utcb, Qk_fpage *window)
{
  // Bits 10 to 14 of bdr give the index of the first object buffer: a bdr of 0x400 selects br[1].
  Mword const i = (utcb->bdr >> Bdr_obj_shift) & Bdr_obj_mask;
  if (i >= Qk::Utcb_brs)
    return false;
  Mword const b = utcb->br[i];
  if (!b || !(b & QK_ITEM_TYPE_MAP))
    return false;
  Qk_fpage w;
  // A single-slot buffer holds the slot in the word itself: the bits from 12 up stay, bits 4 to 7
  // move down to 0 to 3, and 0x30 is added, so low bits of 0xf0 become 0x3f. Otherwise the next
  // buffer register holds the flexpage, and it must still lie inside the array.
  if (b & QK_RCV_SINGLE_SLOT)
    w = Qk_fpage((b & ~Mword(0xfff)) | ((b >> 4) & 0xf) | 0x30);
  else if (i + 1 < Qk::Utcb_brs)
    w = Qk_fpage(utcb->br[i + 1]);
  else
    return false;
  if (w.type() != Qk_fpage::Obj)
    return false;
  *window = w;
  return true;
}

void Factory::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  Kobject_helper_base::invoke_handler(dst, f, utcb, [&](qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *) {
    // Without a receive phase the new capability could not be delivered:
    // nothing is created and nothing answered.
    if (!(dst & Kobject_helper_base::Op_recv))
      return qk_msgtag_t();
    return handle_op(rights, tag, in);
  });
}

qk_msgtag_t Factory::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb)
{
  if (tag.label() != Qk::Proto_factory)
    return error_tag(Qk::QK_EBADPROTO);
  if (!(rights & Qk::Cap_right_ctl))
    return error_tag(Qk::QK_EPERM);
  if (!tag.words())
    return error_tag(Qk::QK_EMSGTOOSHORT);

  Qk_fpage window;
  Task *const caller = current_task();
  if (!caller || !rcv_window(utcb, &window))
    return ipc_error(utcb, Qk::Ipc_recv_overflow);

  // Creation runs with interrupts on. QK_ENODEV is the answer when no creator is registered for
  // the kind; a creator that fails puts its own error in its place.
  Proc::sti();
  Qk::Err err = Qk::QK_ENODEV;
  Kobject *o = nullptr;
  Qk::Factory_msg const m(utcb);
  if (Create_fn fn = create_fn(Smword(m.kind())))
    o = fn(this, caller->mem_space(), tag, utcb, &err);

  qk_msgtag_t r;
  if (!o)
    r = error_tag(err);
  else
    {
      // Overwrites a request word in the same registers, so it has to follow the creator, which
      // reads its arguments from there.
      m.mr(0) = Created_item;
      r = map_obj(o, window.base(), caller, utcb);
    }
  Proc::cli();
  return r;
}

qk_msgtag_t Factory::map_obj(Kobject *o, Mword slot, Task *t, Qk::Utcb *utcb)
{
  // The extra reference keeps t valid while this code waits for the lock and until the unlock;
  // whoever drops the last one deletes the task.
  t->inc_ref();
  Reap_list reap;
  qk_msgtag_t r;
  Switch_lock::Status const l = Task::lock_existence(t);
  if (l == Switch_lock::Invalid)
    {
      // No capability refers to o yet, so it is deleted directly.
      delete o;
      r = ipc_error(utcb, Qk::Ipc_recv_overflow);
    }
  else if (map_obj_initially(o, t->obj_space(), slot, reap))
    r = Created;
  else
    {
      delete o;
      r = error_tag(Qk::QK_ENOMEM);
    }
  Task::unlock_existence(t, l);
  Proc::cli();
  // Objects collected during the mapping are processed only after the existence lock is released.
  reap.process();
  if (t->dec_ref())
    delete t;
  return r;
}

void Factory::init_root()
{
  alignas(Factory) static unsigned char storage[sizeof(Factory)];
  assert(!_root);
  // The null parent is what operator delete recognises the root by. The limit of 0, which create()
  // refuses, means unlimited here.
  _root = new (storage) Factory(nullptr, 0);
  Ram_quota::init_root(_root);
}

Kobject *Factory::root()
{
  assert(_root);
  return _root;
}
