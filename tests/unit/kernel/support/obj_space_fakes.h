#pragma once
// Host stand-ins for the capability space's surroundings: a task's page
// table and quota, and kernel objects that record how they are locked and
// handed to deletion.

#include <map>
#include <optional>
#include <vector>

#include "cap_page_table.h"
#include "kobject.h"
#include "obj_space.h"
#include "ram_quota.h"

class Fake_quota : public Ram_quota
{
public:
  explicit Fake_quota(Mword limit) : Ram_quota(nullptr, limit) {}
  ~Fake_quota() override = default;
};

// The capability area of a task's page table.
class Fake_cap_page_table : public Cap_page_table
{
public:
  explicit Fake_cap_page_table(Ram_quota *q) : _quota(q) {}

  Address cap_page_phys(Address virt) const override;
  Insert map_cap_page(Address phys, Address virt) override;
  void unmap_cap_page(Address virt) override { pages.erase(virt); }
  Ram_quota *cap_quota() const override { return _quota; }

  std::map<Address, Address> pages;  // virtual page -> physical page
  std::optional<Insert> force;       // answer of the next insertions

private:
  Ram_quota *_quota;
};

// A task as far as its capability space goes.
struct Fake_task
{
  explicit Fake_task(Mword limit = 0x10000) : quota(limit), pt(&quota), space(pt) {}

  Fake_quota quota;
  Fake_cap_page_table pt;
  Obj_space space;
};

// Records the order in which mapping locks are taken.
class Fake_lock : public Kobject_mappable::Lock
{
public:
  explicit Fake_lock(std::vector<Fake_lock const *> *log) : _log(log) {}
  void lock() override;
  void clear() override { _held = false; }
  bool test() const override { return _held; }

private:
  std::vector<Fake_lock const *> *_log;
  bool _held = false;
};

// The lock comes first: the object base takes it as its mapping lock.
struct Fake_object_lock
{
  explicit Fake_object_lock(std::vector<Fake_lock const *> *log) : lock(log) {}
  Fake_lock lock;
};

class Fake_object : public Fake_object_lock, public Kobject
{
public:
  explicit Fake_object(std::vector<Fake_lock const *> *log = nullptr)
  : Fake_object_lock(log), Kobject(lock), root(*mapping_root())
  {}

  void initiate_deletion(Reap_list &reap) override;
  Kobject_iface *downgrade(Mword removed) override;
  void invoke(Mword, Mword, Trap_state *, Qk::Utcb *) override {}
  void destroy(Reap_list &) override {}
  bool put() override { return false; }

  // The slots on the object's list, head first.
  [[nodiscard]] std::vector<Cap_slot *> caps() const;

  Kobject_mappable &root;
  unsigned deletions = 0;
  // The interface that capabilities name once attribute 0x20 is removed.
  Kobject_iface *reduced = nullptr;
};

// A second interface of a Fake_object, sharing its capability list.
class Fake_part : public Kobject_iface
{
public:
  explicit Fake_part(Fake_object *o) : _o(o) {}
  Kobject_dyn_type dyn_type() const override { return _o->dyn_type(); }
  Kobject_mappable *mapping_root() override { return &_o->root; }
  void initiate_deletion(Reap_list &reap) override { _o->initiate_deletion(reap); }
  Kobject_registry *registry_entry() override { return _o; }
  void invoke(Mword, Mword, Trap_state *, Qk::Utcb *) override {}

private:
  Fake_object *_o;
};
