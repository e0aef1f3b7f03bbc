// The console buffer in the kernel console and its command "B".
#include "console_buffer.h"
#include "init_prio.h"
#include "kernel_console.h"
#include "kmem_alloc.h"
#include "kmon.h"
#include "kmon_cmd.h"
#include "kmon_term.h"
#include "koptions.h"

namespace {

// Set by init_console_buffer before the handlers below are registered, so they need no null check.
Console_buffer *buffer;

// Recording pauses while the debugger is active, which keeps its own output from pushing older
// kernel messages out of the buffer.
void stop_recording() { buffer->set_recording(false); }
void start_recording() { buffer->set_recording(true); }

Kmon::Handler enter_handler{ stop_recording, nullptr };
Kmon::Handler leave_handler{ start_recording, nullptr };

class Kmon_console_buffer_module final : public Kmon_table_module<1>
{
public:
  Kmon_console_buffer_module() : Kmon_table_module("GENERAL", Cmds) {}

  int action(int, void *&args, char const *&fmt, int &pending) override
  {
    // First call: only one key has been read, and it decides whether a search text, a line count
    // or nothing more follows.
    if (args == &_a.c)
      {
        char const c = _a.c;
        if (c == '/')
          {
            Kmon::putchar('/');
            fmt = "%30s";
            args = _a.search;
            return More_input;
          }
        if (c == '\n' || c == '\r' || c == ' ')
          {
            Kmon::putchar('\n');
            buffer->print_last(0);
            return Done;
          }
        // The key is the count's first digit.
        pending = c;
        fmt = "%4d";
        args = &_a.lines;
        return More_input_keep;
      }
    Kmon::putchar('\n');
    if (args == _a.search)
      buffer->search(_a.search);
    else
      buffer->print_last(_a.lines > 0 ? unsigned(_a.lines) : 0);
    return Done;
  }

private:
  struct Args
  {
    char c;
    char search[30];
    int lines;
  };
  static Args _a;
  static constexpr Kmon_cmd Cmds[] = {
    { 0, "B", "consolebuffer", "%C",
      "B[<lines>|/<str>]\tshow (last n lines of) console buffer/search", &_a.c },
  };
};

Kmon_console_buffer_module::Args Kmon_console_buffer_module::_a;

// Once the kernel memory and the kernel console exist.
[[gnu::constructor(Init_prio::Kmon_first + 2)]] void init_console_buffer()
{
  alignas(Console_buffer) static unsigned char storage[sizeof(Console_buffer)];
  buffer = new (storage) Console_buffer();
  auto const *const o = Koptions::o();
  size_t size = (o->flags & Qk_kernel_options::F_out_buf) ? o->out_buf
                                                           : Console_buffer::Default_size;
  // Rounds up to whole pages: 5000 becomes 8192, while 4096 and 0 stay as they are.
  size = (size + 4095) & ~size_t(4095);
  char *const mem = size ? static_cast<char *>(Kmem_alloc::allocator()->alloc(size)) : nullptr;
  // With no size or no memory the buffer gets null and length 0, and the command is still
  // registered.
  buffer->set_buffer(mem, mem ? size : 0);
  Kconsole::get().register_console(buffer, 0);
  // The handlers go in only once the buffer exists, since both use it unconditionally.
  Kmon::add_enter_handler(&enter_handler);
  Kmon::add_leave_handler(&leave_handler);
  kmon_construct_static<Kmon_console_buffer_module>();
}

}
