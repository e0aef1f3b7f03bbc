/*
 * Serves the messages that user programs send to the debugger object. invoke() hands each one to
 * handle_op(), which checks label and length and chooses a group by the bits of the first word
 * above the low eight; those eight name the operation. A message without words and items just
 * enters the debugger. The one instance is built in static storage by a constructor function and
 * registered there as an initial object.
 */
#include "kmon_kobject.h"

#include "init_prio.h"
#include "initial_kobjects.h"
#include "item_cap.h"
#include "kmon_object_browser.h"
#include "item_cap.h"
#include "kobject_helper.h"
#include "kstdio.h"
#include "panic.h"
#include "qk/err.h"
#include "qk/kmon.h"
#include "qk/utcb.h"
#include "vector_page.h"

Kobject_typeinfo const Kmon_kobject::typeinfo = Kobject_typeinfo::of<Kmon_kobject, Kobject>();

namespace P = Qk::Kmon_protocol;

namespace {

bool _constructed;
alignas(Kmon_kobject) unsigned char storage[sizeof(Kmon_kobject)];

// The bytes a text operand may take: at most the words that carry it.
Mword text_length(Mword asked, unsigned words, unsigned first_word)
{
  // The comparison keeps the unsigned subtraction from wrapping when the message ends before the
  // text. With four-byte words, 4 words and text from word 2 carry 8 bytes, so an asked length of
  // 100 becomes 8.
  Mword const carried = words > first_word ? (words - first_word) * sizeof(Mword) : 0;
  return asked < carried ? asked : carried;
}


}

void Kmon_kobject::construct_static()
{
  assert(!_constructed);
  _constructed = true;
  auto *const o = new (storage) Kmon_kobject();
  Initial_kobjects::register_obj(o, Initial_kobjects::Debugger);
}

[[gnu::constructor]] static void init_kmon_kobject()
{
  Kmon_kobject::construct_static();
}

void Kmon_kobject::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  Kobject_helper_base::invoke_handler(dst, f, utcb,
    [&](qk_msgtag_t tag, Qk::Utcb const *, Qk::Utcb *) { return handle_op(rights, tag, utcb); });
}

qk_msgtag_t Kmon_kobject::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb)
{
  if (tag.words() == 0 && tag.items() == 0)
    {
      if (tag.label() != P::Label)
        return error_tag(Qk::QK_EBADPROTO);
      kmon_enter_text("user");
      return qk_msgtag_t();
    }
  if (tag.label() != P::Label)
    return error_tag(Qk::QK_EBADPROTO);
  // A message that carries items but no words gets here; it has no operation word to read.
  if (tag.words() == 0)
    return error_tag(Qk::QK_EMSGTOOSHORT);

  switch (utcb->mr[0] >> 8)
    {
    case P::Group_object:
      // The handlers get this same utcb, so they find the bare operation number without the group
      // bits.
      utcb->mr[0] &= 0xff;
      return object_op(tag, utcb);
    case P::Group_trace:
      {
        Mword const op = utcb->mr[0] & 0xff;
        // Length is judged before support: a value log of four words is too short, one of five
        // gets QK_ENOSYS.
        if ((op == P::Op_log_text || op == P::Op_log_binary) && tag.words() < 2)
          return error_tag(Qk::QK_EMSGTOOSHORT);
        if (op == P::Op_log_values && tag.words() < 5)
          return error_tag(Qk::QK_EMSGTOOSHORT);
        // This kernel keeps no trace buffer.
        return error_tag(Qk::QK_ENOSYS);
      }
    case P::Group_reserved:
      return error_tag(Qk::QK_ENOSYS);
    default:
      // console_op() reads the second word for whichever operation it gets.
      if (tag.words() < 2)
        return error_tag(Qk::QK_EMSGTOOSHORT);
      return console_op(rights, tag, utcb);
    }
}

qk_msgtag_t Kmon_kobject::object_op(qk_msgtag_t tag, Qk::Utcb *utcb)
{
  qk_msgtag_t answer;
  Kobject *const obj = Item_cap(tag, utcb).checked<Kobject>(utcb, &answer);
  if (!obj)
    return answer;
  Kmon_object_browser::invoke_handlers(obj, &tag, utcb);
  return tag;
}

qk_msgtag_t Kmon_kobject::console_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb)
{
  Mword const v = utcb->mr[1];
  auto *const text = reinterpret_cast<char const *>(&utcb->mr[2]);
  switch (utcb->mr[0] & 0xff)
    {
    case P::Op_enter:
      {
        Mword const len = text_length(v, tag.words(), 2);
        // The prefix alone, with nothing after it, is entered as plain text.
        if (len > 2 && text[0] == P::Sequence_prefix[0] && text[1] == P::Sequence_prefix[1])
          {
            // A sequence changes the kernel's state as its commands say.
            if (!(rights & Right_change))
              return error_tag(Qk::QK_EPERM);
            kmon_enter_sequence(text + 2, len - 2);
          }
        else
          kmon_enter_text_len(text, len);
        return qk_msgtag_t();
      }
    case P::Op_out_char:
      putchar(int(v & 0xff));
      break;
    case P::Op_out_string:
      // The precision bounds the read, so the text needs no terminating NUL.
      printf("%.*s", int(text_length(v, tag.words(), 2)), text);
      break;
    case P::Op_out_hex32:
      printf("%08lx", static_cast<unsigned long>(v));
      break;
    case P::Op_out_hex20:
      // The width in the format is only a minimum, so the mask is what limits the output to five
      // digits: 0x12345678 prints as 45678.
      printf("%05lx", static_cast<unsigned long>(v & 0xfffff));
      break;
    case P::Op_out_hex16:
      printf("%04lx", static_cast<unsigned long>(v & 0xffff));
      break;
    case P::Op_out_hex12:
      printf("%03lx", static_cast<unsigned long>(v & 0xfff));
      break;
    case P::Op_out_hex8:
      printf("%02lx", static_cast<unsigned long>(v & 0xff));
      break;
    case P::Op_out_dec:
      printf("%lu", static_cast<unsigned long>(v));
      break;
    default:
      return error_tag(Qk::QK_ENOSYS);
    }
  return qk_msgtag_t();
}
