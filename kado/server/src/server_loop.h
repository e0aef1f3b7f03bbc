#pragma once
// The one loop that serves every object of the root task.

namespace Kado {

[[noreturn]] void server_loop();

}
