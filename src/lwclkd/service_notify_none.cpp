#include "lwclkd/service_notify.h"

// Built without libsystemd: no service manager to tell.
void NotifyReady() {}

void NotifyStatus(const std::string &) {}
