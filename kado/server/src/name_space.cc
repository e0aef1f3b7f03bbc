// Name spaces: query with paths, register and unlink, and the rights an
// entry hands out.

#include "name_space.h"

#include <string.h>

#include "cap_alloc.h"
#include "dataspace.h"
#include "debug.h"
#include "exceptions.h"
#include "kernel_calls.h"
#include "object_pool.h"
#include "qk/err.h"
#include "type_info.h"

using namespace Qk;

namespace Kado {

namespace {

Dbg const ns_dbg{ Dbg::Name_space, "KADO", "ns" };
Dbg const fs_dbg{ Dbg::Bootfs, "KADO", "fs" };

// The first component of a path: up to the first '/'.
[[nodiscard]] Name first_component(Name p)
{
  char const *slash = static_cast<char const *>(memchr(p.str, '/', p.len));
  return { p.str, slash ? size_t(slash - p.str) : p.len };
}

// The name bytes of a request: `len` of them from MR[first] on, where
// `words` hold them; -1001 beyond the message.
[[nodiscard]] Name request_name(Request &r, unsigned first)
{
  uint32_t const len = r.word();
  // The limit counts bytes from MR[first] on: a message of four words with first = 2 has room for
  // 4 * 4 - 2 * 4 = 8.
  if (len == 0xffffffff || len > size_t(r.tag().words()) * 4 - first * 4)
    throw_runtime_error(-QK_EMSGTOOSHORT);
  // The name points into the message registers, so it holds only until a reply word is written
  // there.
  return { reinterpret_cast<char const *>(&r.utcb()->mr[first]), len };
}

} // namespace

Entry::Entry(Malloc_container *alloc, Name n, uint32_t flags)
: _len(n.len > Max_name ? Max_name : n.len), _flags(flags)
{
  _name = static_cast<char *>(alloc->alloc_or_throw(_len + 1));
  memcpy(_name, n.str, _len);
  _name[_len] = 0;
}

Entry::~Entry()
{
  // Only an owned copy gives back its slot; a selector from register_cap() is merely borrowed, and
  // a local object is not the entry's to release.
  if ((_flags & (F_value | F_local | F_own_cap)) == (F_value | F_own_cap))
    {
      Cap_alloc::get().free(_cap);
      (void)Kcall::unmap_cap(_cap);
    }
  Malloc_container::from_ptr(_name)->free(_name);
}

void Entry::set_cap(uint32_t sel, bool owned)
{
  _cap = sel;
  _flags = (_flags & ~uint32_t(F_local)) | F_value | (owned ? F_own_cap : 0);
}

void Entry::set_obj(Server_object *o)
{
  // The entry holds the object weakly: obj() turns null once the object is destroyed, so callers
  // check it even when is_local() holds.
  _obj.reset(o);
  _flags |= F_value | F_local;
}

// Bit 2 is set regardless and bit 1 is copied, but bit 0 needs both 1 and 4 in the flags: flags 1
// give 4, flags 5 give 5 and flags 7 give 7.
unsigned Entry::rights() const
{ return 4 | (_flags & 2) | ((_flags & 5) == 5 ? 1 : 0); }

uint32_t Entry::selector() const
{
  if (!is_local())
    return _cap;
  Server_object *o = obj();
  // The constant stands in for an object that is gone or has no gate.
  return o && o->obj_cap() != QK_CAP_INVALID ? o->obj_cap() : 0xfffff000;
}

bool Entry::value_dead() const
{
  if (is_local())
    {
      Server_object *o = obj();
      // An object without a gate counts as alive while it exists. The mask drops the low bits,
      // since the stored gate selector carries 0x10 there.
      return !o || (o->obj_cap() != QK_CAP_INVALID && Kcall::cap_valid(o->obj_cap() & ~0xfffu) == 0);
    }
  return Kcall::cap_valid(_cap & ~0xfffu) == 0;
}

int Name_traits::compare(Name const &k, Entry const &e)
{
  Name const n = e.name();
  // "ab" against "abc" compares two equal bytes, then the lengths decide: -1. The empty name
  // therefore sorts before all others, which the destructor relies on.
  size_t const l = k.len < n.len ? k.len : n.len;
  if (int c = memcmp(k.str, n.str, l))
    return c;
  return k.len < n.len ? -1 : (k.len > n.len ? 1 : 0);
}

Name_space::~Name_space()
{
  while (Entry *e = _entries.lower_bound({ "", 0 }))
    remove(e);
}

void Name_space::remove(Entry *e)
{
  (void)_entries.remove(e->name());
  // The entry is its own tree node and holds the key, so it must leave the tree before it is
  // deleted.
  delete e;
}

int Name_space::insert(Entry *e, bool replace)
{
  if (Entry *old = _entries.find(e->name()))
    {
      // An entry without a value, or whose local object is gone, gives way even if static.
      // Otherwise a static entry stays, and another yields only to an explicit replace or when its
      // value is dead.
      bool const may = !old->has_value()
                       || (old->is_local() && !old->obj())
                       || (!old->is_static() && (replace || old->value_dead()));
      if (!may)
        {
          delete e;
          return -QK_EEXIST;
        }
      // The old entry is destroyed here, so no pointer to it may be used after an insert.
      remove(old);
    }
  (void)_entries.insert(e);
  return 0;
}

int Name_space::register_obj(Name n, uint32_t flags, Server_object *o)
{
  // The flags pass unmasked, so the root task can set F_static here, which register_entry() keeps
  // from clients.
  auto *e = new (_alloc) Entry(_alloc, n, flags);
  e->set_obj(o);
  return insert(e, false);
}

int Name_space::register_cap(Name n, uint32_t flags, uint32_t sel)
{
  auto *e = new (_alloc) Entry(_alloc, n, flags);
  e->set_cap(sel, false);
  return insert(e, false);
}

Entry *Name_space::resolve(Name path) const
{
  ns_dbg.printf("resolve '%.*s': ", int(path.len), path.str);
  Name_space const *ns = this;
  for (;;)
    {
      Name const c = first_component(path);
      ns_dbg.print_raw(" '%.*s'", int(c.len), c.str);
      Entry *e = ns->find(c);
      // Equal lengths mean that no '/' is left, so this is the last component.
      if (e && c.len == path.len)
        {
          Server_object *o = e->is_local() ? e->obj() : nullptr;
          ns_dbg.print_raw(": found object: %p (%s)\n", static_cast<void *>(o),
                           o ? type_name(typeid(*o)) : "capability");
          return e;
        }
      // Null for a missing entry, a capability, a destroyed object or one that is not a name
      // space; each ends the walk.
      auto const *next = e && e->is_local() ? dynamic_cast<Name_space const *>(e->obj()) : nullptr;
      if (!next)
        {
          ns_dbg.print_raw(": resolution failed: '%.*s' remaining\n", int(path.len), path.str);
          return nullptr;
        }
      ns = next;
      // Skips the component and its slash: "a/bc" has length 4, so "bc" remains with 4 - 1 - 1 =
      // 2.
      path = { path.str + c.len + 1, path.len - c.len - 1 };
    }
}

long Name_space::query(Request &r)
{
  Name const path = request_name(r, 2);
  // Only the first component is looked up here; the rest goes back to the client together with the
  // capability for it.
  Name const c = first_component(path);
  Entry *e = find(c);
  if (!e)
    return -QK_ENOENT;
  if (!e->has_value() || (e->is_local() && !e->obj()))
    return -QK_EAGAIN;
  if (!e->is_local() && Kcall::cap_valid(e->cap() & ~0xfffu) == 0)
    {
      // A dead capability is dropped on the way, but a static entry keeps its place and is merely
      // reported as missing.
      if (!e->is_static())
        remove(e);
      return -QK_ENOENT;
    }

  size_t const rest = c.len < path.len ? path.len - c.len - 1 : 0;
  // This bound also protects the copy into rem below.
  if (rest > Max_remainder)
    return -QK_EMSGTOOLONG;
  // The reply overwrites the request: keep the remainder first.
  char rem[Max_remainder];
  if (rest)
    memcpy(rem, path.str + c.len + 1, rest);
  unsigned const rights = e->rights();
  uint32_t const sel = e->selector();
  long const label = rest ? 0x20 : 0;
  ns_dbg.printf(" result = %lx flgs=%x strg=%d\n", static_cast<unsigned long>(label), rights,
                (e->flags() & 2) ? 1 : 0);

  r.reply_word(0);
  r.reply_word(uint32_t(rest));
  for (size_t i = 0; i < rest; i += 4)
    {
      // Starting from zero pads the last word: a remainder of 6 bytes takes two words, the second
      // ending in two zero bytes.
      uint32_t w = 0;
      memcpy(&w, rem + i, rest - i < 4 ? rest - i : 4);
      r.reply_word(w);
    }
  r.reply_item(QK_ITEM_TYPE_MAP, (sel & ~0xfffu) | 0x30 | rights);
  return label;
}

long Name_space::register_entry(Request &r)
{
  uint32_t const flags = r.word();
  Name const n = request_name(r, 3);
  if (!r.writable())
    return -QK_EPERM;
  // Lookups split at '/', so a name containing one could not be found again.
  if (n.len == 0 || memchr(n.str, '/', n.len))
    return -QK_EINVAL;

  // The mask matters: Register_replace has the same value as F_local, and F_static or F_own_cap
  // must not come from a message. Flags 0x203 leave 3.
  uint32_t e_flags = flags & Entry::F_rights;
  Server_object *obj = nullptr;
  bool cap = false;
  if (r.items())
    {
      uint32_t const w0 = r.item_word(0, 0);
      uint32_t const w1 = r.item_word(0, 1);
      if ((w0 & 0x3e) == 0x3c)
        {
          if (w1 < 4)
            return -QK_EINVAL;
          obj = reinterpret_cast<Server_object *>(uintptr_t(w1 & ~3u));
          // Takes away the rights that the item lacks: flags 3 with w1 ending in binary 01 become
          // 1.
          e_flags &= ~(~w1 & 3);
        }
      else if ((w0 & 0x3e) == 0x38)
        cap = true;
      else if (w0 & QK_ITEM_TYPE_MAP)
        return -QK_EINVAL;
    }

  auto *e = new (_alloc) Entry(_alloc, n, e_flags);
  if (obj)
    e->set_obj(obj);
  else if (cap)
    {
      uint32_t const slot = Cap_alloc::get().alloc();
      // The capability arrived in the pool's one fixed receive slot, so the entry needs a copy in
      // a slot of its own.
      if (slot == QK_CAP_INVALID || Kcall::copy_cap(Object_pool::receive_cap(0), slot) < 0)
        {
          if (slot != QK_CAP_INVALID)
            Cap_alloc::get().free(slot);
          // The entry has no value yet, so its destructor touches no slot.
          delete e;
          return -QK_ENOMEM;
        }
      e->set_cap(slot, true);
    }
  // When the name is taken, insert() deletes the entry and with it the owned copy.
  return insert(e, flags & Register_replace);
}

long Name_space::unlink(Request &r)
{
  Name const n = request_name(r, 2);
  if (!r.writable())
    return -QK_EPERM;
  Entry *e = find(first_component(n));
  if (!e)
    return -QK_ENOENT;
  if (e->is_static())
    return -QK_EACCESS;
  remove(e);
  return 0;
}

long Name_space::op_dispatch(Request &r)
{
  switch (r.word())
    {
    case Op_query:
      return query(r);
    case Op_register:
      return register_entry(r);
    case Op_unlink:
      return unlink(r);
    default:
      return -QK_ENOSYS;
    }
}

void Name_space::dump(Dbg const &ch, unsigned indent) const
{
  _entries.for_each([&](Entry const *e, unsigned) {
    Name const n = e->name();
    ch.print_raw("%*s  %.*s -> [C:%lx]", int(2 * indent), "", int(n.len), n.str,
                 static_cast<unsigned long>(e->selector()));
    if (e->is_local())
      ch.print_raw(" o=%p", static_cast<void *>(e->obj()));
    ch.print_raw(" f=%lx\n", static_cast<unsigned long>(e->flags()));
    if (auto const *sub = e->is_local() ? dynamic_cast<Name_space const *>(e->obj()) : nullptr)
      sub->dump(ch, indent + 1);
  });
}

Dataspace *open_file(Name_space const &root, Name path)
{
  fs_dbg.printf("open file '%.*s' from root name space\n", int(path.len), path.str);
  Entry *e = root.resolve(path);
  // A path that ends at a capability or at another kind of object also gives null.
  return e && e->is_local() ? dynamic_cast<Dataspace *>(e->obj()) : nullptr;
}

} // namespace Kado
