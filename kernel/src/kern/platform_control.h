#pragma once
// Board-level control of the machine.

class Platform_control
{
public:
  // Resets the board; never returns.
  [[noreturn]] static void reboot();
};
