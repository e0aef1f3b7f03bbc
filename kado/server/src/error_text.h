#pragma once
// The texts of the error numbers, for replies, debug output and exceptions.

namespace Qk {

// The text of an error number (0 and negative values); null for a number
// of the known ranges that has no text.
[[nodiscard]] char const *error_text(long code);

}
