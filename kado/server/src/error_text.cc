/*
 * Turns an error number into a fixed English text by a range test followed by a linear search of
 * one table. The strings are constants, so callers get pointers that stay valid and must not be
 * freed.
 */
#include "error_text.h"

#include "qk/err.h"

namespace Qk {

namespace {

struct Text
{
  long code;
  char const *text;
};

// The search takes the first row whose code matches, so rows need no order. A row outside the
// ranges of in_table would never be reached; adding one means widening the range there too.
constexpr Text Texts[] = {
  { 0, "OK" },
  { -QK_EPERM, "Operation not permitted" },
  { -QK_ENOENT, "No such object found" },
  { -QK_EIO, "I/O error" },
  { -QK_EAGAIN, "Try again" },
  { -QK_ENOMEM, "Insufficient memory" },
  { -QK_EACCESS, "Access not permitted" },
  { -QK_EFAULT, "Invalid memory address" },
  { -QK_EBUSY, "Function busy" },
  { -QK_EEXIST, "Object exists" },
  { -QK_ENODEV, "No such device" },
  { -QK_EINVAL, "Invalid argument" },
  { -QK_ERANGE, "Argument out of range" },
  { -QK_ENAMETOOLONG, "Name too long" },
  { -QK_ENOSYS, "Invalid request" },
  { -QK_EBADPROTO, "Invalid protocol" },
  { -QK_EADDRNOTAVAIL, "Address not available" },
  { -2000, "OK" },
  { -2002, "Send timeout" },
  { -2003, "Receive timeout" },
  { -2004, "Void capability invoked" },
  { -2006, "Send operation canceled" },
  { -2007, "Receive operation canceled" },
  { -2008, "Overflow during send operation" },
  { -2009, "Overflow during receive operation" },
  { -2010, "Send page-fault timeout (send phase)" },
  { -2011, "Send page-fault timeout (receive phase)" },
  { -2012, "Receive page-fault timeout (send phase)" },
  { -2013, "Receive page-fault timeout (receive phase)" },
  { -2014, "Send operation aborted" },
  { -2015, "Receive operation aborted" },
  { -2016, "Map operation failed (send phase)" },
  { -2017, "Map operation failed (receive phase)" },
  { -QK_ENOREPLY, "Do not reply" },
  { -QK_EMSGTOOSHORT, "Message too short" },
  { -QK_EMSGTOOLONG, "Message too long" },
  { -QK_EMSGMISSARG, "Message is missing (an) argument(s)" },
};

// The ranges of the table: 0 to -99, -2000 to -2030, -1000 to -1003.
[[nodiscard]] constexpr bool in_table(long code)
{
  return (code <= 0 && code >= -99) || (code <= -2000 && code >= -2030)
         || (code <= -1000 && code >= -1003);
}

}

// A code of 5 or -100 fails the range test and gets the fixed text for unknown errors. Null is
// left for a gap within a range.
char const *error_text(long code)
{
  if (!in_table(code))
    return "bad, unknown runtime error";
  for (Text const &t : Texts)
    if (t.code == code)
      return t.text;
  return nullptr;
}

}
