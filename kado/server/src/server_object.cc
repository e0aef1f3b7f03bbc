/*
 * Turns a raw message into a call on a served object and keeps the lists that tie objects
 * together. dispatch() checks protocol and size, then lets meta() or op_dispatch() read arguments
 * and write replies through one Request, which keeps separate read and write positions. Weak
 * references form a list headed in the object; while it is non-empty, the object may hold a copy
 * of its own gate capability. Destruction nulls those references and takes the object off the
 * pool's list.
 */
#include "server_object.h"

#include <string.h>

#include "cap_alloc.h"
#include "exceptions.h"
#include "kernel_calls.h"
#include "object_pool.h"
#include "qk/meta_proto.h"

namespace cxx {

void Weak_ref_base::reset(Kado::Server_object *o)
{
  // If this is the sole reference, resetting it to the same object drops the gate copy and makes a
  // new one.
  if (_obj)
    _obj->remove_weak_ref(this);
  if (o)
    o->add_weak_ref(this);
}

}

namespace Kado {

uint32_t Request::word()
{
  if (_pos >= _tag.words())
    throw_runtime_error(-Qk::QK_EMSGTOOSHORT);
  return _u->mr[_pos++];
}

uint64_t Request::dword()
{
  // After the operation code _pos is 1, so the value is read from words 2 and 3.
  _pos = (_pos + 1) & ~1u;
  if (_pos + 2 > _tag.words())
    throw_runtime_error(-Qk::QK_EMSGTOOSHORT);
  uint64_t v = _u->mr[_pos] | uint64_t(_u->mr[_pos + 1]) << 32;
  _pos += 2;
  return v;
}

void Request::reply_dword(uint64_t w)
{
  _out = (_out + 1) & ~1u;
  reply_word(uint32_t(w));
  reply_word(uint32_t(w >> 32));
}

void Request::reply_bytes(char const *bytes, size_t len)
{
  char *dst = reinterpret_cast<char *>(&_u->mr[_out]);
  memcpy(dst, bytes, len);
  dst[len] = 0;
  // Rounds up with the NUL included: 3 bytes take one word, 4 take two.
  _out += (len + 1 + 3) / 4;
}

void Request::reply_item(uint32_t w0, uint32_t w1)
{
  // Items follow the words; callers write their words first.
  _u->mr[_out + 2 * _out_items] = w0;
  _u->mr[_out + 2 * _out_items + 1] = w1;
  ++_out_items;
}

qk_msgtag_t Request::reply(long label) const
{
  if (label < 0)
    return qk_msgtag_t(label, 0, 0, 0);
  return qk_msgtag_t(label, _out, _out_items, 0);
}

qk_msgtag_t Server_object::dispatch(qk_msgtag_t tag, unsigned long label, Qk::Utcb *utcb)
{
  Request r(tag, label, utcb);
  long proto = tag.label();
  if (proto != Qk::Meta::Protocol && !interface().has_protocol(proto))
    return r.reply(-Qk::QK_EBADPROTO);
  // An empty message has no operation code to read.
  if (!tag.words() || tag.words() + 2 * tag.items() > Qk::Utcb_mrs)
    return r.reply(-Qk::QK_EMSGTOOSHORT);
  long result = proto == Qk::Meta::Protocol ? meta(r) : op_dispatch(r);
  return r.reply(result);
}

long Server_object::meta(Request &r)
{
  using namespace Qk::Meta;
  constexpr size_t Max_name = Name_field_bytes - 1;

  switch (r.word())
    {
    case Op_num_interfaces:
      return 1;
    case Op_interface:
      {
        if (r.word() != 0)
          return -Qk::QK_ERANGE;
        Qk::Type_info const &t = interface();
        char const *name = t.name();
        size_t len = strlen(name);
        if (len > Max_name)
          len = Max_name;
        r.reply_word(t.protocol);
        r.reply_word(len + 1);
        r.reply_bytes(name, len);
        return 0;
      }
    case Op_supports:
      // Negative protocols arrive as unsigned words: 0xfffffff1 becomes -15 again.
      return interface().has_protocol(static_cast<int32_t>(r.word())) ? 1 : 0;
    default:
      return -Qk::QK_ENOSYS;
    }
}

void Server_object::add_weak_ref(cxx::Weak_ref_base *ref)
{
  // Only the first reference copies the gate; without a free slot or a copy, the reference is
  // still linked.
  if (!_weak && _gate != QK_CAP_INVALID)
    {
      uint32_t slot = Cap_alloc::get().alloc();
      if (slot != QK_CAP_INVALID)
        {
          if (Kcall::copy_cap(_gate, slot) >= 0)
            _ref_cap = slot;
          else
            Cap_alloc::get().free(slot);
        }
    }
  ref->_obj = this;
  ref->_pprev = &_weak;
  ref->_next = _weak;
  if (_weak)
    _weak->_pprev = &ref->_next;
  _weak = ref;
}

namespace {

void release_cap(uint32_t sel)
{
  if (sel == QK_CAP_INVALID || (sel >> 12) < Cap_alloc::Base)
    return;
  Cap_alloc::get().free(sel);
  Kcall::unmap_cap(sel);
}

}

void Server_object::remove_weak_ref(cxx::Weak_ref_base *ref)
{
  *ref->_pprev = ref->_next;
  if (ref->_next)
    ref->_next->_pprev = ref->_pprev;
  ref->_obj = nullptr;
  ref->_next = nullptr;
  ref->_pprev = nullptr;
  if (!_weak)
    {
      release_cap(_ref_cap);
      _ref_cap = QK_CAP_INVALID;
    }
}

Server_object::~Server_object()
{
  // The references may outlive the object; with _obj null, their own reset() no longer touches it.
  while (cxx::Weak_ref_base *ref = _weak)
    {
      _weak = ref->_next;
      ref->_obj = nullptr;
      ref->_next = nullptr;
      ref->_pprev = nullptr;
    }
  release_cap(_ref_cap);
  release_cap(_gate & ~0xfffu);
  unlink_obj();
}

// The object must not be in a list yet, or its old neighbours would keep pointing to it.
void Server_object::link_behind(Server_object **link)
{
  _next = *link;
  _pprev = link;
  if (_next)
    _next->_pprev = &_next;
  *link = this;
}

void Server_object::unlink_obj()
{
  // A null _pprev means unlisted, so a second call does nothing.
  if (!_pprev)
    return;
  *_pprev = _next;
  if (_next)
    _next->_pprev = _pprev;
  _next = nullptr;
  _pprev = nullptr;
}

}
