// The unit-test program's own stream back ends: standard output and error.

#include <cstdio>

#include "iostream.h"

namespace {

class File_backend final : public Qk::IOBackend
{
public:
  explicit File_backend(FILE *f) : _f(f) {}
  void write(char const *text, int length) override { fwrite(text, 1, length, _f); }

private:
  FILE *_f;
};

}

void Qk::iostream_init()
{
  static bool done;
  if (done)
    return;
  done = true;
  static File_backend out(stdout);
  static File_backend err(stderr);
  cout.set_backend(&out);
  cerr.set_backend(&err);
}
