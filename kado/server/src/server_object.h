#pragma once
// Served objects: reached through an IPC gate bound to the root task's one
// thread whose label is the object's address with the two rights bits.

#include <stddef.h>
#include <stdint.h>

#include "qk/msgtag.h"
#include "qk/syscall.h"
#include "qk/utcb.h"
#include "type_info.h"

namespace Qk {

// Receive buffers an object needs for its requests: capabilities, then three
// kinds that are always 0 here.
struct Buffer_demand
{
  unsigned caps = 0;
  unsigned flags = 0;
  unsigned mem = 0;
  unsigned ports = 0;
};

class Epiface
{
public:
  // The reply tag of one request; its label -1000 sends no reply.
  [[nodiscard]] virtual qk_msgtag_t dispatch(qk_msgtag_t tag, unsigned long label, Utcb *utcb) = 0;
  [[nodiscard]] virtual Buffer_demand buffer_demand() const = 0;
  virtual ~Epiface() = default;
};

}

namespace Kado {

class Object_pool;
class Server_object;

}

namespace cxx {

// A reference to a served object that becomes null when the object goes.
class Weak_ref_base
{
public:
  Weak_ref_base() = default;
  explicit Weak_ref_base(Kado::Server_object *o) { reset(o); }
  Weak_ref_base(Weak_ref_base const &) = delete;
  Weak_ref_base &operator=(Weak_ref_base const &) = delete;
  ~Weak_ref_base() { reset(nullptr); }

  void reset(Kado::Server_object *o);
  [[nodiscard]] Kado::Server_object *object() const { return _obj; }

private:
  friend class Kado::Server_object;

  Weak_ref_base *_next = nullptr;
  Weak_ref_base **_pprev = nullptr;
  Kado::Server_object *_obj = nullptr;
};

template<typename T>
class Weak_ref : public Weak_ref_base
{
public:
  Weak_ref() = default;
  explicit Weak_ref(T *o) : Weak_ref_base(const_cast<Kado::Server_object *>(static_cast<Kado::Server_object const *>(o))) {}
  [[nodiscard]] T *get() const { return static_cast<T *>(object()); }
  T *operator->() const { return get(); }
  explicit operator bool() const { return object(); }
};

}

namespace Kado {

// One request's words and items in the UTCB: arguments are read in order
// (all of them before the first reply word is written, as both share the
// message registers), replies are written from MR0 on.
class Request
{
public:
  Request(qk_msgtag_t tag, unsigned long label, Qk::Utcb *utcb) : _tag(tag), _label(label), _u(utcb) {}

  [[nodiscard]] long protocol() const { return _tag.label(); }
  [[nodiscard]] qk_msgtag_t tag() const { return _tag; }
  [[nodiscard]] unsigned long label() const { return _label; }
  [[nodiscard]] bool writable() const { return _label & 1; }
  [[nodiscard]] bool special() const { return _label & 2; }
  [[nodiscard]] Qk::Utcb *utcb() const { return _u; }

  // The next argument word; a missing one throws -1001.
  [[nodiscard]] uint32_t word();
  // A 64-bit argument at the next even word index, low word first.
  [[nodiscard]] uint64_t dword();
  [[nodiscard]] unsigned words_left() const { return _pos < _tag.words() ? _tag.words() - _pos : 0; }
  // Untyped words from the next one on, in place.
  [[nodiscard]] uint32_t const *words_at() const { return &_u->mr[_pos]; }
  void skip(unsigned words) { _pos += words; }

  // The typed items behind the words: two words each.
  [[nodiscard]] unsigned items() const { return _tag.items(); }
  [[nodiscard]] uint32_t item_word(unsigned item, unsigned w) const
  { return _u->mr[_tag.words() + 2 * item + w]; }

  // Reply words and items, from MR0 on.
  void reply_word(uint32_t w) { _u->mr[_out++] = w; }
  void reply_dword(uint64_t w);
  // The bytes and a NUL, padded to whole words.
  void reply_bytes(char const *bytes, size_t len);
  void reply_item(uint32_t w0, uint32_t w1);
  // The reply tag: the label, and the words and items written unless the
  // label is an error.
  [[nodiscard]] qk_msgtag_t reply(long label) const;

private:
  qk_msgtag_t _tag;
  unsigned long _label;
  Qk::Utcb *_u;
  unsigned _pos = 0;
  unsigned _out = 0;
  unsigned _out_items = 0;
};

class Server_object : public Qk::Epiface
{
public:
  Server_object() = default;
  Server_object(Server_object const &) = delete;
  Server_object &operator=(Server_object const &) = delete;
  ~Server_object() override;

  // The skeleton: protocol and size checks, the meta protocol, then op().
  [[nodiscard]] qk_msgtag_t dispatch(qk_msgtag_t tag, unsigned long label, Qk::Utcb *utcb) override;
  [[nodiscard]] Qk::Buffer_demand buffer_demand() const override { return {}; }

  // The served interface (the meta protocol's answers come from it).
  [[nodiscard]] virtual Qk::Type_info const &interface() const = 0;

  // The gate's selector (with 0x10 set), QK_CAP_INVALID before registration.
  [[nodiscard]] uint32_t obj_cap() const { return _gate; }
  [[nodiscard]] Object_pool *registry() const { return _registry; }

  void add_weak_ref(cxx::Weak_ref_base *ref);
  void remove_weak_ref(cxx::Weak_ref_base *ref);

  // The object list of the pool: `link` is the list head or an object's
  // next field; an object leaves the list when it is destroyed.
  void link_behind(Server_object **link);
  void link_behind(Server_object *o) { link_behind(&o->_next); }
  void unlink_obj();
  [[nodiscard]] bool in_list() const { return _pprev; }
  [[nodiscard]] Server_object *next_obj() const { return _next; }
  [[nodiscard]] Server_object *&next_link() { return _next; }

protected:
  // One request of the object's own protocols (never the meta protocol),
  // with the operation code still unread in MR0: the reply label. Errors may
  // also be thrown as runtime errors.
  [[nodiscard]] virtual long op_dispatch(Request &r) = 0;

private:
  friend class Object_pool;

  [[nodiscard]] long meta(Request &r);

  Object_pool *_registry = nullptr;
  uint32_t _gate = QK_CAP_INVALID;
  Server_object *_next = nullptr;
  Server_object **_pprev = nullptr;
  cxx::Weak_ref_base *_weak = nullptr;
  uint32_t _ref_cap = QK_CAP_INVALID;
};

}
