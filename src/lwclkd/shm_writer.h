// The NTP shared-memory reference clock that ntpd and NTPsec (refclock shm)
// and chronyd (refclock SHM) read: a System V segment, key 0x4e545030 +
// UNIT, holding one struct shmTime as ntpd defines it. lwclkd writes in
// mode 1: the count goes up before and after the sample is written, and
// the reader takes it only when the count did not change while it read;
// valid says a new sample is there.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

#include "lwclkd/signal_chain.h"

struct ShmTime {
  int mode;
  volatile int count;
  time_t clockTimeStampSec; // the true time: the second's UTC
  int clockTimeStampUSec;
  time_t receiveTimeStampSec; // the system time at the edge
  int receiveTimeStampUSec;
  int leap; // 0 none, 1 a second inserted at the end of the day
  int precision;
  int nsamples;
  volatile int valid;
  unsigned clockTimeStampNSec;
  unsigned receiveTimeStampNSec;
  int dummy[8];
};

inline constexpr key_t kShmKeyBase = 0x4e545030;

// The precision written: 2^-10 s, about a millisecond, which a DCF77
// receiver's own edges do not beat.
inline constexpr int kShmPrecision = -10;

// The permissions a unit's segment is created with: units 0 and 1 for
// their owner alone, 2 and above for all, as ntpd makes them.
int ShmModeOf(int unit);

struct ShmWriter {
  int unit = 0;
  int id = -1;
  ShmTime *segment = nullptr;
};

// Attaches the segment of `unit`, created where it does not exist: units 0
// and 1 for their owner alone (0600), 2 and above for all (0666), as ntpd
// makes them. "" or the text of the error line.
std::string OpenShmWriter(ShmWriter &writer, int unit);

// Writes one sample by the count and valid protocol.
void WriteShmSample(ShmWriter &writer, const Sample &s);
