#pragma once
// The factory: the only way for a program to create kernel objects. Each
// factory is also a kernel-memory quota: every object created through it,
// and everything allocated later on that object's behalf, is charged to
// it. The kind of object asked for is looked up in the kernel-wide table
// of creatable kinds, and the new object's capability goes into the slot
// that the caller's receive buffer names.

#include <new>

#include "kobject.h"
#include "qk/fpage.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"
#include "ram_quota.h"
#include "qk/factory_proto.h"
#include "types.h"

class Kmem_slab;
class Mem_space;
class Task;

class Factory : public Ram_quota, public Kobject
{
public:
  static Kobject_typeinfo const typeinfo;

  // Builds an object charged to q for a caller in space (or null); null
  // with a positive error number in *err on failure.
  using Create_fn = Kobject *(*)(Ram_quota *q, Mem_space *space, qk_msgtag_t tag,
                                 Qk::Utcb const *utcb, Qk::Err *err);

  // Kinds are indexed by their negated label 0..22.
  static constexpr unsigned Table_size = 23;

  // What a successful creation answers: one item, the capability.
  static constexpr Mword Created_item = 0x38;
  static constexpr qk_msgtag_t Created{0, 0, 1, 0};

  Factory(Ram_quota *parent, Mword limit) : Ram_quota(parent, limit) {}
  ~Factory() override = default;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override;
  // A factory with an unlimited quota is never freed; others when nothing
  // is charged to them any more.
  [[nodiscard]] bool put() override;
  // Marks the quota dying: no further charges succeed.
  void destroy(Reap_list &reap) override;

  // The factory's own charge goes back to its parent after the object is
  // freed, from values read while it still existed.
  static void operator delete(Factory *f, std::destroying_delete_t);

  // Enter a kind into the table; a label outside 0..-22 or one that has a
  // function already stops the kernel.
  static void register_factory(long label, Create_fn f);
  [[nodiscard]] static Create_fn create_fn(int label);

  // The factory kind: MR2 is the new factory's limit.
  [[nodiscard]] static Kobject *create(Ram_quota *q, Mem_space *space, qk_msgtag_t tag,
                                       Qk::Utcb const *utcb, Qk::Err *err);

  // The receive window for the created capability from the caller's
  // object receive buffer; false when there is none usable.
  [[nodiscard]] static bool rcv_window(Qk::Utcb const *utcb, Qk_fpage *window);

  // Place the new object o at slot of task t: the result tag. A task that
  // is being deleted, or a failure, deletes o.
  [[nodiscard]] static qk_msgtag_t map_obj(Kobject *o, Mword slot, Task *t, Qk::Utcb *utcb);

  // The root factory with its unlimited quota, which becomes the root
  // quota; built once during start-up.
  static void init_root();
  [[nodiscard]] static Kobject *root();

  [[nodiscard]] static Kmem_slab *slab();

private:
  [[nodiscard]] qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb);

  static Create_fn factory_table[Table_size];
  static Factory *_root;
};
