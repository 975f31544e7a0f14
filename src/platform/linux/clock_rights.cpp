/*
 * Asks libcap for the effective CAP_SYS_TIME flag; a query that fails at either step counts as no.
 */
#include "platform/linux/clock_rights.h"

#include <sys/capability.h>

bool MaySetClocks() {
  cap_t caps = cap_get_proc();
  if (caps == nullptr) {
    return false;
  }
  cap_flag_value_t value = CAP_CLEAR;
  const bool known = cap_get_flag(caps, CAP_SYS_TIME, CAP_EFFECTIVE, &value) == 0;
  cap_free(caps);
  return known && value == CAP_SET;
}
