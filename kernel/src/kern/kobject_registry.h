#pragma once
// The global list of all kernel objects. Every object enters it when it is
// built and gets a debug id there; the debugger finds objects through it
// and attaches extension records (such as object names) to them.

#include "hlist.h"
#include "kobject_typeinfo.h"
#include "spin_lock.h"
#include "types.h"

struct Kobject_registry_link
{
  constexpr Kobject_registry_link() : next(this), prev(this) {}

  Kobject_registry_link *next;
  Kobject_registry_link *prev;
};

class Kobject_registry : private Kobject_registry_link
{
public:
  // A record attached to an object. Its deleting destructor unlinks it and
  // returns it to its own allocator; the object deletes its records when it
  // goes away.
  class Extension : public Hlist_item<Extension>
  {
  public:
    Extension() = default;
    Extension(Extension const &) = delete;
    Extension &operator=(Extension const &) = delete;
    virtual ~Extension();
  };

  Kobject_registry() { enter(); }
  Kobject_registry(Kobject_registry const &) = delete;
  Kobject_registry &operator=(Kobject_registry const &) = delete;

  [[nodiscard]] virtual Kobject_dyn_type dyn_type() const = 0;
  virtual ~Kobject_registry();

  [[nodiscard]] Unsigned32 dbg_id() const { return _dbg_id; }
  void add_extension(Extension *e) { _extensions.push_front(e); }
  [[nodiscard]] Extension *extensions() const { return _extensions.front(); }

  // Empties the list: the first prioritised initialiser.
  static void init();

  // Lookups for the debugger, which stops the other CPUs first: they walk
  // the list without the lock. Null (or -1) when nothing matches.
  [[nodiscard]] static Kobject_registry *find_by_address(Address a);
  [[nodiscard]] static Mword address_to_id(Address a);
  [[nodiscard]] static bool is_object(Address a) { return find_by_address(a); }
  [[nodiscard]] static Kobject_registry *find_by_id(Unsigned32 id);

  // The registered entries in registration order, for walks.
  [[nodiscard]] static Kobject_registry *first();
  [[nodiscard]] Kobject_registry *next_entry() const;

private:
  // Gives the id and appends the entry at the tail.
  void enter();

  struct List
  {
    Kobject_registry_link head;
    Spin_lock<Unsigned8> lock;
    Unsigned32 id_counter = 0;
  };
  static List kobject_registry_list;

  [[nodiscard]] static Kobject_registry *entry(Kobject_registry_link *l);

  Hlist<Extension> _extensions;
  Unsigned32 _dbg_id;
};
