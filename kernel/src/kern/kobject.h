#pragma once
// The base of every kernel object: the interface that capabilities point
// to, the registry entry with its debug id, the capability-mapping root,
// the existence lock, and the staged deletion. An object whose last
// capability goes is marked dying and put on a reap list; the operation
// that owns the list destroys it, waits for an RCU grace period so that no
// CPU still uses a pointer to it, and frees it when no reference is left.

#include "kobject_iface.h"
#include "kobject_registry.h"
#include "qk/err.h"
#include "switch_lock.h"
#include "types.h"

class Kobject;

// Objects to destroy and free once the operation that collected them has
// released its own locks.
class Reap_list
{
public:
  Reap_list() = default;
  Reap_list(Reap_list const &) = delete;
  Reap_list &operator=(Reap_list const &) = delete;

  inline void append(Kobject *o);
  [[nodiscard]] Kobject *front() const { return _head; }
  [[nodiscard]] bool empty() const { return !_head; }

  // Destroys every object on the list (also those appended meanwhile),
  // waits for a grace period, frees those whose last reference is gone and
  // empties the list. Called with interrupts disabled; returns so.
  void process();

private:
  Kobject *_head = nullptr;
  Kobject **_last = &_head;
};

class Kobject : public Kobject_interface, public Kobject_registry
{
public:
  static Kobject_typeinfo const typeinfo;

  // The object's own helping lock guards its capability list.
  Kobject() : _mapping(_mapping_lock) {}
  // For an object that brings its own mapping lock.
  explicit Kobject(Kobject_mappable::Lock &mapping_lock) : _mapping(mapping_lock) {}
  ~Kobject() override = default;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void initiate_deletion(Reap_list &reap) override;
  [[nodiscard]] Kobject_mappable *mapping_root() override { return &_mapping; }
  [[nodiscard]] Kobject_registry *registry_entry() override { return this; }

  // Drop the reap list's reference: true when it was the last and the
  // object may be freed through its deleting destructor.
  [[nodiscard]] virtual bool put() { return true; }
  // Tear down the links to the rest of the system; may append further
  // objects to reap.
  virtual void destroy(Reap_list &reap);

  // Taken by every operation that must not race with the deletion; it
  // answers Invalid once the object is dying.
  Switch_lock existence_lock;

  [[nodiscard]] Kobject *reap_next() const { return _reap_next; }

  // The object behind a registry entry.
  [[nodiscard]] static Kobject *from_registry(Kobject_registry *e)
  { return static_cast<Kobject *>(e); }

private:
  friend class Reap_list;

  class Mapping_lock final : public Kobject_mappable::Lock
  {
  public:
    void lock() override
    {
      Switch_lock::Status r = _l.lock();
      // Never nested, never invalidated.
      assert(r == Switch_lock::Locked);
    }
    void clear() override { _l.clear(); }
    [[nodiscard]] bool test() const override { return _l.test(); }

  private:
    Switch_lock _l;
  };

  Mapping_lock _mapping_lock;
  Kobject_mappable _mapping;
  Kobject *_reap_next = nullptr;
};

inline void Reap_list::append(Kobject *o)
{
  o->_reap_next = nullptr;
  *_last = o;
  _last = &o->_reap_next;
}
