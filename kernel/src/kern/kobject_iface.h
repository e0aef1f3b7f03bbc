#pragma once
// What the capability space needs of a kernel object: the root its
// capabilities hang on, the downgraded forms of the object, and the staged
// deletion through a reap list once the last capability is gone.

#include "panic.h"
#include "types.h"

class Cap_slot;
class Kobject_iface;

// Set while kernel threads run; before that (start-up) and after shutdown
// only one thread runs and mapping locks are skipped.
extern bool kernel_threads_running;

// Objects whose last capability went away, to be destroyed, then freed
// after a grace period by the operation that owns the list.
class Reap_list
{
public:
  Reap_list() = default;
  Reap_list(Reap_list const &) = delete;
  Reap_list &operator=(Reap_list const &) = delete;

  inline void append(Kobject_iface *o);
  [[nodiscard]] Kobject_iface *front() const { return _head; }
  [[nodiscard]] bool empty() const { return !_head; }

private:
  Kobject_iface *_head = nullptr;
  Kobject_iface **_last = &_head;
};

// The capability-mapping root of an object: the slots that name it, how
// many of them are counted references, and the mapping lock that guards
// both. Every interface of one object shares one root.
class Kobject_mappable
{
public:
  // The object's helping lock used as its mapping lock.
  class Lock
  {
  public:
    virtual void lock() = 0;
    virtual void clear() = 0;
    [[nodiscard]] virtual bool test() const = 0;

  protected:
    ~Lock() = default;
  };

  explicit Kobject_mappable(Lock &l) : _lock(l) {}
  Kobject_mappable(Kobject_mappable const &) = delete;
  Kobject_mappable &operator=(Kobject_mappable const &) = delete;

  void lock()
  {
    if (kernel_threads_running)
      _lock.lock();
  }

  void unlock()
  {
    if (kernel_threads_running)
      _lock.clear();
  }

  void assert_locked() const
  {
    if (kernel_threads_running)
      assert(_lock.test());
  }

  [[nodiscard]] Cap_slot *cap_list() const { return _head; }
  [[nodiscard]] Mword cap_count() const { return _cnt; }

private:
  friend class Obj_space;

  Lock &_lock;
  Cap_slot *_head = nullptr;
  Mword _cnt = 0;
};

class Kobject_iface
{
public:
  // The root that the object's capabilities are listed on.
  [[nodiscard]] virtual Kobject_mappable *mapping_root() = 0;
  // Its last capability is gone: mark the object dying and append it to reap.
  virtual void initiate_deletion(Reap_list &reap) = 0;
  // The interface a capability names when the attribute bits removed are
  // taken away by a map; by default the object itself.
  [[nodiscard]] virtual Kobject_iface *downgrade(Mword removed) { (void)removed; return this; }
  // Tear down links to the rest of the system (reap-list processing); may
  // append further objects.
  virtual void destroy(Reap_list &reap) = 0;
  // Drop the reap list's reference: true when this was the last one and the
  // object may be freed through its deleting destructor.
  [[nodiscard]] virtual bool put() = 0;
  // Objects are freed only through their own deleting destructors.
  virtual ~Kobject_iface() = default;

  [[nodiscard]] Kobject_iface *reap_next() const { return _reap_next; }

private:
  friend class Reap_list;
  Kobject_iface *_reap_next = nullptr;
};

inline void Reap_list::append(Kobject_iface *o)
{
  o->_reap_next = nullptr;
  *_last = o;
  _last = &o->_reap_next;
}
