// The recorder: with LWCLK_RECORD naming a file, what the receiver line gave
// is written there as a line file of the simulated PC, so that a minute that
// fails can be replayed with lwclk-sim.
//
// The recording keeps the simulated PC's time line, not the wall clock's:
// each sample lasts the tick armed just before it (TickLen), delays last
// their length, and time before the first sample belongs to the first
// token. lwclk-sim run with the same options samples the same bytes at the
// same instants.
#pragma once

#include <cstdint>
#include <string>

// At start: the file to record into (nullptr or "": none) and the PC clock
// at that moment, which the file's header gives for the replay.
void StartRecorder(const char *path, std::int64_t pcClock);

// The time line: an interval armed, the armed one cancelled, a delay.
void RecordArm(std::int32_t micros);
void RecordCancel();
void RecordDelay(std::uint16_t milliseconds);

// One sample of `port`, reached as `way` says. The first one creates the
// file (only samples of that port are kept). "" or why the recording cannot
// be written.
std::string RecordSample(std::uint16_t port, std::uint8_t byte, const std::string &way);

// Writes the last token, then flushes the file to disk and closes it.
// Async-signal-safe, with the termination signals held while it runs, and
// safe against a second call during the first (from a signal's clean-up):
// only one finishes the file. Harmless when nothing is recorded or already
// finished. false when a write or the flush failed (with `reason`).
bool FinishRecording(int *reason);

// The file named at start ("" when none).
const std::string &RecordingPath();
