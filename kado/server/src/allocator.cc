/*
 * Creates kernel-visible objects on request and answers with a capability for each. op_dispatch()
 * passes special requests to create(), which picks the kind by protocol number and builds it in
 * this allocator's container. serve_new() then links the object behind this allocator, registers
 * it and fills in the reply. The list order matters later, as the destructor walks it from this
 * allocator onwards to find what it has to delete.
 */
#include "allocator.h"

#include <assert.h>

#include "dataspace_cont.h"
#include "dataspace_noncont.h"
#include "debug.h"
#include "exceptions.h"
#include "factory_args.h"
#include "kernel_calls.h"
#include "qk/fpage.h"
#include "name_space.h"
#include "object_pool.h"
#include "region_map.h"
#include "root_objects.h"
#include "user_space.h"

namespace Kado {

namespace {

Dbg const mem_dbg{ Dbg::Info, "KADO", "mem_alloc" };
Dbg const mem_warn{ Dbg::Warn | Dbg::Server, "KADO" };

constexpr size_t MB = 1 << 20;

}

Allocator &Allocator::root()
{
  static Allocator *root = [] {
    // This limit is the value that debug() reports as no limit.
    Allocator *a = new (&Kado_alloc::get()) Allocator(0xffffffff, 300000);
    a->link_behind(Object_pool::get().list_head());
    return a;
  }();
  return *root;
}

Allocator::~Allocator()
{
  assert(in_list());
  // `link` stays put after a deletion, because the unlinked object's successor has moved into it.
  // It also lies in front of the deleted object, so it stays valid when a child allocator takes
  // its own objects further down the list along. Objects from other containers are stepped over.
  for (Server_object **link = &next_link(); *link;)
    {
      Server_object *o = *link;
      if (Malloc_container::from_ptr(o) == &_qalloc)
        delete o;  // unlinks it
      else
        link = &o->next_link();
    }
  if (_qalloc.quota().used())
    mem_warn.printf("WARNING: destroyed allocator still holds resources.\n");
  _qalloc.reparent(Malloc_container::from_ptr(this));
}

long Allocator::op_dispatch(Request &r)
{
  if (r.protocol() == Proto_debug)
    return debug();
  if (!r.special())
    return -Qk::QK_EPERM;
  return create(r);
}

long Allocator::create(Request &r)
{
  // The cast makes the low 32 bits signed, so 0xfffffff1 selects the case -15.
  long const proto = static_cast<int32_t>(r.word());
  Factory_args args(r);
  switch (proto)
    {
    case 0x4000:
      {
        long long const size = args.required_integer();
        unsigned long const flags = args.integer(0);
        unsigned const align = args.integer(0);
        return serve_new(create_dataspace(size, flags, align), r);
      }
    case 0x4001:
      return serve_new(new (&_qalloc) Name_space(&_qalloc), r);
    case 0x4005:
      return serve_new(new (&_qalloc) Region_map(&_qalloc, user_space, kip->mem_descs(),
                                                 kip->num_mem_descs()), r);
    case -15:
      {
        long long const limit = args.required_integer();
        if (limit <= 0 || limit > 0xffffffffll)
          return -Qk::QK_EINVAL;
        // The child's whole limit is charged before the child exists; if making it throws, the
        // charge is given back, or this quota would stay short by that amount.
        if (!_qalloc.quota().alloc(limit))
          return -Qk::QK_ENOMEM;
        Allocator *a;
        try
          {
            a = new (&_qalloc) Allocator(limit);
          }
        catch (...)
          {
            _qalloc.quota().free(limit);
            throw;
          }
        return serve_new(a, r);
      }
    default:
      return -Qk::QK_ENODEV;
    }
}

Server_object *Allocator::create_dataspace(long long size, unsigned long flags, unsigned align)
{
  if (size == 0)
    throw_runtime_error(-Qk::QK_ERANGE, "stack too small");
  // Sizes up to 0xffffffff pass here, but contiguous dataspaces stop at 0x7fffffff, and negative
  // sizes are refused further down for the other kind.
  if (align > 31 || size > 0xffffffffll || size < -0x80000000ll)
    throw_runtime_error(-Qk::QK_ERANGE, "invalid size");
  if (flags & 3)
    {
      if (size > 0x7fffffffll)
        throw_runtime_error(-Qk::QK_ERANGE, "invalid size");
      // Alignments are powers of two given by their exponent, and the larger one wins: flags 5
      // with align 12 gives 21, while align 24 stays 24.
      unsigned const min_shift = flags & 4 ? 21 : 12;
      return new (&_qalloc) Dataspace_anon(size, 7,
                                           align > min_shift ? align : min_shift, _qalloc.quota());
    }
  if (size < 0)
    throw_runtime_error(-Qk::QK_ERANGE, "invalid size");
  return Dataspace_noncont::create(&_qalloc, size, 7);
}

long Allocator::serve_new(Server_object *o, Request &r)
{
  uint32_t sel;
  try
    {
      // Linking comes before registration, which may throw: the delete below may then run the
      // destructor of a child allocator, and that asserts that it is in the list.
      o->link_behind(this);
      sel = Object_pool::get().register_obj(o);
    }
  catch (...)
    {
      delete o;
      throw;
    }
  // The own capability must not keep the object alive: the client's, a
  // counted and forwarding-only one (no attribute bits), is the last.
  (void)Kcall::gate_dec_refcnt(sel);
  r.reply_item(QK_ITEM_TYPE_MAP, Qk_fpage::obj(sel >> 12, 0, 0xf).raw);
  return 0;
}

long Allocator::debug()
{
  Quota const &q = _qalloc.quota();
  // The C library's formats know no size_t length modifier.
  unsigned long const limit = q.limit(), used = q.used();
  if (limit == 0xffffffff)
    mem_dbg.printf("quota: no limit, used: %lu bytes (%lu MB)\n", used, used / MB);
  else
    {
      unsigned long const avail = limit - used;
      mem_dbg.printf("quota: limit: %lu bytes (%lu MB), used: %lu bytes (%lu MB), avail: %lu bytes (%lu MB)\n",
                     limit, limit / MB, used, used / MB, avail, avail / MB);
    }
  size_t const global = Page_alloc::get().avail();
  mem_dbg.printf("global: avail: %lu bytes (%lu MB)\n", static_cast<unsigned long>(global),
                 static_cast<unsigned long>(global / MB));
  mem_dbg.printf("global physical free list:\n");
  // dump() takes no debug level, so this test ties it to the same switch as the messages.
  if (mem_dbg.enabled())
    Page_alloc::get().dump();
  return 0;
}

}
