/*
 * Defines the single scratch UTCB that invoke_handler gives send-only Standard calls.
 */
#include "kobject_helper.h"

Qk::Utcb Kobject_helper_base::scratch_utcb;
