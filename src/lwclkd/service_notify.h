// The service manager's notifications (sd_notify), where lwclkd is built
// with libsystemd; elsewhere they do nothing.
#pragma once

#include <string>

// Sampling runs: the service is up (Type=notify).
void NotifyReady();

// The last minute's line, for systemctl status.
void NotifyStatus(const std::string &status);
