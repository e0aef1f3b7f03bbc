#pragma once
// Error numbers shared by the kernel and every program; interfaces carry
// them negated.

namespace Qk {

enum Err : int
{
  QK_EOK = 0,
  QK_EPERM = 1,           // Operation not permitted
  QK_ENOENT = 2,          // No such object found
  QK_EIO = 5,             // I/O error
  QK_EAGAIN = 11,         // Try again
  QK_ENOMEM = 12,         // Insufficient memory
  QK_EACCESS = 13,        // Access not permitted
  QK_EFAULT = 14,         // Invalid memory address
  QK_EBUSY = 16,          // Function busy
  QK_EEXIST = 17,         // Object exists
  QK_ENODEV = 19,         // No such device
  QK_EINVAL = 22,         // Invalid argument
  QK_ERANGE = 34,         // Argument out of range
  QK_ENAMETOOLONG = 36,   // Name too long
  QK_ENOSYS = 38,         // Invalid request
  QK_EBADPROTO = 39,      // Invalid protocol
  QK_EADDRNOTAVAIL = 99,  // Address not available
  QK_ENOREPLY = 1000,     // Do not reply
  QK_EMSGTOOSHORT = 1001, // Message too short
  QK_EMSGTOOLONG = 1002,  // Message too long
  QK_EMSGMISSARG = 1003,  // Message is missing (an) argument(s)
  QK_EIPC_LO = 2000,      // IPC errors: 2000 plus the kernel's IPC error code
};

// The (negative) user error number of a kernel IPC error code.
[[nodiscard]] constexpr int ipc_error_number(unsigned ipc_code)
{ return -(QK_EIPC_LO + static_cast<int>(ipc_code)); }
static_assert(ipc_error_number(17) == -2017);

} // namespace Qk
