// Bad requests to the root pager and to each of the root task's objects: a
// thread of the root task's own task, started where the program loader
// would be. Every request of a table must get its error label; after each
// table the object must still answer as before it.
#include <string.h>

#include "allocator.h"
#include "client_thread.h"
#include "env.h"
#include "loader.h"
#include "name_space.h"
#include "qk/meta_proto.h"
#include "qk/pager0_proto.h"
#include "qk_caps.h"
#include "qk_factory.h"
#include "qk_ipc.h"
#include "qk_task.h"
#include "pager0_client.h"
#include "root_objects.h"
#include "utest.h"

namespace {

using Utest::Case;
using namespace Qk;

constexpr int Proto_meta = Meta::Protocol;
constexpr int Proto_pager0 = Pager0::Protocol;
// This number and the next two serve both as the label of a request to such an object and as the
// kind word that create() hands to an allocator.
constexpr int Proto_dataspace = 0x4000;
constexpr int Proto_name_space = 0x4001;
constexpr int Proto_rm = 0x4005;
constexpr int Proto_io_fault = -8;

constexpr uint32_t Page = 0x1000;
// Base of the 16 MiB range that next_window() hands out, 0xb0000000 to 0xb0ffffff. It lies clear
// of the client's UTCB at 0xbfff0000.
constexpr uint32_t Windows = 0xb0000000;
// Where the boot loader puts the root pager's image.
constexpr uint32_t Pager0_image = 0x00200000;

// A request: a label, words, at most one capability as a map item.
struct Req
{
  int proto;
  // The list refers to its words without owning them, so a request has to be sent within the full
  // expression that builds it, as the tables here do.
  std::initializer_list<uint32_t> words;
  // Slot 0 stands for no item, so a request cannot name the capability in slot 0.
  uint32_t item_slot = 0;
  // Full rights by default. A row passes 0xe to drop the lowest bit, which takes away the right to
  // write through the capability.
  unsigned item_rights = 0xf;
};

// Where the next memory item lands: a page of its own, so that no answer
// maps over an earlier one.
uint32_t window_at;
// Steps one page per call and wraps at 16 MiB: the first call gives 0xb0000000, the second
// 0xb0001000, and a window comes round again after 4096 calls. A pointer into a window therefore
// stays usable only while fewer calls than that follow.
uint32_t next_window()
{
  uint32_t const w = Windows + window_at;
  window_at = (window_at + Page) % 0x1000000;
  return w;
}

// Sends `q` to `dest`; an answered capability goes to `rcv` (0: none), a
// memory item into a small window of its own.
[[nodiscard]] int send(uint32_t dest, Req const &q, uint32_t rcv = 0)
{
  // Words go in from register 0 and the item directly behind them at index n, in the order the
  // tag's two counts describe. The answer comes back in the same registers, so a caller that wants
  // its words, as info() does, must read them before anything else uses the UTCB.
  Utcb *u = utcb();
  unsigned n = 0;
  for (uint32_t w : q.words)
    u->mr[n++] = w;
  unsigned items = 0;
  if (q.item_slot)
    {
      // The item covers one capability (order 0) and carries the rights chosen by the row, so the
      // receiver can be given less than the sender holds.
      set_map_item(u, n, Qk_fpage::obj(q.item_slot, 0, q.item_rights));
      items = 1;
    }
  u->bdr = 0;
  // One buffer is offered, either a slot or a page-sized window. With no slot asked for, a request
  // that is wrongly granted still has a place for its memory, and the test sees the label rather
  // than a failed transfer.
  if (rcv)
    set_rcv_slot(u, 0, rcv);
  else
    set_rcv_window(u, 0, Qk_fpage::mem(next_window(), 12, Qk_fpage::RWX));
  // The timeout turns a server that has stopped answering into a failed comparison instead of a
  // hang. A failed IPC comes back through the same return value as an error label.
  int r = result(call(dest, qk_msgtag_t(q.proto, n, items, 0), Utest::One_second));
  // Withdraws the buffer, so that a later call which sets up none of its own does not offer this
  // window or slot again.
  u->br[0] = 0;
  return r;
}

// A request of `n` words: `op`, then filler.
[[nodiscard]] int send_long(uint32_t dest, int proto, uint32_t op, unsigned n)
{
  Utcb *u = utcb();
  u->mr[0] = op;
  // Filler carries its own index, 0x5a5a0001 in word 1 and so on, so an object that reads a
  // further word as a length or size finds a large value. Callers pass 63, the number of message
  // registers.
  for (unsigned i = 1; i < n; ++i)
    u->mr[i] = 0x5a5a0000 | i;
  u->bdr = 0;
  return result(call(dest, qk_msgtag_t(proto, n, 0, 0), Utest::One_second));
}

// One row of a table: its name in the report, the request, and the label expected. Error labels
// are negative and are compared as uint32_t, bit for bit.
struct Bad
{
  char const *what;
  Req req;
  int want;
};

// Every request of the table gets its label.
bool expect_all(Case &c, uint32_t dest, std::initializer_list<Bad> table)
{
  // Stops at the first wrong label. The false return lets the caller give up too, before it checks
  // an object whose state is then in doubt.
  for (Bad const &b : table)
    if (!c.expect_eq(b.what, send(dest, b.req), uint32_t(b.want)))
      return false;
  return true;
}

// The message is the kind followed by a tag and value pair per integer. For the kind 0x4000 with {
// 0x1800, 1 } that makes five words: 0x4000, tag, 0x1800, tag, 1. The new object's capability
// arrives in `slot`, and the result is 0 on success.
[[nodiscard]] int create(uint32_t alloc, uint32_t slot, int kind, std::initializer_list<uint32_t> ints)
{
  Utcb *u = utcb();
  unsigned n = 0;
  u->mr[n++] = uint32_t(kind);
  for (uint32_t v : ints)
    {
      u->mr[n++] = Factory_arg_int;
      u->mr[n++] = v;
    }
  u->bdr = 0;
  set_rcv_slot(u, 0, slot);
  return result(call(alloc, qk_msgtag_t(Proto_factory, n, 0, 0), Utest::One_second));
}

// The name's length and bytes, from a word buffer at index `at`.
unsigned put_name(uint32_t *w, char const *s, size_t len)
{
  // The length is in bytes and counts no terminator, so a name may hold bytes of any value and may
  // be empty.
  w[0] = uint32_t(len);
  memcpy(&w[1], s, len);
  // Words used, the length word included: 5 bytes take 1 + 2 = 3 words, an empty name takes 1.
  // Bytes past the name in its last word stay as the caller left them, which is why ns_call()
  // zeroes its buffer.
  return 1 + unsigned((len + 3) / 4);
}

// Operation 0 queries, 1 registers and 3 unlinks. Registering has a flags word between the
// operation and the name, which the others lack, so `flags` is dropped for them. An `item` of 0
// registers a name without a value.
[[nodiscard]] int ns_call(uint32_t ns, uint32_t op, uint32_t flags, char const *name, size_t len,
                          uint32_t rcv, uint32_t item = 0)
{
  Utcb *u = utcb();
  // As large as the message registers, and just large enough for a registration of 240 bytes: 3
  // words and 60 of name. Longer names have to be written to the registers directly, as
  // name_spaces() does for 244 and 245 bytes.
  uint32_t w[63] = {};
  unsigned n = 0;
  w[n++] = op;
  if (op == 1)
    w[n++] = flags;
  n += put_name(&w[n], name, len);
  memcpy(u->mr, w, n * 4);
  unsigned items = 0;
  if (item)
    {
      // The value follows the name's last word and takes two registers of its own, so a name sent
      // with a value must be 8 bytes shorter.
      set_map_item(u, n, Qk_fpage::obj(item, 0, 0xf));
      items = 1;
    }
  u->bdr = 0;
  set_rcv_slot(u, 0, rcv);
  return result(call(ns, qk_msgtag_t(Proto_name_space, n, items, 0), Utest::One_second));
}

// The answered capability replaces whatever `rcv` held, which lets a test use one scratch slot for
// many lookups.
[[nodiscard]] int query(uint32_t ns, char const *name, uint32_t rcv)
{ return ns_call(ns, 0, 0, name, strlen(name), rcv); }

// Slot numbers of the root allocator and the root name space. start_loader() sets them in the root
// task; the client reads the same variables because it shares the image, and they are valid there
// because setup_main() maps both capabilities to the same slots.
uint32_t mem, root;

// The size and flags a dataspace reports.
struct Info { int r; uint32_t size; uint32_t flags; };
// Size and flags have a meaning only if r is 0; otherwise they are whatever the registers held.
Info info(uint32_t ds)
{
  int r = send(ds, { Proto_dataspace, { 2 } });
  return { r, utcb()->mr[0], utcb()->mr[2] };
}

// The first word of a dataspace's memory, mapped into a window of its own.
uint32_t volatile *first_word(Case &c, uint32_t ds, unsigned rights)
{
  // Not sent through send(), because the caller needs the address at which the page lands. The
  // message is operation 0, a zero word, the offset as low and high word, two more zero words, and
  // the rights.
  uint32_t const w = next_window();
  Utcb *u = utcb();
  u->mr[0] = 0;
  for (unsigned i = 1; i < 6; ++i)
    u->mr[i] = 0;
  // 4 asks for reading, 6 for reading and writing. A read-only dataspace answers 6 with an error,
  // so the caller must choose by kind.
  u->mr[6] = rights;
  u->bdr = 0;
  set_rcv_window(u, 0, Qk_fpage::mem(w, 12, Qk_fpage::RWX));
  // A refusal is already recorded as a failure here; the caller has only to test for null before
  // it touches the window.
  if (!c.expect_eq("map", result(call(ds, qk_msgtag_t(Proto_dataspace, 7, 0, 0), Utest::One_second)), 0))
    return nullptr;
  return reinterpret_cast<uint32_t volatile *>(w);
}

// The malformed requests every object gets, whatever it serves.
void skeleton(Case &c)
{
  uint32_t const ds = Utest::new_slot(), rm = Utest::new_slot(), ns = Utest::new_slot();
  uint32_t const rom = Utest::new_slot();
  // The chain stops at the first failure, so no table runs against a slot that holds no object.
  if (!c.expect_eq("dataspace", create(mem, ds, Proto_dataspace, { 0x2000 }), 0)
      || !c.expect_eq("region map", create(mem, rm, Proto_rm, {}), 0)
      || !c.expect_eq("name space", create(mem, ns, Proto_name_space, {}), 0)
      || !c.expect_eq("rom", query(root, "rom", rom), 0))
    return;
  // Slot and own protocol of an object under test. The protocol decides some of the expected
  // labels below.
  struct Obj { char const *what; uint32_t slot; int proto; };
  for (Obj o : { Obj{ "allocator", mem, Proto_factory }, Obj{ "root name space", root, Proto_name_space },
                 Obj{ "rom", rom, Proto_name_space }, Obj{ "dataspace", ds, Proto_dataspace },
                 Obj{ "region map", rm, Proto_rm }, Obj{ "name space", ns, Proto_name_space } })
    {
      // The table is built anew for each object since two rows depend on it. The foreign protocol
      // is the region map's, except for the region map itself, which gets the dataspace's.
      // Protocol 0 is answered with 0, meaning unsupported, which is no error.
      if (!expect_all(c, o.slot, {
            { "unknown protocol", { 0x1234, { 0 } }, -QK_EBADPROTO },
            { "a protocol of another object", { o.proto == Proto_rm ? Proto_dataspace : Proto_rm, { 0 } },
              -QK_EBADPROTO },
            { "meta without words", { Proto_meta, {} }, -QK_EMSGTOOSHORT },
            { "own protocol without words", { o.proto, {} }, -QK_EMSGTOOSHORT },
            { "meta op 9", { Proto_meta, { 9 } }, -QK_ENOSYS },
            { "meta info of interface 1", { Proto_meta, { 1, 1 } }, -QK_ERANGE },
            { "meta info of interface -1", { Proto_meta, { 1, 0xffffffff } }, -QK_ERANGE },
            { "meta info without index", { Proto_meta, { 1 } }, -QK_EMSGTOOSHORT },
            { "supports protocol 0", { Proto_meta, { 2, 0 } }, 0 },
          }))
        return;
      // The longest messages: unknown ops (a factory kind) are refused.
      int const want = o.proto == Proto_factory ? -QK_ENODEV : -QK_ENOSYS;
      // An allocator reads word 0 as a kind and so answers with another error than the rest, which
      // read it as an operation. The second call sends a valid meta operation with 62 surplus
      // words, which must be ignored: the answer is still 1.
      if (!c.expect_eq("63 words of an unknown op", send_long(o.slot, o.proto, 0x77, 63), uint32_t(want))
          || !c.expect_eq("63 words of meta", send_long(o.slot, Proto_meta, 0, 63), 1))
        return;
      // Words and items beyond the registers never leave the sender.
      Utcb *u = utcb();
      // 62 words fill registers 0 to 61, so the item's first word is register 62 and its second
      // would be register 63, one past the last.
      u->mr[0] = 0;
      u->mr[62] = QK_ITEM_TYPE_MAP;  // its second word would lie past the registers
      // The error expected is the sender's own overflow and not a label of the object, which shows
      // that the kernel stopped the message before delivery.
      int const r = result(call(o.slot, qk_msgtag_t(Proto_meta, 62, 1, 0), Utest::One_second));
      c.expect("an item beyond the registers fails to send", r == ipc_error_number(Ipc_send_overflow));
      // Asks whether the object supports its own protocol. The answer 1 differs from the 0 that
      // protocol 0 got, so it also shows that the object still tells the two apart.
      if (!c.expect_eq("still serving", send(o.slot, { Proto_meta, { 2, uint32_t(o.proto) } }), 1))
        return;
    }
}

void dataspaces(Case &c)
{
  // Four kinds of dataspace go through one table. `src` is a valid source for the copies, and `rm`
  // is an object that is no dataspace.
  uint32_t const nc = Utest::new_slot(), cont = Utest::new_slot(), src = Utest::new_slot();
  uint32_t const rom = Utest::new_slot(), hello = Utest::new_slot(), kip = Utest::new_slot();
  uint32_t const rm = Utest::new_slot();
  // 6 KiB: the second page is only partly the dataspace's.
  if (!c.expect_eq("non-contiguous", create(mem, nc, Proto_dataspace, { 0x1800 }), 0)
      || !c.expect_eq("contiguous", create(mem, cont, Proto_dataspace, { 0x1800, 1 }), 0)
      || !c.expect_eq("source", create(mem, src, Proto_dataspace, { 0x1000 }), 0)
      || !c.expect_eq("region map", create(mem, rm, Proto_rm, {}), 0)
      || !c.expect_eq("rom", query(root, "rom", rom), 0)
      || !c.expect_eq("hello", query(rom, "hello", hello), 0)
      || !c.expect_eq("kip", query(root, "kip", kip), 0))
    return;

  // `size` is the exact size in bytes, which need not be a multiple of a page; `writable` selects
  // between the two sets of expected labels.
  struct Kind { char const *what; uint32_t slot; uint32_t size; bool writable; };
  for (Kind k : { Kind{ "non-contiguous", nc, 0x1800, true }, Kind{ "contiguous", cont, 0x1800, true },
                  Kind{ "boot module", hello, 26, false }, Kind{ "KIP", kip, 0x1000, false } })
    {
      uint32_t volatile *p = first_word(c, k.slot, k.writable ? 6 : 4);
      if (!p)
        return;
      // Kept so that the first word can be put back after the checks. This matters for dataspaces
      // that others may read.
      uint32_t const before = *p;
      if (k.writable)
        *p = 0x600dcafe;
      // Read back after the write: 0x600dcafe for a writable dataspace, the original word for a
      // read-only one. Either way it is what the second mapping must show later.
      uint32_t const pattern = *p;
      Info const i0 = info(k.slot);
      // The size rounded up to whole pages, the first offset at which no page can be mapped:
      // 0x1800 gives 0x2000, 26 gives 0x1000, and 0x1000 stays.
      uint32_t const end = (k.size + Page - 1) & ~(Page - 1);
      // A read-only dataspace must refuse a complete clear or copy for lack of rights before it
      // looks at ranges or the source. Messages that are too short come before even that, so those
      // rows expect one label for all kinds.
      int const no_w = -QK_EACCESS;
      // Offsets and sizes are pairs of low and high words. Copies are bounded by the exact size:
      // 0x1000 + 0x1000 = 0x2000 exceeds 0x1800 although the last page reaches that far. In the 4
      // GiB row 0x800 + 0xfffff800 is 0x100000000, which a 32-bit sum would turn into 0.
      // Allocating is range-checked for the non-contiguous dataspace, while the other kinds accept
      // it and answer 0.
      if (!expect_all(c, k.slot, {
            { "map at the end", { Proto_dataspace, { 0, 0, end, 0, 0, 0, 4 } }, -QK_ERANGE },
            { "map far beyond", { Proto_dataspace, { 0, 0, 0, 1, 0, 0, 4 } }, -QK_ERANGE },
            { "map without its flags", { Proto_dataspace, { 0, 0, 0, 0, 0, 0 } }, -QK_EMSGTOOSHORT },
            { "map without words", { Proto_dataspace, { 0 } }, -QK_EMSGTOOSHORT },
            { "clear beyond", { Proto_dataspace, { 1, 0, end, 0, 16, 0 } }, k.writable ? -QK_ERANGE : no_w },
            { "clear without its size", { Proto_dataspace, { 1, 0, 0, 0 } }, -QK_EMSGTOOSHORT },
            { "copy_in without a source", { Proto_dataspace, { 3, 0, 0, 0, 0, 0, 16, 0 } },
              -QK_EMSGTOOSHORT },
            { "copy_in from a region map", { Proto_dataspace, { 3, 0, 0, 0, 0, 0, 16, 0 }, rm },
              k.writable ? -QK_EINVAL : no_w },
            { "copy_in past the source", { Proto_dataspace, { 3, 0, 0, 0, 0x800, 0, 0x1000, 0 }, src },
              k.writable ? -QK_ERANGE : no_w },
            { "copy_in from beyond the source", { Proto_dataspace, { 3, 0, 0, 0, 0x2000, 0, 4, 0 }, src },
              k.writable ? -QK_ERANGE : no_w },
            { "copy_in past the end", { Proto_dataspace, { 3, 0, 0x1000, 0, 0, 0, 0x1000, 0 }, src },
              k.writable ? -QK_ERANGE : no_w },
            { "copy_in of 4 GiB", { Proto_dataspace, { 3, 0, 0x800, 0, 0, 0, 0xfffff800, 0 }, src },
              k.writable ? -QK_ERANGE : no_w },
            { "allocate at the end", { Proto_dataspace, { 4, 0, end, 0, 1, 0 } },
              k.slot == nc ? -QK_ERANGE : 0 },
            { "allocate past the size", { Proto_dataspace, { 4, 0, 0x1900, 0, 0x10000000, 0 } },
              k.slot == nc ? -QK_ERANGE : 0 },
            { "unknown op", { Proto_dataspace, { 5 } }, -QK_ENOSYS },
          }))
        return;
      // These requests are well formed and in range, so the missing right is the one ground for
      // refusal. Mapping reports it with another label than clear and copy. A failure here does
      // not return, so the checks for unchanged state still run.
      if (!k.writable)
        expect_all(c, k.slot, {
          { "map for writing", { Proto_dataspace, { 0, 0, 0, 0, 0, 0, 6 } }, -QK_EPERM },
          { "clear", { Proto_dataspace, { 1, 0, 0, 0, 16, 0 } }, -QK_EACCESS },
          { "copy_in", { Proto_dataspace, { 3, 0, 0, 0, 0, 0, 16, 0 }, src }, -QK_EACCESS },
        });
      // Nothing changed: the size, the flags and the content.
      Info const i1 = info(k.slot);
      c.expect_eq("info", i1.r, 0);
      c.expect_eq("the same size", i1.size, i0.size);
      c.expect_eq("the same flags", i1.flags, i0.flags);
      // A new window, so the content is fetched from the dataspace again and not merely read
      // through the old mapping. The null test guards the read if mapping failed.
      uint32_t volatile *p1 = first_word(c, k.slot, 4);
      c.expect("the same content", p1 && *p1 == pattern);
      // For a size of 0x1800 this is offset 0x1000, the page that is only half used: it must map,
      // whereas `end` one page on was refused above.
      c.expect_eq("mapped in its last page",
                  send(k.slot, { Proto_dataspace, { 0, 0, end - Page, 0, 0, 0, 4 } }), 0);
      // Goes through the first mapping, which is still in place because each later answer landed
      // in a window of its own.
      if (k.writable)
        *p = before;
    }
  // A writable dataspace without the right to write.
  uint32_t const ro = Utest::new_slot();
  // Makes a second capability to the same dataspace in the client's own task, with fewer rights.
  // The rows show that the right to write is judged by the capability a request comes through and
  // not by the object alone. The shift turns a slot number into a capability address.
  if (c.expect_eq("read-only copy", task_map(Cap_own_task, Cap_own_task, Qk_fpage::obj(nc, 0, 4), ro << 12), 0))
    expect_all(c, ro, {
      { "map for writing", { Proto_dataspace, { 0, 0, 0, 0, 0, 0, 6 } }, -QK_EPERM },
      { "clear", { Proto_dataspace, { 1, 0, 0, 0, 16, 0 } }, -QK_EACCESS },
      { "copy_in", { Proto_dataspace, { 3, 0, 0, 0, 0, 0, 16, 0 }, src }, -QK_EACCESS },
    });
}

// Operation 5 lists regions and 6 lists areas, here from address 0. The label is the number of
// entries and each entry is two words, so `pairs` needs room for 62 words, or 31 entries. The
// words must be copied at once, before the next request overwrites the registers.
uint32_t list(uint32_t rm, uint32_t op, uint32_t *pairs)
{
  int n = send(rm, { Proto_rm, { op, 0 } });
  for (int i = 0; i < 2 * n && i < 62; ++i)
    pairs[i] = utcb()->mr[i];
  return uint32_t(n);
}

void region_map(Case &c)
{
  uint32_t const rm = Utest::new_slot(), ds = Utest::new_slot(), hello = Utest::new_slot();
  uint32_t const rom = Utest::new_slot(), ns = Utest::new_slot();
  if (!c.expect_eq("region map", create(mem, rm, Proto_rm, {}), 0)
      || !c.expect_eq("dataspace", create(mem, ds, Proto_dataspace, { 0x1000 }), 0)
      || !c.expect_eq("name space", create(mem, ns, Proto_name_space, {}), 0)
      || !c.expect_eq("rom", query(root, "rom", rom), 0)
      || !c.expect_eq("hello", query(rom, "hello", hello), 0))
    return;
  // Three places far apart, so that each row touches one of them. Rows that need an unused address
  // take 0x40000000 or 0x50000000.
  constexpr uint32_t At = 0x10000000, Area = 0x20000000, Ro = 0x30000000;
  // Two pages of a one-page dataspace, an area, a read-only region.
  if (!c.expect_eq("attach", send(rm, { Proto_rm, { 0, At, 0x2000, 6, 0, 0, 0 }, ds }), 0)
      || !c.expect_eq("area", send(rm, { Proto_rm, { 3, Area, 0x10000, 0, 0 } }), 0)
      || !c.expect_eq("read-only", send(rm, { Proto_rm, { 0, Ro, 0x1000, 4, 0, 0, 0 }, ds }), 0))
    return;
  // The state before the bad requests, to be compared word for word afterwards.
  uint32_t regions[62], areas[62];
  // Taken after the setup and before the table, so the lists contain the two regions and the area
  // made above.
  uint32_t const nr = list(rm, 5, regions), na = list(rm, 6, areas);

  // Attach takes start, size, flags, offset as two words, and alignment. Some rows aim at sums:
  // 0xbffff000 + 0x2000 crosses 0xc0000000, and 0xfffff000 + 0xffffffff wraps in 32 bits. The
  // region at At is two pages over a one-page dataspace, so a fault at At + 0x1000 hits a region
  // but no memory. A fault word holds the address with the kind in its low bits: 1 for a read, 3
  // for a write, 5 for an instruction fetch.
  if (!expect_all(c, rm, {
        // Attach.
        { "size 0", { Proto_rm, { 0, 0x40000000, 0, 4, 0, 0, 0 }, ds }, -QK_EINVAL },
        { "refused flag", { Proto_rm, { 0, 0x40000000, 0x1000, 0x404, 0, 0, 0 }, ds }, -QK_EINVAL },
        { "no dataspace", { Proto_rm, { 0, 0x40000000, 0x1000, 4, 0, 0, 0 } }, -QK_ENOENT },
        { "a name space as dataspace", { Proto_rm, { 0, 0x40000000, 0x1000, 4, 0, 0, 0 }, ns }, -QK_ENOENT },
        { "writable rom", { Proto_rm, { 0, 0x40000000, 0x1000, 6, 0, 0, 0 }, hello }, -QK_EPERM },
        { "writable without W", { Proto_rm, { 0, 0x40000000, 0x1000, 6, 0, 0, 0 }, ds, 0xe }, -QK_EPERM },
        { "overlap", { Proto_rm, { 0, At + 0x1000, 0x1000, 4, 0, 0, 0 }, ds }, -QK_EADDRNOTAVAIL },
        { "over an area", { Proto_rm, { 0, Area, 0x1000, 4, 0, 0, 0 }, ds }, -QK_EADDRNOTAVAIL },
        { "in no area", { Proto_rm, { 0, 0x40000000, 0x1000, 0x40004, 0, 0, 0 }, ds }, -QK_EADDRNOTAVAIL },
        { "across the top", { Proto_rm, { 0, 0xbffff000, 0x2000, 4, 0, 0, 0 }, ds }, -QK_EADDRNOTAVAIL },
        { "beyond the top", { Proto_rm, { 0, 0xc0000000, 0x1000, 4, 0, 0, 0 }, ds }, -QK_EADDRNOTAVAIL },
        { "at the last page", { Proto_rm, { 0, 0xfffff000, 0xffffffff, 4, 0, 0, 0 }, ds },
          -QK_EADDRNOTAVAIL },
        { "search for 4 GiB", { Proto_rm, { 0, 0, 0xfffff000, 0x20004, 0, 0, 0 }, ds }, -QK_EADDRNOTAVAIL },
        { "search at alignment 33", { Proto_rm, { 0, 0, 0x1000, 0x20004, 0, 0, 33 }, ds },
          -QK_EADDRNOTAVAIL },
        { "attach without alignment", { Proto_rm, { 0, 0x40000000, 0x1000, 4, 0, 0 }, ds },
          -QK_EMSGTOOSHORT },
        // Detach.
        { "detach what is not attached", { Proto_rm, { 1, 0x40000000, 0x1000, 0 } }, -QK_ENOENT },
        { "detach an area", { Proto_rm, { 1, Area, 0x1000, 0 } }, -QK_ENOENT },
        { "detach size 0", { Proto_rm, { 1, At, 0, 0 } }, -QK_EINVAL },
        { "detach without size", { Proto_rm, { 1, At } }, -QK_EMSGTOOSHORT },
        // Areas.
        { "area of size 0", { Proto_rm, { 3, 0x50000000, 0, 0, 0 } }, -QK_EINVAL },
        { "area over an area", { Proto_rm, { 3, Area + 0x8000, 0x10000, 0, 0 } }, -QK_EADDRNOTAVAIL },
        { "area beyond the top", { Proto_rm, { 3, 0xc0000000, 0x1000, 0, 0 } }, -QK_EADDRNOTAVAIL },
        { "area without alignment", { Proto_rm, { 3, 0x50000000, 0x1000, 0 } }, -QK_EMSGTOOSHORT },
        { "free what is no area", { Proto_rm, { 4, 0x50000000 } }, -QK_ENOENT },
        { "free a region", { Proto_rm, { 4, At } }, -QK_ENOENT },
        { "list without start", { Proto_rm, { 5 } }, -QK_EMSGTOOSHORT },
        { "op 2", { Proto_rm, { 2, 0, 0 } }, -QK_EPERM },
        { "op 2 short", { Proto_rm, { 2, 0 } }, -QK_EMSGTOOSHORT },
        { "op 7", { Proto_rm, { 7 } }, -QK_ENOSYS },
        // Faults: beyond the dataspace, unattached, against the rights.
        { "fault beyond the dataspace", { Proto_page_fault, { At + 0x1000 + 1, 0 } }, -QK_ENOMEM },
        { "fault where nothing is", { Proto_page_fault, { 0x40000000 + 1, 0 } }, -QK_ENOMEM },
        { "fault in an area", { Proto_page_fault, { Area + 1, 0 } }, -QK_ENOMEM },
        { "fault in page 0", { Proto_page_fault, { 1, 0 } }, -QK_ENOMEM },
        { "write fault read-only", { Proto_page_fault, { Ro + 3, 0 } }, -QK_EACCESS },
        { "instruction fault", { Proto_page_fault, { At + 5, 0 } }, -QK_EACCESS },
        { "fault without pc", { Proto_page_fault, { At + 1 } }, -QK_EMSGTOOSHORT },
        { "I/O fault", { Proto_io_fault, { 0, 0 } }, -QK_ENOMEM },
      }))
    return;
  // Nothing changed: the same regions and areas, and the first page still
  // maps.
  uint32_t r2[62], a2[62];
  // The count is compared first, then the entries, at 8 bytes for each pair of words.
  c.expect_eq("the same regions", list(rm, 5, r2), nr);
  c.expect("at the same places", memcmp(regions, r2, nr * 8) == 0);
  c.expect_eq("the same areas", list(rm, 6, a2), na);
  c.expect("at the same places", memcmp(areas, a2, na * 8) == 0);
  // A write fault on the page the dataspace does cover. It shows that the region still resolves
  // after its neighbour page was refused.
  c.expect_eq("fault in the first page", send(rm, { Proto_page_fault, { At + 3, 0 } }), 0);
  // Comes last because it changes the map. The size is the whole region, and the repeated request
  // must then find nothing left at that address.
  c.expect_eq("detach it", send(rm, { Proto_rm, { 1, At, 0x2000, 0 } }), 0);
  c.expect_eq("detach again", send(rm, { Proto_rm, { 1, At, 0x2000, 0 } }), uint32_t(-QK_ENOENT));
}

void name_spaces(Case &c)
{
  // `any` is a scratch slot: it takes every answered capability in this case, each one replacing
  // the one before.
  uint32_t const ns = Utest::new_slot(), rom = Utest::new_slot(), ds = Utest::new_slot();
  uint32_t const any = Utest::new_slot();
  if (!c.expect_eq("name space", create(mem, ns, Proto_name_space, {}), 0)
      || !c.expect_eq("dataspace", create(mem, ds, Proto_dataspace, { 0x1000 }), 0)
      || !c.expect_eq("rom", query(root, "rom", rom), 0))
    return;
  // The longest names a message holds: with a capability, and without.
  char longest[240];
  // Both long names consist of the same letter and differ in length alone, so a lookup that
  // compared just a prefix would confuse them.
  memset(longest, 'n', sizeof longest);
  // 63 registers less operation, flags, length and the item's two words leave 58 words, or 232
  // bytes. Without an item it is 60 words, or 240 bytes.
  constexpr size_t With_item = 232;
  c.expect_eq("the longest name with a value", ns_call(ns, 1, 0, longest, With_item, any, ds), 0);
  c.expect_eq("found", ns_call(ns, 0, 0, longest, With_item, any), 0);
  // Registered without a capability, so the entry exists but has nothing to give: a query gets the
  // label for "not yet" and not the one for an unknown name.
  c.expect_eq("the longest name", ns_call(ns, 1, 0, longest, sizeof longest, any), 0);
  c.expect_eq("without value", ns_call(ns, 0, 0, longest, sizeof longest, any), uint32_t(-QK_EAGAIN));
  c.expect_eq("a name without value", ns_call(ns, 1, 0, "empty", 5, any), 0);
  c.expect_eq("entry", ns_call(ns, 1, 0, "ds", 2, any, ds), 0);

  // A row names its own name space, since the table covers one the test made, the boot modules'
  // and the root's.
  struct Ns_bad { char const *what; uint32_t ns; uint32_t op; char const *name; size_t len; int want; };
  // The value `ds` is sent along with registrations alone. The expected labels tell apart a name
  // that is missing, a name that is taken, a malformed name, and a name space or entry that may
  // not be changed.
  for (Ns_bad b : {
         Ns_bad{ "query of nothing", ns, 0, "nothing", 7, -QK_ENOENT },
         Ns_bad{ "query of the empty name", ns, 0, "", 0, -QK_ENOENT },
         Ns_bad{ "query of a slash", ns, 0, "/", 1, -QK_ENOENT },
         Ns_bad{ "query without value", ns, 0, "empty", 5, -QK_EAGAIN },
         Ns_bad{ "query one byte shorter", ns, 0, longest, With_item - 1, -QK_ENOENT },
         Ns_bad{ "register existing", ns, 1, "ds", 2, -QK_EEXIST },
         Ns_bad{ "register the empty name", ns, 1, "", 0, -QK_EINVAL },
         Ns_bad{ "register a path", ns, 1, "a/b", 3, -QK_EINVAL },
         Ns_bad{ "register in rom", rom, 1, "x", 1, -QK_EPERM },
         Ns_bad{ "unlink in rom", rom, 3, "hello", 5, -QK_EPERM },
         Ns_bad{ "unlink nothing", ns, 3, "nothing", 7, -QK_ENOENT },
         Ns_bad{ "unlink the empty name", ns, 3, "", 0, -QK_ENOENT },
         Ns_bad{ "register in the root", root, 1, "rom", 3, -QK_EEXIST },
         Ns_bad{ "unlink in the root", root, 3, "rom", 3, -QK_EACCESS },
         Ns_bad{ "unlink of a static path", root, 3, "mem/x", 5, -QK_EACCESS },
       })
    if (!c.expect_eq(b.what, ns_call(b.ns, b.op, 0, b.name, b.len, any, b.op == 1 ? ds : 0),
                     uint32_t(b.want)))
      return;
  // Capabilities the root task receives, wanted or not, take the place of
  // earlier ones.
  c.expect_eq("a capability", ns_call(ns, 1, 0, "log", 3, any, Cap_log), 0);
  // Operation 0 of the meta protocol takes no capability, yet must answer 1 as usual when one
  // comes along. The registration that follows then checks that the next capability still arrives
  // as itself.
  for (uint32_t o : { mem, ns, root })
    c.expect_eq("a capability where none is wanted", send(o, { Proto_meta, { 0 }, Cap_log }), 1);
  c.expect_eq("another capability", ns_call(ns, 1, 0, "log2", 4, any, Cap_log), 0);
  c.expect_eq("found", query(ns, "log2", any), 0);
  c.expect_eq("a capability in place", task_cap_valid(Cap_own_task, any), 1);
  Utcb *u = utcb();
  // A length of 0xffffffff rounded up to words wraps to 0 in 32-bit arithmetic, so a test of the
  // rounded count alone would let it pass. A length of 5 needs two words where the message has
  // one.
  if (!expect_all(c, ns, {
        { "name length -1", { Proto_name_space, { 0, 0xffffffff, 0 } }, -QK_EMSGTOOSHORT },
        { "name beyond the message", { Proto_name_space, { 0, 5, 0x41414141 } }, -QK_EMSGTOOSHORT },
        { "query without name", { Proto_name_space, { 0 } }, -QK_EMSGTOOSHORT },
        { "register without name", { Proto_name_space, { 1, 0 } }, -QK_EMSGTOOSHORT },
        { "op 2", { Proto_name_space, { 2 } }, -QK_ENOSYS },
        { "op 9", { Proto_name_space, { 9 } }, -QK_ENOSYS },
      }))
    return;
  // The longest name a message holds, and one byte more.
  c.expect_eq("a name longer than the message", send_long(ns, Proto_name_space, 0, 63),
              uint32_t(-QK_EMSGTOOSHORT));
  // 63 registers less operation and length leave 61 words, which is 244 bytes. The name fits
  // exactly, so the object has to look it up and report it missing, not call the message short.
  u->mr[1] = 244;
  memset(&u->mr[2], 'q', 244);
  c.expect_eq("query of 244 bytes", result(call(ns, qk_msgtag_t(Proto_name_space, 63, 0, 0))),
              uint32_t(-QK_ENOENT));
  // Operation and length are written again because the answer used the same registers. The message
  // is as long as before, but 245 bytes need a 62nd word.
  u->mr[0] = 0;
  u->mr[1] = 245;
  c.expect_eq("query of 245 bytes", result(call(ns, qk_msgtag_t(Proto_name_space, 63, 0, 0))),
              uint32_t(-QK_EMSGTOOSHORT));
  // Nothing changed.
  c.expect_eq("ds still there", query(ns, "ds", any), 0);
  // A successful lookup says that some capability came. Asking it for its size and flags shows
  // that it is a dataspace.
  c.expect_eq("a dataspace", send(any, { Proto_dataspace, { 2 } }), 0);
  c.expect_eq("hello still in rom", query(rom, "hello", any), 0);
  c.expect_eq("rom still in the root", query(root, "rom", any), 0);
  c.expect_eq("the longest name still", ns_call(ns, 0, 0, longest, With_item, any), 0);
  // Removing the long name shows that the entry was a normal one throughout; the query after it
  // must fail.
  c.expect_eq("unlink it", ns_call(ns, 3, 0, longest, With_item, any), 0);
  c.expect_eq("gone", ns_call(ns, 0, 0, longest, With_item, any), uint32_t(-QK_ENOENT));
}

void allocators(Case &c)
{
  // The child's limit is small enough to be used up exactly, which makes any charge left behind by
  // a refused request visible.
  uint32_t const child = Utest::new_slot(), slot = Utest::new_slot();
  if (!c.expect_eq("child of 64 KiB", create(mem, child, Proto_factory, { 0x10000 }), 0))
    return;
  // Both allocators must give the same labels, so a refusal does not depend on how much is left.
  // The tag 0x80001 announces a value of two words, low word first: 0, 2 is 8 GiB. A limit of
  // 0xffffffff is refused as -1 when sent as a signed integer, but as the two words 0xffffffff, 0
  // it is a large positive number and fails for want of memory.
  for (uint32_t a : { mem, child })
    if (!expect_all(c, a, {
          { "no words", { Proto_factory, {} }, -QK_EMSGTOOSHORT },
          { "unknown kind", { Proto_factory, { 0x4002 } }, -QK_ENODEV },
          { "kind 0", { Proto_factory, { 0 } }, -QK_ENODEV },
          { "dataspace of size 0", { Proto_factory, { 0x4000, Factory_arg_int, 0 } }, -QK_ERANGE },
          { "dataspace of 8 GiB", { Proto_factory, { 0x4000, 0x80001, 0, 2 } }, -QK_ERANGE },
          { "all but 1 GiB", { Proto_factory, { 0x4000, Factory_arg_int, 0xc0000000,
                                                Factory_arg_int, 1 } }, -QK_ENOMEM },
          { "size as a string", { Proto_factory, { 0x4000, 0x40002, 0x41414141 } }, -QK_EINVAL },
          { "size beyond the message", { Proto_factory, { 0x4000, 0x80001, 0 } }, -QK_EMSGTOOSHORT },
          { "alignment 32", { Proto_factory, { 0x4000, Factory_arg_int, 0x1000, Factory_arg_int, 1,
                                               Factory_arg_int, 32 } }, -QK_ERANGE },
          { "allocator without limit", { Proto_factory, { uint32_t(Proto_factory) } }, -QK_EINVAL },
          { "allocator of limit -1", { Proto_factory, { uint32_t(Proto_factory), Factory_arg_int,
                                                        0xffffffff } }, -QK_EINVAL },
          { "allocator of 4 GiB", { Proto_factory, { uint32_t(Proto_factory), 0x80001, 0, 1 } },
            -QK_EINVAL },
          { "allocator of all 4 GiB", { Proto_factory, { uint32_t(Proto_factory), 0x80001, 0xffffffff, 0 } },
            -QK_ENOMEM },
          { "debug without words", { -32768, {} }, -QK_EMSGTOOSHORT },
        }))
      return;
  c.expect_eq("beyond the parent's limit", create(child, slot, Proto_factory, { 0x10001 }), uint32_t(-QK_ENOMEM));
  // One page of the 64 KiB is already in use, so a request for all of it must fail although it
  // equals the limit.
  c.expect_eq("beyond what is left", create(child, slot, Proto_dataspace, { 0x10000, 1 }), uint32_t(-QK_ENOMEM));
  // Nothing was charged: all of the child but the page of the object's own.
  c.expect_eq("the whole child", create(child, slot, Proto_dataspace, { 0xf000, 1 }), 0);
  // 0x10000 less the one page 0x1000 is 0xf000. It fits only if none of the refused requests above
  // left anything charged.
  c.expect_eq("and the root still makes objects", create(mem, Utest::new_slot(), Proto_factory, { 0x10000 }), 0);
}

void pager0(Case &c)
{
  using namespace Qk::Pager0;
  // The gate comes from the name space and is not the client's pager capability. The root pager
  // must treat the two differently, which the end of this case checks.
  uint32_t const gate = Utest::new_slot();
  if (!c.expect_eq("pager0", query(root, "pager0", gate), 0))
    return;
  // A page of the root task's own memory: given to the root task only.
  static uint32_t volatile own[Page / 4] __attribute__((aligned(Page)));
  // A known value, so that the last checks can tell that the page was neither cleared nor
  // exchanged.
  own[0] = 0x0000beef;
  uint32_t const mine = reinterpret_cast<uint32_t>(&own[0]);
  // The flexpage as one word: the page's address with order 12 and all rights. The same word is
  // refused through the gate and granted through the pager capability.
  uint32_t const fp = Qk_fpage::mem(mine, 12, Qk_fpage::RWX).raw;
  // A flexpage that is malformed (below page size, not aligned to its order, or of the wrong type)
  // gets one label, and a well-formed one that may not be given out gets another. For example,
  // 0x101000 is no multiple of the 8 KiB of order 13, whereas order 31 at 0 is well formed and
  // refused for its content.
  if (!expect_all(c, gate, {
        { "the root task's page", { Proto_pager0, { request_word(Op_ram), fp } }, -QK_ENOMEM },
        { "a fault on it", { Proto_page_fault, { mine | 3, 0 } }, -QK_ENOMEM },
        { "a 2 GiB range", { Proto_pager0, { request_word(Op_ram), Qk_fpage::mem(0, 31, 7).raw } },
          -QK_ENOMEM },
        { "order 11", { Proto_pager0, { request_word(Op_ram), Qk_fpage::mem(0x100000, 11, 7).raw } },
          -QK_EINVAL },
        { "unaligned", { Proto_pager0, { request_word(Op_ram), Qk_fpage::mem(0x101000, 13, 7).raw } },
          -QK_EINVAL },
        { "an object flexpage", { Proto_pager0, { request_word(Op_ram), Qk_fpage::obj(0x100, 12, 7).raw } },
          -QK_EINVAL },
        { "RAM as I/O memory", { Proto_pager0, { request_word(Op_iomem), fp } }, -QK_ENOMEM },
        { "RAM beyond the address space", { Proto_pager0, { request_word(Op_ram), Qk_fpage::mem(0, 40, 7).raw } },
          -QK_ENOMEM },
        { "I/O memory beyond the address space",
          { Proto_pager0, { request_word(Op_iomem), Qk_fpage::mem(0, 63, 7).raw } }, -QK_ENOMEM },
        { "order 33 off 0", { Proto_pager0, { request_word(Op_ram), Qk_fpage::mem(0x1000, 33, 7).raw } },
          -QK_EINVAL },
        { "the root pager's own page", { Proto_pager0, { request_word(Op_ram), Qk_fpage::mem(Pager0_image, 12, 7).raw } },
          -QK_ENOMEM },
        { "a fault on it", { Proto_page_fault, { Pager0_image | 1, 0 } }, -QK_ENOMEM },
        { "a fault on the kernel's", { Proto_page_fault, { 0x1000 | 1, 0 } }, -QK_ENOMEM },
        { "a fault on device memory", { Proto_page_fault, { 0x3f200000 | 1, 0 } }, -QK_ENOMEM },
        { "block of order 0", { Proto_pager0, { request_word(Op_free_block), 0 } }, -QK_EINVAL },
        { "block of order 63", { Proto_pager0, { request_word(Op_free_block), free_block_arg(63) } },
          -QK_ENOMEM },
        { "op 0x50", { Proto_pager0, { 0xffffff50, 0 } }, -QK_ENOSYS },
        { "op 0xf0", { Proto_pager0, { 0xfffffff0, 0 } }, -QK_ENOSYS },
        { "a word without the base", { Proto_pager0, { 0x60, fp } }, -QK_ENOSYS },
        { "no words", { Proto_pager0, {} }, -QK_EMSGTOOSHORT },
        { "no flexpage", { Proto_pager0, { request_word(Op_ram) } }, -QK_EMSGTOOSHORT },
        { "I/O fault", { Proto_io_fault, { 0, 0 } }, -QK_EINVAL },
        { "gate of another protocol", { Proto_factory, { 0x4000 } }, -QK_ENODEV },
        { "gate without protocol", { Proto_factory, {} }, -QK_EMSGTOOSHORT },
        { "meta without words", { Proto_meta, {} }, -QK_EMSGTOOSHORT },
        { "meta op 9", { Proto_meta, { 9 } }, -QK_ENOSYS },
        { "meta info of interface 1", { Proto_meta, { 1, 1 } }, -QK_ERANGE },
        { "unknown label", { 0x1234, { 0 } }, -QK_EBADPROTO },
      }))
    return;
  c.expect_eq("63 words of an unknown op", send_long(gate, Proto_pager0, 0xffffff50, 63), uint32_t(-QK_ENOSYS));
  // An exception through the gate is not answered, and stops nothing.
  Utcb *u = utcb();
  // No reply is due, so the expected outcome is that the send succeeds and the wait for the answer
  // runs out. The explicit timeouts bound that wait.
  u->mr[0] = 0;
  c.expect_eq("exception unanswered",
              result(call(gate, qk_msgtag_t(Proto_exception, 1, 0, 0),
                          timeouts(timeout_us(1000000), timeout_us(200000)))),
              uint32_t(ipc_error_number(Ipc_recv_timeout)));
  // Nothing changed: the page is still the root task's, and the gate serves.
  c.expect_eq("still the root task's", send(Cap_pager, { Proto_pager0, { request_word(Op_ram), fp } }), 0);
  // The granted request mapped the page once more, and its content must have survived that.
  c.expect_eq("with its content", own[0], 0x0000beef);
  // A request the gate does serve, to show that it still works after the unanswered exception.
  c.expect_eq("the KIP through the gate", send(gate, { Proto_pager0, { request_word(Op_kip) } }), 0);
}

// Each case makes its own objects, so one that stops early does not take objects away from the
// next. The thread parks at the end because nothing called it and it has nowhere to return to.
void client_main()
{
  Utest::run("skeleton", skeleton, "KADOTEST");
  Utest::run("dataspaces", dataspaces, "KADOTEST");
  Utest::run("region_map", region_map, "KADOTEST");
  Utest::run("name_spaces", name_spaces, "KADOTEST");
  Utest::run("allocators", allocators, "KADOTEST");
  Utest::run("pager0", pager0, "KADOTEST");
  Utest::summary("kado_bad", "KADOTEST");
  park();
}

// One page for the deepest case, tables and buffers included; the four lists in region_map() alone
// take 992 bytes. A larger table or array may call for a larger stack.
alignas(8) char client_stack[4096];

// The client runs in a task of its own, as a started program would: the
// objects it names arrive at the root task as its objects, not as local
// slots. It shares the root task's image (its code and data, mapped one to
// one) and has the log, the root-pager gate, "mem" and the root name space.
void setup_main()
{
  // Used for its checks alone, outside any run of a case, so a failure has to be printed by hand
  // below.
  Utest::Case c;
  uint32_t const task = Utest::new_slot(), rm = Utest::new_slot();
  uint32_t slot;
  // The UTCB area given to the task is the address later passed to the thread, and the two must
  // agree. The task's own capability goes to Cap_own_task in the new task, so that task_map() in
  // the client acts on the client. If a step fails, the remaining capabilities are skipped.
  if (!c.expect_eq("task", create_task(Cap_factory, task, Qk_fpage::mem(0xbfff0000, 12, 0)), 0)
      || !c.expect_eq("region map", create(mem, rm, Proto_rm, {}), 0)
      || !c.expect_eq("image", Kado_test::map_image(task), 0)
      || !c.expect_eq("own task", task_map(task, Cap_own_task, Qk_fpage::obj(task, 0, 0xf), Cap_own_task << 12), 0))
    ;
  else
    for (uint32_t s : { uint32_t(Cap_log), uint32_t(Cap_pager), mem, root, rm })
      if (!c.expect_eq("capability", task_map(task, Cap_own_task, Qk_fpage::obj(s, 0, 0xf), s << 12), 0))
        break;
  // The new, empty region map is both pager and exception handler of the client, so a stray access
  // ends at an object without regions. The stack grows down, hence its end is passed as the start
  // value.
  if (!c.failed())
    (void)c.expect_eq("client", Utest::start_thread({ .entry = client_main, .handler = rm, .pager = rm,
                                                      .task = task, .utcb = 0xbfff0000,
                                                      .stack = reinterpret_cast<uint32_t>(client_stack + sizeof client_stack) },
                                                    &slot), 0);
  // Without a client none of the cases runs and no summary appears, so this line is the only sign
  // of what went wrong.
  if (c.failed())
    Utest::print_line(Utest::Text() << "KADOTEST: setup: FAIL " << c.detail());
  park();
}

} // namespace

namespace Kado {

void start_loader(Cmdline::Word, Cmdline::Word)
{
  // obj_cap() gives a capability address; dropping its low 12 bits gives the slot number used
  // throughout, for instance 0x123000 becomes 0x123.
  mem = Allocator::root().obj_cap() >> 12;
  root = root_name_space->obj_cap() >> 12;
  // Started last, because setup_main() passes both slots on to the client. The two command-line
  // words are not used.
  Kado_test::start_client_thread(setup_main);
}

} // namespace Kado
