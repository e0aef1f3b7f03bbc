#include "stest.h"

namespace Stest {

namespace {

unsigned passed;
unsigned failed;

}

void run(char const *name, void (*test)(Case &))
{
  Case c;
  test(c);
  Utest::Text line;
  line << "STEST: " << name << ": ";
  if (c.failed())
    {
      ++failed;
      line << "FAIL " << c.detail();
    }
  else
    {
      ++passed;
      line << "ok";
    }
  Utest::print_line(line);
}

void summary(char const *program)
{
  Utest::Text line;
  line << "STEST: " << program << ": done, " << passed << " ok, " << failed << " failed";
  Utest::print_line(line);
}

void say(char const *name, char const *text)
{
  Utest::Text line;
  line << "STEST: " << name << ": " << text;
  Utest::print_line(line);
}

} // namespace Stest
