// The dataspace protocol and what every kind of dataspace shares.

#include "dataspace.h"

#include <string.h>

#include "dataspace_noncont.h"
#include "iostream.h"
#include "mem_kcall.h"
#include "qk/err.h"

using namespace Qk;

namespace Kado {

namespace {

// Decodes client requests and runs them on a dataspace; the low two bits of the request's label
// are the caller's rights. The kinds supply map_fpage and span_at: mapping, the default clear and
// unmap build on the first, byte copies on the second. Copies end in copy_dataspace, which shares
// whole pages where both sides can and moves bytes otherwise.
constexpr unsigned Right_w = 1;
constexpr uint32_t Page_size = Dataspace::Page_size;

} // namespace

uint32_t Dataspace::item_attribs(unsigned cache_mode)
{
  // Indexed by the F_cache bits shifted down by 4: a flag value of 0x10 is mode 1 and gives 0x50,
  // while modes 0 and 3 add no bits.
  static constexpr uint32_t table[4] = { 0x00, 0x50, 0x10, 0x00 };
  return table[cache_mode & 3];
}

Dataspace *Dataspace::from_item(uint32_t const *item)
{
  // Only the kernel writes a local-object item: its label is our address.
  if ((item[0] & 0x3e) != 0x3c || item[1] < 4)
    return nullptr;
  // The label's two low bits are rights, so they are masked off to get the address. dynamic_cast
  // then gives null for a server object of another kind.
  auto *o = reinterpret_cast<Server_object *>(static_cast<uintptr_t>(item[1] & ~3u));
  return dynamic_cast<Dataspace *>(o);
}

long Dataspace::op_dispatch(Request &r)
{
  unsigned const rights = r.label() & 3;
  switch (r.word())
    {
    case Op_map:
      {
        // Each read takes the next part of the message, so the reads stay separate statements; as
        // arguments of one call their order would be unspecified.
        uint64_t offset = r.dword();
        uint64_t hot_spot = r.dword();
        unsigned map_flags = r.word();
        Map_item item;
        int res = map(rights, offset, hot_spot, map_flags, &item);
        if (res < 0)
          return res;
        r.reply_item(item.base, item.fp.raw);
        return res;
      }
    case Op_clear:
      {
        uint64_t offset = r.dword();
        uint64_t size = r.dword();
        if (!(rights & Right_w) || !writable())
          return -QK_EACCESS;
        return clear(offset, size);
      }
    case Op_info:
      {
        uint32_t f = _flags;
        if (!(rights & Right_w))
          f &= ~uint32_t(F_w);
        r.reply_dword(_size);
        r.reply_word(f);
        r.reply_word(0);
        return 0;
      }
    case Op_copy_in:
      {
        uint64_t dst_offset = r.dword();
        uint64_t src_offset = r.dword();
        uint64_t size = r.dword();
        if (r.items() < 1)
          return -QK_EMSGTOOSHORT;
        uint32_t const item[2] = { r.item_word(0, 0), r.item_word(0, 1) };
        return copy_in(rights, dst_offset, from_item(item), src_offset, size);
      }
    case Op_allocate:
      {
        uint64_t offset = r.dword();
        uint64_t size = r.dword();
        return pre_allocate(offset, size, rights & 3);
      }
    default:
      return -QK_ENOSYS;
    }
}

// Asking for F_w or F_x beyond what is allowed is an error, while F_r is merely dropped by the
// final mask. With dataspace flags 7 and no write right, map flags 5 pass as 5 and map flags 6
// give -QK_EPERM. F_cache is kept so that the client's cache mode reaches map_address.
int Dataspace::map(unsigned rights, uint64_t offset, uint64_t hot_spot, unsigned map_flags,
                   Map_item *item)
{
  unsigned f;
  if (rights & Right_w)
    {
      if ((map_flags & F_w) && !writable())
        return -QK_EPERM;
      f = (_flags & F_rights) | F_cache;
    }
  else
    {
      if (map_flags & F_w)
        return -QK_EPERM;
      f = (_flags & (F_rights & ~F_w)) | F_cache;
    }
  if ((map_flags & F_x) && !(f & F_x))
    return -QK_EPERM;
  return map_address(offset, hot_spot, map_flags & f, item);
}

int Dataspace::map_address(uint64_t offset, uint64_t hot_spot, unsigned flags, Map_item *item)
{
  offset &= ~uint64_t(Page_size - 1);
  hot_spot &= ~uint64_t(Page_size - 1);
  if (offset >= mappable_size())
    {
      cout << "KADO: ds access out of bounds: offset=" << hex << offset << " size=" << _size
           << dec << "\n";
      return -QK_ERANGE;
    }
  Fpage_at f;
  int r = map_fpage(offset, flags, uint32_t(hot_spot), 0, 0xffffffff, &f);
  if (r < 0)
    return r;
  // The numerically larger cache mode of request and dataspace wins. The hot spot is page aligned
  // by now, so its low 12 bits are free for attributes and type.
  unsigned cache = (flags & F_cache) > (_flags & F_cache) ? (flags & F_cache) : (_flags & F_cache);
  item->base = uint32_t(hot_spot) | item_attribs(cache >> 4) | QK_ITEM_TYPE_MAP;
  item->fp = f.fp;
  return 0;
}

int Dataspace::clear(uint64_t offset, uint64_t size)
{
  uint64_t const end = mappable_size();
  if (offset >= end)
    return -QK_ERANGE;
  uint64_t n = size < end - offset ? size : end - offset;
  while (n)
    {
      Fpage_at f;
      int r = map_fpage(offset, Qk_fpage::RWX, 0, 0, 0xffffffff, &f);
      if (r < 0)
        return r;
      // For a block at 0x100000, offset 0x1234 gives the page at 0x101000 with offs 0x234, so this
      // round clears 0xdcc bytes and the next starts on a page boundary.
      uint64_t piece = (uint64_t(1) << f.fp.order()) - f.offs;
      if (piece > n)
        piece = n;
      uintptr_t a = f.fp.mem_address() + f.offs;
      memset(reinterpret_cast<void *>(a), 0, piece);
      Kcall::cache_op(Kcall::Cache_clean, a, a + piece);
      offset += piece;
      n -= piece;
    }
  return 0;
}

int Dataspace::dma_map(uint64_t, uint32_t *, uint64_t *)
{ return -QK_EINVAL; }

int Dataspace::copy_in(unsigned rights, uint64_t dst_offset, Dataspace *src, uint64_t src_offset,
                       uint64_t size)
{
  if (!(rights & Right_w) || !writable())
    return -QK_EACCESS;
  if (!src)
    return -QK_EINVAL;
  // Comes before the range checks in copy_dataspace, so copying nothing succeeds at any offset.
  if (size == 0)
    return 0;
  return copy_dataspace(this, dst_offset, src, src_offset, size);
}

// Calls the virtual map_fpage, so it must run while the derived part that implements it still
// exists: in that kind's destructor, not in the base's.
void Dataspace::unmap()
{
  Qk_fpage batch[Kcall::Unmap_batch];
  unsigned n = 0;
  for (uint64_t offset = 0, end = mappable_size(); offset < end;)
    {
      Fpage_at f;
      if (map_fpage(offset, Qk_fpage::RWX, 0, 0, 0xffffffff, &f) < 0)
        break;
      batch[n++] = f.fp;
      if (n == Kcall::Unmap_batch)
        {
          Kcall::unmap_mem(batch, n);
          n = 0;
        }
      offset += (uint64_t(1) << f.fp.order()) - f.offs;
    }
  if (n)
    Kcall::unmap_mem(batch, n);
}

int copy_dataspace(Dataspace *dst, uint64_t dst_offset, Dataspace *src, uint64_t src_offset,
                   uint64_t size)
{
  // A request that does not fit changes nothing.
  if (dst_offset > dst->size() || size > dst->size() - dst_offset
      || src_offset > src->size() || size > src->size() - src_offset)
    return -QK_ERANGE;

  auto *dst_nc = dynamic_cast<Dataspace_noncont *>(dst);
  auto *src_nc = dynamic_cast<Dataspace_noncont *>(src);
  while (size)
    {
      // 0x2800 bytes between page-aligned offsets become two shared pages and 0x800 copied bytes.
      if (dst_nc && src_nc && size >= Page_size && !(dst_offset & (Page_size - 1))
          && !(src_offset & (Page_size - 1)))
        {
          dst_nc->share_page(dst_offset, src_nc, src_offset);
          dst_offset += Page_size;
          src_offset += Page_size;
          size -= Page_size;
          continue;
        }

      Dataspace::Span s, d;
      if (int r = src->span_at(src_offset, Dataspace::Access_read, &s))
        return r;
      if (int r = dst->span_at(dst_offset, Dataspace::Access_write, &d))
        return r;
      uint64_t n = s.left < d.left ? s.left : d.left;
      if (n > size)
        n = size;
      if (n == 0)
        return -QK_ERANGE;
      // Both sides may be the same dataspace, so a piece can overlap itself; memcpy would not do.
      memmove(reinterpret_cast<void *>(d.addr), reinterpret_cast<void const *>(s.addr), n);
      Kcall::cache_op(Kcall::Cache_coherent, d.addr, d.addr + n);
      Kcall::cache_op(Kcall::Cache_clean, d.addr, d.addr + n);
      dst_offset += n;
      src_offset += n;
      size -= n;
    }
  return 0;
}

} // namespace Kado
