#include "fatal.h"

#include <stdlib.h>

#include "debug.h"
#include "exceptions.h"
#include "iostream.h"

namespace Kado {

namespace {

void report(Qk::Runtime_error const &e)
{ Qk::cerr << "FATAL exception in KADO:\n" << e << "... terminated\n"; }

}

int run_reporting_failures(int (*body)())
{
  try
    {
      return body();
    }
  catch (Qk::Out_of_memory const &e)
    {
      fatal.printf("Memory exhausted and not handled\n");
      report(e);
      // A failed start is no success: the exit code says so.
      return 1;
    }
  catch (Qk::Runtime_error const &e)
    {
      report(e);
      abort();
    }
}

}
