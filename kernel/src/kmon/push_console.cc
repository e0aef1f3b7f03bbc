/*
 * Queues pushed keys in a ring until getchar takes them, which returns -1 at once when empty, even
 * for a blocking call.
 */
#include "push_console.h"

#include <new>

void Push_console::push(char c)
{
  // One slot stays unused, so equal indices mean empty.
  unsigned const next = (_wr + 1) % Ring_size;
  if (next == _rd)
    return;
  _ring[_wr] = static_cast<unsigned char>(c);
  _wr = next;
}

int Push_console::getchar(bool)
{
  if (_rd == _wr)
    return -1;
  int const c = _ring[_rd];
  _rd = (_rd + 1) % Ring_size;
  return c == '_' ? '\r' : c;
}

Push_console &Push_console::instance()
{
  alignas(Push_console) static unsigned char storage[sizeof(Push_console)];
  static Push_console *console;
  if (!console)
    console = new (storage) Push_console();
  return *console;
}
