#pragma once
// Name spaces: sorted tables of named capabilities and local objects. An
// entry may itself be a name space, which gives paths with '/'.

#include <stddef.h>
#include <stdint.h>

#include "avl_tree.h"
#include "malloc.h"
#include "server_object.h"

namespace Kado {

struct Dbg;
class Dataspace;

struct Name
{
  char const *str;
  size_t len;
};

class Entry : public cxx::Avl_node, public Q_object
{
public:
  static constexpr size_t Max_name = 252;

  enum Flags : uint32_t
  {
    F_rights = 0xf,     // as given at registration
    F_value = 0x100,
    F_local = 0x200,    // the value is a local object, else a capability
    F_own_cap = 0x400,  // the capability is a copy the entry owns
    F_static = 0x800,   // made by the root task: never replaced or unlinked
  };

  // The name is copied (cut to Max_name) into memory of `alloc`.
  Entry(Malloc_container *alloc, Name n, uint32_t flags);
  ~Entry();

  [[nodiscard]] Name name() const { return { _name, _len }; }
  [[nodiscard]] uint32_t flags() const { return _flags; }
  [[nodiscard]] bool is_static() const { return _flags & F_static; }
  [[nodiscard]] bool is_local() const { return _flags & F_local; }
  [[nodiscard]] bool has_value() const { return _flags & F_value; }
  [[nodiscard]] Server_object *obj() const { return _obj.get(); }
  [[nodiscard]] uint32_t cap() const { return _cap; }

  void set_cap(uint32_t sel, bool owned);
  void set_obj(Server_object *o);

  // The flexpage rights a client gets with the entry's value.
  [[nodiscard]] unsigned rights() const;
  // The selector that carries the value (a local object's gate).
  [[nodiscard]] uint32_t selector() const;
  // Whether the value is gone: a local object destroyed, a capability
  // whose slot holds no object any more.
  [[nodiscard]] bool value_dead() const;

private:
  char *_name;
  size_t _len;
  uint32_t _flags;
  uint32_t _cap = QK_CAP_INVALID;
  cxx::Weak_ref<Server_object> _obj;
};

struct Name_traits
{
  // Bytewise over the shorter length; a prefix sorts first.
  static int compare(Name const &k, Entry const &e);
  static Name key(Entry const &e) { return e.name(); }
};

class Name_space : public Server_object, public Q_object
{
public:
  // The longest remainder a query reply carries beside its item.
  static constexpr size_t Max_remainder = (Qk::Utcb_mrs - 2) * 4 - 8;

  enum Op : uint32_t { Op_query = 0, Op_register = 1, Op_unlink = 3 };
  enum : uint32_t { Register_replace = 0x200 };

  explicit Name_space(Malloc_container *alloc) : _alloc(alloc) {}
  ~Name_space() override;

  [[nodiscard]] Qk::Type_info const &interface() const override { return Vexa::namespace_type; }
  [[nodiscard]] Qk::Buffer_demand buffer_demand() const override { return { 1 }; }

  // Entries of the root task's own: -17 when the name is taken.
  [[nodiscard]] int register_obj(Name n, uint32_t flags, Server_object *o);
  [[nodiscard]] int register_cap(Name n, uint32_t flags, uint32_t sel);

  [[nodiscard]] Entry *find(Name n) const { return _entries.find(n); }

  // The entry that the path names, through nested name spaces; null when
  // a component is missing or not a name space.
  [[nodiscard]] Entry *resolve(Name path) const;

  // One line per entry, nested name spaces one level deeper.
  void dump(Dbg const &ch, unsigned indent = 0) const;

protected:
  [[nodiscard]] long op_dispatch(Request &r) override;

private:
  [[nodiscard]] long query(Request &r);
  [[nodiscard]] long register_entry(Request &r);
  [[nodiscard]] long unlink(Request &r);
  // Inserts e in place of an entry of its name that may be replaced;
  // -17 (and e deleted) when the name is taken.
  [[nodiscard]] int insert(Entry *e, bool replace);
  void remove(Entry *e);

  Malloc_container *_alloc;
  cxx::Avl_tree<Entry, Name, Name_traits> _entries;
};

// The dataspace that a path in the root name space names, or null.
[[nodiscard]] Dataspace *open_file(Name_space const &root, Name path);

} // namespace Kado
