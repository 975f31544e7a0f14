// The NTP shared-memory reference clock that ntpd and NTPsec (refclock shm)
// and chronyd (refclock SHM) read: a System V segment, key 0x4e545030 +
// UNIT, holding one struct shmTime as ntpd defines it. lwclkd writes in
// mode 1: the count goes up before and after the sample is written, and
// the reader takes it only when the count did not change while it read;
// valid says a new sample is there.
//
// The time daemon trusts whatever the segment holds, so lwclkd writes only
// into a segment that nobody else can write: one that belongs to root or
// to lwclkd's own user (owner and creator both), whose mode is no wider
// than the unit's, and which holds the whole layout.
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

// The permissions of a unit's segment: units 0 and 1 for their owner alone,
// 2 and above for all, as ntpd makes them. A segment made before is taken
// with these or fewer.
int ShmModeOf(int unit);

struct ShmWriter {
  int unit = 0;
  key_t key = 0;
  int id = -1;
  ShmTime *segment = nullptr; // nullptr while no segment may be written
  bool created = false;       // this run made the segment
  std::string refusal;        // why the segment under the key is not written, once said
};

// Attaches the segment of `unit` under `key` (kShmKeyBase + unit; the tests
// give keys of their own), made with ShmModeOf(unit) where none exists.
// "" or the text of the error line, which names the unit, the segment's
// owner and its mode.
std::string OpenShmWriter(ShmWriter &writer, int unit, key_t key);
inline std::string OpenShmWriter(ShmWriter &writer, int unit) {
  return OpenShmWriter(writer, unit, kShmKeyBase + unit);
}

// A start that failed: the segment goes again if this run made it.
void RemoveCreatedShm(ShmWriter &writer);

// Whether the key still names the segment written: after the segment was
// removed (ipcrm) or the key came to name another one, the one under the
// key now is attached by the same rules, or made. A line for the log when
// that changed something (said once, also a refusal that lasts), else "".
std::string CheckShmWriter(ShmWriter &writer);

// Writes one sample by the count and valid protocol; nothing while no
// segment may be written.
void WriteShmSample(ShmWriter &writer, const Sample &s);
