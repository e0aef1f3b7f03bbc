#pragma once
// The protocol labels of the kernel's objects and the capability rights
// that their invocations check. Each protocol's operations and message
// words are in its own header (qk/*_proto.h), shared by the kernel object
// and the user runtime.

#include <stdint.h>

namespace Qk {

enum Protocol : int
{
  Proto_platform_control = 0,   // on the interrupt controller
  Proto_irq = -1,               // interrupt controllers and IRQ objects
  Proto_page_fault = -2,
  Proto_io_page_fault = -8,
  Proto_exception = -5,
  Proto_kobject = -10,          // gate control, IRQ binding
  Proto_task = -11,
  Proto_thread = -12,
  Proto_log = -13,
  Proto_scheduler = -14,
  Proto_factory = -15,
  Proto_irq_sender = -18,
  Proto_semaphore = -20,
  Proto_debugger = -23,
};

// The two rights bits of a capability as the invoked object sees them.
enum Cap_right : uint32_t
{
  Cap_right_w = 1,     // write: use the object's data (read the log, attach an IRQ)
  Cap_right_ctl = 2,   // control: change the object
};

// The words of one message in a UTCB under their protocol's names: the
// kernel reads them, the runtime writes them (U is Utcb or Utcb const).
template<typename U>
class Msg_words
{
public:
  explicit constexpr Msg_words(U *u) : _u(u) {}

  [[nodiscard]] constexpr auto &mr(unsigned i) const { return _u->mr[i]; }
  [[nodiscard]] constexpr auto &op() const { return _u->mr[0]; }

private:
  U *_u;
};

} // namespace Qk
