/*
 * Defines the shared pointer to the board's interrupt manager, null at start.
 */
#include "irq_mgr.h"

Irq_mgr *Irq_mgr::irq_mgr;
