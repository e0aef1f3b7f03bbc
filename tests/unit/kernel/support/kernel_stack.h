#pragma once
// Runs test code on a thread's own kernel stack, as the kernel runs the
// thread's system calls: the timeout of a wait lives there and names its
// owner by its address.

#include <functional>

class Thread;

namespace Kernel_stack {

void run_on(Thread *t, std::function<void()> const &f);

}
