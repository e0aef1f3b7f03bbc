/*
 * Serves the console through messages, which handle_op sorts by label into log operations and
 * interrupt-controller requests. Writes go byte by byte to putchar, and reads drain typed bytes
 * from Vkey into the caller's UTCB; both translate line ends by the mode words that set_attributes
 * stores. A constructor function builds the one instance in static storage and registers it, and
 * vlog's result is usable only after that.
 */
#include "log_object.h"

#include "initial_kobjects.h"
#include "kobject_helper.h"
#include "kstdio.h"
#include "panic.h"
#include "proc.h"
#include "qk/utcb.h"
#include "vkey.h"

Kobject_typeinfo const Vlog::typeinfo = Kobject_typeinfo::of<Vlog, Kobject>();

namespace {

bool _constructed;
// Raw bytes instead of a Vlog variable: the object begins when init places it here, and no
// destructor is registered for exit.
alignas(Vlog) unsigned char storage[sizeof(Vlog)];

[[gnu::constructor]] void init_vlog()
{
  Vlog::init();
  Initial_kobjects::register_obj(Vlog::vlog(), Initial_kobjects::Log);
}

// What a read stores for the typed byte c; -1 drops it.
[[nodiscard]] int read_byte(int c, Mword iflags)
{
  // A typed newline is treated as the carriage return it turns into, so the carriage-return flags
  // apply to it too: with Log_in_cr_to_nl also set it ends up as a newline again.
  if (c == '\n' && (iflags & Qk::Log_in_nl_to_cr))
    {
      if (iflags & Qk::Log_in_drop_cr)
        return -1;
      return (iflags & Qk::Log_in_cr_to_nl) ? '\n' : '\r';
    }
  if (c == '\r')
    {
      if (iflags & Qk::Log_in_drop_cr)
        return -1;
      if (iflags & Qk::Log_in_cr_to_nl)
        return '\n';
    }
  return c;
}

} // namespace

Vlog::Vlog()
{
  Vkey::set_irq(pin_slot());
  Vkey::set_echo(Vkey::Echo_crnl);
}

void Vlog::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  bool const recv = dst & Kobject_helper_base::Op_recv;
  Kobject_helper_base::invoke_handler(dst, f, utcb,
    [&](qk_msgtag_t tag, Qk::Utcb const *, Qk::Utcb *out) {
      return handle_op(rights, tag, utcb, out, recv);
    });
}

qk_msgtag_t Vlog::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Qk::Utcb *out,
                            bool recv)
{
  switch (tag.label())
    {
    case Qk::Proto_log:
      return log_op(rights, tag, utcb, out, recv);
    case Qk::Proto_irq:
      return icu_op(rights, tag, utcb, out);
    default:
      return error_tag(Qk::QK_EBADPROTO);
    }
}

qk_msgtag_t Vlog::log_op(Mword rights, qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out,
                         bool recv)
{
  Qk::Log_msg const m(in);
  switch (m.op())
    {
    case Qk::Log_write:
      write(tag, in);
      return Then_receive;
    case Qk::Log_set_attr:
      set_attributes(in);
      return qk_msgtag_t();
    case Qk::Log_get_attr:
      {
        Qk::Log_msg const r(out);
        r.input() = _iflags;
        r.output() = _oflags;
        r.local() = _lflags;
        return qk_msgtag_t(0, 4, 0, 0);
      }
    // Any other op is a read, since the op word also carries the size limit that read extracts
    // from it.
    default:
      // Without a receive phase the bytes would be lost.
      if (!recv)
        return qk_msgtag_t();
      if (!(rights & Qk::Cap_right_w))
        return error_tag(Qk::QK_EPERM);
      return read(m.op(), out);
    }
}

void Vlog::write(qk_msgtag_t tag, Qk::Utcb const *in) const
{
  Qk::Log_msg const m(in);
  Mword const n = m.count();
  // The bytes must lie within the words that the message carries.
  Mword const carried = tag.words() > 2 ? (tag.words() - 2) * sizeof(Mword) : 0;
  // A tag of 4 words carries 2 * sizeof(Mword) bytes. A larger count prints nothing at all, not a
  // shortened text, and the caller gets no error.
  if (n < 1 || n > Qk::Log_max_write || n > carried)
    return;
  unsigned char const *const s = m.write_bytes();
  for (Mword i = 0; i < n; ++i)
    {
      unsigned char const b = s[i];
      if (b == '\r' && (_oflags & Qk::Log_out_cr_to_nl))
        putchar('\n');
      else if (!(b == '\r' && (_oflags & Qk::Log_out_drop_cr)))
        putchar(b);
    }
}

void Vlog::set_attributes(Qk::Utcb const *in)
{
  Qk::Log_msg const m(in);
  _iflags = m.input();
  // Log_out_post is forced on, so a later Log_get_attr can return more than was set.
  _oflags = m.output() | Qk::Log_out_post;
  _lflags = m.local();
  if (!(_lflags & Qk::Log_local_echo))
    Vkey::set_echo(Vkey::Echo_none);
  else
    Vkey::set_echo((_oflags & Qk::Log_out_cr_to_nl) ? Vkey::Echo_crnl : Vkey::Echo_typed);
}

qk_msgtag_t Vlog::read(Mword mr0, Qk::Utcb *out)
{
  Mword max = Qk::log_read_max(mr0);
  if (max > Qk::Log_max_read)
    max = Qk::Log_max_read;
  Qk::Log_msg const r(out);
  unsigned char *const buf = r.read_bytes();
  Mword count = 0;
  // Peek and consume are separate steps, so the lock spans the whole loop; otherwise two readers
  // could peek the same byte and consume two.
  Spin_lock_guard<Unsigned8> const guard(_read_lock);
  for (;;)
    {
      int const c = Vkey::peek();
      if (c < 0)
        {
          r.read_count() = count | Qk::Log_read_drained;
          return qk_msgtag_t();
        }
      // Tested after the peek, so a read that exactly empties the input still reports it drained.
      // With max 3 and three bytes typed the result is 3 plus the flag; with four typed it is a
      // bare 3 and the last byte stays for the next read.
      if (count == max)
        {
          r.read_count() = count;
          return qk_msgtag_t();
        }
      Vkey::consume();
      int const b = read_byte(c, _iflags);
      if (b >= 0)
        buf[count++] = static_cast<unsigned char>(b);
    }
}

// With the destroying form a delete expression does not run the destructor itself, so the object
// stays intact.
void Vlog::operator delete(Vlog *, std::destroying_delete_t)
{
  printf("WARNING: tried to delete kernel Vlog object.\n");
}

void Vlog::init()
{
  assert(!_constructed);
  new (storage) Vlog();
  _constructed = true;
}

Vlog *Vlog::vlog()
{
  return reinterpret_cast<Vlog *>(storage);
}
