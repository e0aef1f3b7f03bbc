/*
 * Walks the typed items behind a message's untyped words, two message registers per item, and
 * stops at the first one that fails. One Item_transfer serves the whole message, so its three
 * buffer cursors, one per flexpage type, remember how far the receive buffers of each kind are
 * used up. For each non-empty item it picks the cursor by type, writes the receiver's two words,
 * then delivers a local name or maps under the receiver's lock.
 */
#include "msg_transfer.h"

#include "map_util.h"

namespace {

// The receive buffers of one type, from the buffer register that the
// buffer descriptor names for it.
class Rcv_buf_cursor
{
public:
  Rcv_buf_cursor(Qk::Utcb const *u, unsigned first, bool single_slots)
  : _u(u), _single_slots(single_slots)
  { load(first); }

  [[nodiscard]] bool valid() const { return _valid; }
  [[nodiscard]] Mword control() const { return _u->br[_idx]; }
  [[nodiscard]] bool single_slot() const
  { return _single_slots && (control() & QK_RCV_SINGLE_SLOT); }

  // The receive window; a single-slot buffer names its slot and rights.
  [[nodiscard]] Qk_fpage window() const
  {
    Mword const c = control();
    // With c = 0x5078 the slot bits 0x5000 stay and bits 4 to 7, here 7, become the low four bits;
    // the order bits stay zero, so the window covers one slot.
    if (single_slot())
      return Qk_fpage((c & ~Mword(0xfff)) | (Qk_fpage::Obj << 4) | ((c >> 4) & 0xf));
    return Qk_fpage(_u->br[_idx + 1]);
  }

  void next() { load(_idx + (single_slot() ? 1 : 2)); }

private:
  void load(unsigned i)
  {
    _idx = i;
    // _idx must be set first because single_slot() reads the register it names. A zero word ends
    // the list, and a two-word buffer counts only when its second register is in range too.
    _valid = i < Qk::Utcb_brs && _u->br[i] && (single_slot() || i + 1 < Qk::Utcb_brs);
  }

  Qk::Utcb const *_u;
  unsigned _idx = 0;
  bool _valid = false;
  bool _single_slots;
};

enum : Mword
{
  Rcv_nothing_mapped = 0x2,
  Rcv_local_id = 0x4,
  Rcv_item_keep = 0xfffff009,  // send base, compound and map bits
  Fpage_type_order = 0xff0,
  Obj_right_s = 0x2,
};

// The result of one item: done, overflow (8/9), or a mapping's error code.
constexpr Mword Item_ok = 0;
constexpr Mword Item_overflow = ~Mword(0);

class Item_transfer
{
public:
  Item_transfer(Qk::Utcb const *snd, Qk::Utcb *rcv, unsigned rights, Msg_item_mapper &mapper)
  : _snd(snd), _rcv(rcv), _rights(rights), _mapper(mapper),
    _bufs{ { rcv, rcv->bdr & 0x1f, false },
           { rcv, (rcv->bdr >> 5) & 0x1f, false },
           { rcv, (rcv->bdr >> 10) & 0x1f, true } }
  {}

  // Item at message register mr.
  [[nodiscard]] Mword item(unsigned mr)
  {
    if (mr + 1 >= Qk::Utcb_mrs)
      return Item_overflow;

    Mword const w0 = _snd->mr[mr];
    // An empty item uses up no receive buffer, and the receiver's second word keeps its old value.
    if (!w0)
      {
        _rcv->mr[mr] = 0;
        return Item_ok;
      }

    Qk_fpage fp(_snd->mr[mr + 1]);
    if (!(w0 & QK_ITEM_TYPE_MAP) || fp.type() == Qk_fpage::Special)
      return Item_overflow;
    Rcv_buf_cursor &buf = _bufs[fp.type() - 1];
    if (!buf.valid() || !(buf.control() & QK_ITEM_TYPE_MAP))
      return Item_overflow;

    bool const obj = fp.type() == Qk_fpage::Obj;
    // Dropped before r1 and the mapping use fp, so neither carries a right that the sender's own
    // invocation lacked.
    if (obj && !(_rights & Obj_right_s))
      fp = Qk_fpage(fp.raw & ~Obj_right_s);

    Mword &r0 = _rcv->mr[mr];
    Mword &r1 = _rcv->mr[mr + 1];
    // With w0 = 0x12345ff9 and fp.raw = 0x8037 this gives 0x12345009 | 0x030 = 0x12345039.
    r0 = (w0 & Rcv_item_keep) | (fp.raw & Fpage_type_order);
    r1 = fp.raw;

    Mword id;
    unsigned cap_rights;
    if (obj && (buf.control() & QK_RCV_LOCAL_ID) && _mapper.same_task())
      r0 |= Rcv_nothing_mapped | Rcv_local_id;
    else if (obj && (buf.control() & QK_RCV_LOCAL_ID)
             && _mapper.local_id(fp.base(), &id, &cap_rights))
      {
        // The id has its low two bits clear, so the rights common to capability and flexpage fit
        // there: rights 3 and 1 with id 0x1000 give 0x1001.
        r0 |= Rcv_local_id;
        r1 = (cap_rights & fp.rights() & 3) | id;
      }
    else
      {
        if (!_mapper.lock_receiver())
          return Item_overflow;
        Mword const res = _mapper.map(fp, buf.window(), w0);
        _mapper.unlock_receiver();
        if (res & 0xff)
          return res;
        if (res & Map_nothing_mapped)
          r0 |= Rcv_nothing_mapped;
      }

    // A compound item leaves the cursor in place, so the next item of this type goes into the same
    // buffer.
    if (!(w0 & QK_ITEM_COMPOUND))
      buf.next();
    return Item_ok;
  }

private:
  Qk::Utcb const *_snd;
  Qk::Utcb *_rcv;
  unsigned _rights;
  Msg_item_mapper &_mapper;
  Rcv_buf_cursor _bufs[3];
};

}

bool transfer_msg_items(qk_msgtag_t tag, Qk::Utcb *snd, Qk::Utcb *rcv, unsigned rights,
                        Msg_item_mapper &mapper)
{
  Item_transfer x(snd, rcv, rights, mapper);
  for (unsigned i = 0; i < tag.items(); ++i)
    {
      // With three untyped words, item 1 starts at register 3 + 2 * 1 = 5.
      Mword const r = x.item(tag.words() + 2 * i);
      if (r == Item_ok)
        continue;
      if (r == Item_overflow)
        {
          snd->error = Qk::Ipc_send_overflow;
          rcv->error = Qk::Ipc_recv_overflow;
        }
      else
        {
          snd->error = r;
          rcv->error = r | 1;
        }
      return false;
    }
  return true;
}
