// The machine, as the program sees it: every operation that reaches the PC
// is one plain function here. Three platforms implement it: real Linux
// (linux/), the simulated PC (sim/) and DOS (dos/); each executable links
// one of them. Nothing above this header includes a system header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// First call of main: console set-up and, on the simulated PC, reading its
// configuration (a bad configuration ends the process with status 2).
void PlatformStart();

// ---- Tick clock (the BIOS event wait) -------------------------------------

// The flag byte that an elapsed interval sets. Lock-free, so that a signal
// handler may write it; every poll reads it afresh.
using TickFlagByte = std::atomic<std::uint8_t>;

// Arms a one-shot interval of `micros` microseconds on `flag`: when it ends,
// *flag becomes non-zero. Returns 1 when armed. A refused arm returns 0 and
// sets *flag at once, so that the wait for it still ends.
std::int16_t ArmEventWait(TickFlagByte *flag, std::int32_t micros);

// One poll of the flag: non-zero once the armed interval has ended. (On the
// simulated PC this is where virtual time runs up to the interval's end.)
std::uint8_t PollTickFlag(TickFlagByte *flag);

// Retires an interval still armed on `flag`, so that nothing writes the flag
// after this returns; harmless when none is armed.
void CancelEventWait(TickFlagByte *flag);

// ---- Receiver line --------------------------------------------------------

// The port that the receiver is read at, once the settings are final and
// before the first attempt: a platform may ready it here (the lines that
// power a receiver from a serial port), so that the receiver has the
// initial delay to settle. Where it cannot be readied, prints one "Error: "
// line and ends the process with status 1.
void PrepareReceiverPort(std::uint16_t port);

// One byte from I/O port `port`, read afresh. Where the machine allows no
// port access, prints one "Error: " line, restores the console and ends the
// process with status 1.
std::uint8_t ReadPortByte(std::uint16_t port);

// ---- Windows critical section ---------------------------------------------

// Begin and end a section in which the machine does not switch away from
// this program. May do nothing where that is not available.
void BeginWinCritical();
void EndWinCritical();

// ---- Ctrl-Break -----------------------------------------------------------

// The handler returns non-zero to let the program go on; 0 ends it at once
// with status 0, without exit-time processing (the cursor is restored).
using BreakHandler = std::int16_t (*)();
void InstallBreakHandler(BreakHandler handler);

// ---- Environment ----------------------------------------------------------

// Puts "NAME=value" into the program's own environment, replacing any entry
// of that name, and has the library re-read its time zone.
void PutEnvironment(const char *entry);

// The value of variable `name` in the program's environment, or nullptr when
// it is not set. Valid until the next call.
const char *EnvironmentValue(const char *name);

// ---- PC clocks ------------------------------------------------------------

// The DOS clock's date and time, to the second, as calendar time computed
// with zone offset 0: broken down as universal time it gives back exactly
// the fields the DOS clock holds.
std::int64_t ReadPcClock();

// The zone of the decoded time that the clock requests after it carry, as
// the telegram's zone bits give it: 1 CET, 2 CEST; 0 and 3 tell nothing.
// Made before each round of clock requests. The requests' values are German
// legal time, as DCF77 sends it: a platform whose clock keeps another zone
// converts them, and this settles the hour that comes twice in October.
void SetClockZone(std::int16_t zoneBits);

// Each returns 1 when the clock took the value, 0 when it was refused (the
// clock then keeps its old value). DOS values are plain numbers, the year in
// full; RTC values are packed BCD bytes. The time requests come before the
// date requests: a platform may keep a time request's values and set its
// clock once, with date and time together, at the date request that follows
// (then that request is the one refused when the step is).
std::int16_t SetDosTime(std::int16_t hour, std::int16_t minute, std::int16_t second,
                        std::int16_t hundredths);
std::int16_t SetDosDate(std::int16_t year, std::int16_t month, std::int16_t day);
std::int16_t SetRtcTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second,
                        std::uint8_t daylightSaving);
std::int16_t SetRtcDate(std::uint8_t century, std::uint8_t year, std::uint8_t month,
                        std::uint8_t day);

// ---- Console --------------------------------------------------------------

void HideCursor();
void ShowNormalCursor();

// Waits at least `milliseconds`.
void DelayMs(std::uint16_t milliseconds);

// ---- The program file, for saving the defaults ----------------------------
// Linux and the simulated PC share one implementation (posix/), since the
// simulated PC saves into a real file too; DOS has its own.

// Opens `name` in the current directory for the save. 1 when it exists as a
// regular file (a symbolic link is followed) that the user may read and
// write; 0 otherwise.
std::int16_t OpenProgramFile(const char *name);

// Length of the opened file in bytes, or -1.
std::int64_t ProgramFileLength();

// Reads the whole opened file, `length` bytes, into `buffer`. 1 or 0.
std::int16_t ReadProgramFile(std::uint8_t *buffer, std::size_t length);

// Replaces the file named at the last OpenProgramFile (closed or not) by
// `image`, on disk before it returns. 1 or 0; on 0 the old file is as it was
// and nothing else is left behind. On Linux and the simulated PC the image
// goes to a new file in the same directory, given the old file's mode,
// extended attributes and (where allowed) owner, then renamed over the old
// one; on DOS only the changed bytes are written, in place.
std::int16_t ReplaceProgramFile(const std::uint8_t *image, std::size_t length);

// Closes the opened file. 1 or 0.
std::int16_t CloseProgramFile();

// What the last failed program-file operation ran into, in a few words.
const char *ProgramFileError();
