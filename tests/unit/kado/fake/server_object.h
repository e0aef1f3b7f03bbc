/*
 * Server objects check a request's protocol and size before their own operation code runs, and
 * keep an intrusive list of the weak references aimed at them. A reference links itself in when
 * set and out when reset or destroyed; a dying object empties the list, so surviving references
 * read null. Nothing here locks the list.
 */
#pragma once
// Host stand-in of the server-object base and its weak references.

#include <stdint.h>

#include "qk/err.h"
#include "qk/msgtag.h"
#include "qk/syscall.h"
#include "qk/utcb.h"

namespace Kado { class Server_object; }


namespace cxx {

class Weak_ref_base
{
public:
  Weak_ref_base *next = nullptr;
  // Points at whichever pointer leads here, the list head or the previous node's next, so
  // unlinking needs no special case for the first node.
  Weak_ref_base **pprev = nullptr;
  Kado::Server_object *obj = nullptr;
};

template<typename T>
class Weak_ref : public Weak_ref_base
{
public:
  Weak_ref() = default;
  // A copied node would share links while its neighbours still point at the original.
  Weak_ref(Weak_ref const &) = delete;
  Weak_ref &operator=(Weak_ref const &) = delete;
  ~Weak_ref() { reset(); }

  inline void set(T *o);
  inline void reset();
  [[nodiscard]] T *get() const { return static_cast<T *>(obj_cast(obj)); }

private:
  static T *obj_cast(Kado::Server_object *o);
};

} // namespace cxx

namespace Kado {

class Server_object
{
public:
  Server_object() = default;
  Server_object(Server_object const &) = delete;
  virtual ~Server_object()
  {
    while (_weak)
      {
        // Unlinking leaves obj alone, so it is cleared here; a later reset() then skips the
        // destroyed object.
        cxx::Weak_ref_base *r = _weak;
        r->obj = nullptr;
        remove_weak_ref(r);
      }
  }
  virtual qk_msgtag_t dispatch(qk_msgtag_t tag, uint32_t label, Qk::Utcb *u) = 0;

  [[nodiscard]] uint32_t gate() const { return _gate; }
  void set_gate(uint32_t g) { _gate = g; }

  void add_weak_ref(cxx::Weak_ref_base *r)
  {
    r->next = _weak;
    if (_weak)
      _weak->pprev = &r->next;
    r->pprev = &_weak;
    _weak = r;
  }
  void remove_weak_ref(cxx::Weak_ref_base *r)
  {
    *r->pprev = r->next;
    if (r->next)
      r->next->pprev = r->pprev;
    r->next = nullptr;
    r->pprev = nullptr;
  }
  [[nodiscard]] bool has_weak_refs() const { return _weak; }

private:
  uint32_t _gate = QK_CAP_INVALID;
  cxx::Weak_ref_base *_weak = nullptr;
};

// Objects whose memory comes from an allocator's quota.
class Q_object {};

// The dispatch skeleton: protocol check, message-size checks, then the
// object's own operations with the label's rights bits.
template<typename Derived, int... Protocols>
class Epiface_t : public Server_object
{
public:
  qk_msgtag_t dispatch(qk_msgtag_t tag, uint32_t label, Qk::Utcb *u) override
  {
    // Refused only if the label differs from every listed protocol.
    if (((tag.label() != Protocols) && ...))
      return qk_msgtag_t(-Qk::QK_EBADPROTO, 0, 0, 0);
    // Each item takes two registers: with 63 registers, 61 words and one item fit, 62 and one do
    // not.
    if (tag.words() == 0 || tag.words() + 2 * tag.items() > Qk::Utcb_mrs)
      return qk_msgtag_t(-Qk::QK_EMSGTOOSHORT, 0, 0, 0);
    return static_cast<Derived *>(this)->op_dispatch(tag, label & 3, u);
  }
};

} // namespace Kado

template<typename T>
inline void cxx::Weak_ref<T>::set(T *o)
{
  // Leaves the old list first, since linking overwrites next and pprev.
  reset();
  obj = o;
  if (o)
    static_cast<Kado::Server_object *>(o)->add_weak_ref(this);
}

template<typename T>
inline void cxx::Weak_ref<T>::reset()
{
  if (obj)
    obj->remove_weak_ref(this);
  obj = nullptr;
}

template<typename T>
inline T *cxx::Weak_ref<T>::obj_cast(Kado::Server_object *o)
{ return dynamic_cast<T *>(o); }
