/*
 * Connects the C library's I/O calls and the C++ streams to one UART, and gives malloc a fixed
 * heap. Both printf and the stream backend end in write(), which expands line feeds, while input
 * comes from polling in getchar(). set_stdio_uart() has to run before output becomes visible.
 */
#include "console_io.h"

#include <errno.h>
#include <stddef.h>
#include <sys/stat.h>

#include "iostream.h"
#include "uart_base.h"

namespace {

Qk::Uart *stdio_uart;

class BootstrapIOBackend final : public Qk::IOBackend
{
public:
  void write(char const *text, int length) override
  { (void)::write(1, text, length); }
};

// Unbuffered, so that a prompt shows before the key wait and printf output
// keeps its order with what the streams write.
struct Unbuffered_stdout
{
  Unbuffered_stdout() { setvbuf(stdout, nullptr, _IONBF, 0); }
} const unbuffered_stdout;

// The C library's heap (malloc), inside the boot loader's BSS.
constexpr size_t Heap_size = 32 * 1024;
alignas(8) char heap[Heap_size];
// Offset of the current break within heap; _sbrk() keeps it between 0 and Heap_size.
size_t heap_used;

}

Qk::Uart *uart()
{
  return stdio_uart;
}

void set_stdio_uart(Qk::Uart *u)
{
  stdio_uart = u;
}

void Qk::iostream_init()
{
  static bool done;
  if (done)
    return;
  done = true;
  // Static, so that it outlives this call while the streams use it.
  static BootstrapIOBackend backend;
  cout.set_backend(&backend);
  cerr.set_backend(&backend);
}

extern "C" {

ssize_t write(int fd, void const *buf, size_t n)
{
  // Reports full success, so callers do not retry or fail before a UART is set.
  if (!stdio_uart)
    return n;
  if (fd != 1 && fd != 2)
    {
      errno = EBADF;
      return -1;
    }
  // The terminal wants a carriage return before each line feed.
  char const *s = static_cast<char const *>(buf);
  size_t i = 0;
  // "a\nb" goes out as "a", "\r\n" and "b". The result still counts the caller's 3 bytes, not the
  // added carriage return.
  while (i < n)
    {
      size_t j = i;
      while (j < n && s[j] != '\n')
        ++j;
      if (j > i)
        stdio_uart->write(s + i, j - i, true);
      if (j < n)
        {
          stdio_uart->write("\r\n", 2, true);
          ++j;
        }
      i = j;
    }
  return n;
}

int getchar()
{
  if (!stdio_uart)
    return -1;
  int c;
  while ((c = stdio_uart->get_char(false)) == -1)
    ;
  return c;
}

off_t lseek(int, off_t, int)
{
  return 0;
}

// The C library's low-level calls.

int _write(int fd, void const *buf, size_t n)
{
  return write(fd, buf, n);
}

int _read(int fd, void *buf, size_t n)
{
  if (fd != 0)
    {
      errno = EBADF;
      return -1;
    }
  if (n == 0)
    return 0;
  int const c = getchar();
  if (c < 0)
    return 0;
  *static_cast<char *>(buf) = static_cast<char>(c);
  // One byte per call, so a reader gets each key without waiting for a full buffer.
  return 1;
}

off_t _lseek(int fd, off_t offset, int whence)
{
  return lseek(fd, offset, whence);
}

int _close(int)
{
  errno = EBADF;
  return -1;
}

int _fstat(int, struct stat *st)
{
  st->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int)
{
  return 1;
}

void *_sbrk(ptrdiff_t incr)
{
  // Compared against the remaining room, which avoids overflow in a sum. With 32000 bytes used,
  // 768 remain, so a request for 1000 fails and leaves the heap unchanged.
  if (incr < 0 ? static_cast<size_t>(-incr) > heap_used
               : static_cast<size_t>(incr) > Heap_size - heap_used)
    {
      errno = ENOMEM;
      return reinterpret_cast<void *>(-1);
    }
  void *const old = heap + heap_used;
  heap_used += incr;
  return old;
}

int _kill(int, int)
{
  errno = EINVAL;
  return -1;
}

int _getpid()
{
  return 1;
}

}
