#pragma once
// Where start-up hands over to the program loader.

#include "cmdline.h"

namespace Kado {

// Starts the init command with its arguments.
void start_loader(Cmdline::Word cmd, Cmdline::Word args);

}
