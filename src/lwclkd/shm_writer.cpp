/*
 * Hands samples to a time daemon through a System V segment. OpenShmWriter gets and attaches the
 * segment and must have succeeded before WriteShmSample, which uses the pointer unchecked. Each
 * sample overwrites the last one, and the fences keep the counts and valid in order around the
 * data.
 */
#include "lwclkd/shm_writer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

int ShmModeOf(int unit) {
  return unit <= 1 ? 0600 : 0666;
}

std::string OpenShmWriter(ShmWriter &writer, int unit) {
  writer.unit = unit;
  const key_t key = kShmKeyBase + unit;
  const int mode = ShmModeOf(unit);
  // The mode applies only when the segment is created; an existing one keeps its permissions.
  writer.id = shmget(key, sizeof(ShmTime), IPC_CREAT | mode);
  char where[96];
  std::snprintf(where, sizeof where, "the NTP shared memory segment of unit %d (key 0x%08x)", unit,
                static_cast<unsigned>(key));
  if (writer.id < 0) {
    return std::string("cannot get ") + where + ": " + std::strerror(errno);
  }
  void *at = shmat(writer.id, nullptr, 0);
  if (at == reinterpret_cast<void *>(-1)) {
    return std::string("cannot attach ") + where + ": " + std::strerror(errno);
  }
  writer.segment = static_cast<ShmTime *>(at);
  writer.segment->mode = 1;
  return "";
}

void WriteShmSample(ShmWriter &writer, const Sample &s) {
  ShmTime *t = writer.segment;
  // A reader that comes now finds no new sample; one that read across the
  // writing finds the count changed.
  t->valid = 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  t->count = t->count + 1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  t->mode = 1;
  t->clockTimeStampSec = static_cast<time_t>(PosixSecondOf(s.label));
  t->clockTimeStampUSec = 0;
  t->clockTimeStampNSec = 0;
  const std::int64_t real = s.edge.real; // CLOCK_REALTIME: not negative
  t->receiveTimeStampSec = static_cast<time_t>(real / kNsPerSecond);
  // Both fields carry the whole fraction, in their own units: 250123456 ns gives 250123 here and
  // 250123456 below.
  t->receiveTimeStampUSec = static_cast<int>(real % kNsPerSecond / 1000);
  t->receiveTimeStampNSec = static_cast<unsigned>(real % kNsPerSecond);
  t->leap = s.leap;
  t->precision = kShmPrecision;
  t->nsamples = 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  t->count = t->count + 1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Set last, so that a new sample is announced only once it is complete.
  t->valid = 1;
}
