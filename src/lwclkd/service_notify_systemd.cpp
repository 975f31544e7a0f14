/*
 * Sends readiness and status to systemd; 0 keeps NOTIFY_SOCKET for later calls.
 */
#include "lwclkd/service_notify.h"

#include <systemd/sd-daemon.h>

void NotifyReady() {
  sd_notify(0, "READY=1");
}

void NotifyStatus(const std::string &status) {
  sd_notify(0, ("STATUS=" + status).c_str());
}
