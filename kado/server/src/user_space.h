#pragma once
// The bounds of the user part of an address space, from the KIP.

#include "sys_types.h"

namespace Kado {

struct User_space
{
  qk_addr_t lower;
  qk_addr_t upper;
};

extern User_space user_space;

}
