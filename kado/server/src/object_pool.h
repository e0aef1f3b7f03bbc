#pragma once
// The registry of served objects: gives each its gate, keeps the list of
// objects made for clients, and deletes those whose last client capability
// is gone when the kernel signals a gate's deletion.

#include <stdint.h>

#include "server_object.h"

namespace Kado {

class Object_pool final : public Qk::Epiface
{
public:
  // The program's pool, with its deletion IRQ, made on first use; a failure
  // to set it up ends the program.
  [[nodiscard]] static Object_pool &get();

  // A gate for the object in a fresh slot: the slot's selector. Throws the
  // out-of-memory exception without a free slot and the factory's error when
  // the gate cannot be made (the object stays unregistered).
  uint32_t register_obj(Server_object *o);

  // Objects made for clients; the allocators link theirs behind themselves.
  [[nodiscard]] Server_object **list_head() { return &_head; }
  [[nodiscard]] Server_object *first() const { return _head; }

  // The slot a request's capability arrives in.
  [[nodiscard]] static uint32_t receive_cap(unsigned index);
  static constexpr uint32_t Rcv_slot = 0x100;

  // The deletion IRQ: every listed object whose gate the own task no longer
  // holds is deleted. Answers -1000 (no reply).
  [[nodiscard]] qk_msgtag_t dispatch(qk_msgtag_t tag, unsigned long label, Qk::Utcb *utcb) override;
  [[nodiscard]] Qk::Buffer_demand buffer_demand() const override { return {}; }

  void delete_unreferenced();

  // An empty pool without a deletion IRQ (for the tests of the object list).
  Object_pool() = default;

private:
  struct With_irq {};
  explicit Object_pool(With_irq);

  uint32_t _irq = QK_CAP_INVALID;
  Server_object *_head = nullptr;
};

}
