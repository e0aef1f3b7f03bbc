// The root pager's output streams write to the kernel log.

#include <string.h>

#include "iostream.h"
#include "qk_atomic.h"
#include "qk_caps.h"
#include "qk_log.h"
#include "qk_utcb.h"

namespace {

class Log_iobackend final : public Qk::IOBackend
{
public:
  // Printing never disturbs a message being built or received.
  void write(char const *text, int length) override
  {
    Qk::Utcb *u = Qk::utcb();
    uint32_t saved[Saved_bytes / 4];
    memcpy(saved, u, sizeof(saved));
    Qk::log_write(Qk::Cap_log, text, static_cast<size_t>(length),
                  qk_msgtag_t::QK_TAG_SCHEDULE);
    memcpy(u, saved, sizeof(saved));
  }

private:
  static constexpr size_t Saved_bytes = 256;
};

uint32_t volatile initialised;

}

void Qk::iostream_init()
{
  if (Qk::exchange(&initialised, 1))
    return;
  static Log_iobackend backend;
  cout.set_backend(&backend);
  cerr.set_backend(&backend);
}
