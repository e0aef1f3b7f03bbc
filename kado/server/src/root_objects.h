#pragma once
// What start-up makes once and the rest of the root task reads.

#include "qk/kip.h"

namespace Kado {

class Name_space;

// The KIP as the root pager mapped it.
extern qk_kernel_info_t *kip;
// The root name space, whose entries every started program gets.
extern Name_space *root_name_space;

}
