/*
 * Defines the flag that switches on Kobject_mappable's locking, initially false.
 */
#include "kobject_iface.h"

bool kernel_threads_running;
