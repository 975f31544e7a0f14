// The guests' configuration of the time daemons and of lwclkd's units,
// built from the lines the documents quote (README's recipe,
// docs/lwclkd.md) and the package's own refclock line for chrony, with
// only what a guest must change: the receiver's delay
// its line plays, loopback for the LAN, the second route's socket, the
// test's own recorder, log and statistics. Each throws std::runtime_error
// where a document no longer quotes what it builds on.
#pragma once

#include <string>

// chrony.conf of the chronyd that disciplines the guest's clock: Debian's
// confdir line, through which chronyd reads the package's refclock line
// (/etc/chrony/conf.d/lwclkd.conf as installed, unchanged); README's allow
// line with the LAN the loopback; then the package line's options for the
// tty route's socket, with `offset` the receiver's delay (seconds,
// "0.020"), and for the GPIO route's SHM segment, whose receiver has none,
// both only measured.
std::string GuestChronyConf(const std::string &delay);

// ntp.conf of the guest's ntpd: the lines of docs/lwclkd.md with `time1`
// the receiver's delay, and the statistics the test reads.
std::string GuestNtpConf(const std::string &delay);

// The drop-in of docs/lwclkd.md for a receiver read by raw port I/O.
std::string GuestRawIoDropIn();

// The drop-in of a copy of lwclkd.service for the guest script's
// lwclkd_unit: README's, with the shell's "$_vars" as its receiver and "$*"
// as its options, a second socket for the recorder, and its log in a file.
std::string GuestUnitDropIn();
