#pragma once
// The CPU lock: held while interrupts are masked on this CPU.

#include "proc.h"

class Cpu_lock
{
public:
  void lock() { Proc::cli(); }
  void clear() { Proc::sti(); }
  [[nodiscard]] bool test() const { return !Proc::interrupts(); }
};

inline Cpu_lock cpu_lock;
