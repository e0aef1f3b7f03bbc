/*
 * Gives served objects their kernel gates and deletes listed objects whose gate is gone. The
 * constructor binds a deletion interrupt to the pool itself, so its signal arrives in dispatch(),
 * which sweeps the list and suppresses the reply.
 */
#include "object_pool.h"

#include "cap_alloc.h"
#include "exceptions.h"
#include "kernel_calls.h"
#include "panic.h"

namespace Kado {

Object_pool &Object_pool::get()
{
  static Object_pool pool{ With_irq{} };
  return pool;
}

Object_pool::Object_pool(With_irq)
{
  uint32_t irq = Cap_alloc::get().alloc();
  if (irq == QK_CAP_INVALID)
    panic_exit("Kado::Object_pool: Failed to allocate capability\n");
  if (Kcall::create_irq(irq) < 0)
    panic_exit("Kado::Object_pool: Failed to create IRQ\n");
  if (Kcall::bind_irq(irq, reinterpret_cast<uintptr_t>(static_cast<Qk::Epiface *>(this))) < 0)
    panic_exit("Kado::Object_pool: Failed to bind IRQ\n");
  if (Kcall::register_del_irq(irq) < 0)
    panic_exit("Kado::Object_pool: Failed to register deletion IRQ\n");
  _irq = irq | 0x10;
}

uint32_t Object_pool::register_obj(Server_object *o)
{
  uint32_t sel = Cap_alloc::get().alloc();
  if (sel == QK_CAP_INVALID)
    throw_out_of_memory();
  // The cast to Epiface comes first because the label must be the address of that base, which can
  // differ from the object's own.
  long r = Kcall::create_gate(sel, reinterpret_cast<uintptr_t>(static_cast<Qk::Epiface *>(o)));
  if (r < 0)
    {
      Cap_alloc::get().free(sel);
      throw_runtime_error(r, "gate");
    }
  // Set only once the gate exists, so a failure leaves the object untouched and the slot free
  // again.
  o->_registry = this;
  o->_gate = sel | 0x10;
  return sel;
}

uint32_t Object_pool::receive_cap(unsigned index)
{ return index == 0 ? Rcv_slot << 12 : QK_CAP_INVALID; }

void Object_pool::delete_unreferenced()
{
  Server_object **link = &_head;
  while (Server_object *o = *link)
    {
      if (o->obj_cap() != QK_CAP_INVALID && Kcall::cap_valid(o->obj_cap() & ~1u) == 0)
        delete o;  // unlinks it: *link is the next one now
      else
        link = &o->_next;
    }
}

qk_msgtag_t Object_pool::dispatch(qk_msgtag_t, unsigned long, Qk::Utcb *)
{
  delete_unreferenced();
  return qk_msgtag_t(-Qk::QK_ENOREPLY, 0, 0, 0);
}

}
