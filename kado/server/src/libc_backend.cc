// What the C library asks of the system: output to the log, memory from the
// page allocator, and the program's end. There are no files.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include "own_env.h"
#include "iostream.h"
#include "log.h"
#include "page_alloc.h"
#include "qk_ipc.h"

extern "C" {

int _write(int fd, char const *buf, int len)
{
  if (fd != 1 && fd != 2)
    {
      errno = EBADF;
      return -1;
    }
  Kado::log_write(Kado::env().log, buf, len);
  return len;
}

int _read(int, char *, int) { errno = EBADF; return -1; }
int _close(int) { errno = EBADF; return -1; }
int _lseek(int, int, int) { errno = EBADF; return -1; }
int _fstat(int, struct stat *) { errno = EBADF; return -1; }
int _isatty(int) { errno = EBADF; return 0; }
int _getpid() { return 1; }
int _kill(int, int) { errno = EINVAL; return -1; }

// The C library's heap grows in whole pages wherever the page allocator has
// them; a size of 0 asks for the end of the last piece.
void *_sbrk(ptrdiff_t size)
{
  static char *end;
  if (size <= 0)
    return end;
  size_t n = (size_t(size) + Page_alloc::Page_size - 1) & ~(Page_alloc::Page_size - 1);
  char *p = static_cast<char *>(Page_alloc::get().alloc(n, Page_alloc::Page_size));
  if (!p)
    {
      errno = ENOMEM;
      return reinterpret_cast<void *>(-1);
    }
  end = p + n;
  return p;
}

[[noreturn]] void _exit(int code)
{
  // exit has closed the C library's streams by now: straight to the log.
  char line[64];
  int n = snprintf(line, sizeof line, "KADO: is terminating with %d, very bad......\n", code);
  Kado::log_write(Kado::env().log, line, n);
  for (;;)
    (void)Qk::invoke(qk_msgtag_t(), QK_CAP_INVALID | QK_OP_RECV, 0);
}

[[noreturn]] void abort()
{ _exit(127); }

// The start and end sequences call these around the constructor and
// destructor tables; there is nothing else to run.
void _init() {}
void _fini() {}

// The handle of the program's one shared object, for the exit handlers.
__attribute__((visibility("hidden"))) void *__dso_handle = nullptr;

}

namespace {

// A stream of the C library behind one of the program's output streams.
class Stdio_iobackend final : public Qk::IOBackend
{
public:
  explicit Stdio_iobackend(FILE *f) : _f(f) {}

  void write(char const *text, int length) override
  {
    while (length > 0)
      {
        size_t n = fwrite(text, 1, length, _f);
        if (!n)
          return;
        text += n;
        length -= n;
      }
  }

private:
  FILE *_f;
};

}

void Qk::iostream_init()
{
  static bool done;
  if (__atomic_exchange_n(&done, true, __ATOMIC_ACQ_REL))
    return;
  // Unbuffered: each piece of output is one log write, in program order.
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  static Stdio_iobackend out(stdout);
  static Stdio_iobackend err(stderr);
  Qk::cout.set_backend(&out);
  Qk::cerr.set_backend(&err);
}
