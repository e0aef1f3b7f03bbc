#include "kmon_fakes.h"

#include <stdexcept>

#include "kmon_screen.h"

int Script_term::getchar()
{
  // The input routines poll for ever: a script that runs out is a test bug.
  if (keys.empty())
    throw std::runtime_error("keyboard script ran out");
  int const k = keys.front();
  keys.pop_front();
  return k;
}

Kmon_input_fixture::Kmon_input_fixture()
{
  Kmon::input = Kmon::Input_state();
  Kmon_screen::height = 25;
  Kmon_screen::width = 80;
}

Kmon_input_fixture::~Kmon_input_fixture()
{
  Kmon::input = Kmon::Input_state();
}
