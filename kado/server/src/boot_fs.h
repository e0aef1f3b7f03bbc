#pragma once
// The boot file system: the boot modules as static dataspaces in the name
// spaces "rom" (read-only modules) and "rwfs" (modules marked ":rw").

#include "qk/mod_info.h"

namespace Kado {

class Name_space;

namespace Boot_fs {

// Builds both name spaces, enters them in `root` and each module in one of
// them; a module whose memory the root pager refuses is left out.
void init(qkutil_qkmod_info const *mbi, Name_space *root);

} // namespace Boot_fs

} // namespace Kado
