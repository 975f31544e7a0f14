// What the DOS platform's parts tell each other: the state that must be
// handed back to the machine before the program ends, however it ends.
#pragma once

#include <cstdint>

// Everything the run took from the machine, given back: the event wait
// cancelled, a Windows critical section ended, the serial port's lines as
// they were, the cursor's shape. Each part only once; safe to call again.
// Runs at every end of the run (normal end, errors, Ctrl-Break, an Abort
// after a critical error), also from inside an interrupt handler: it makes
// BIOS calls and port writes only, no DOS call.
void HandBackMachine();

// Cancels the event wait if one is armed (int 15h 8301h): once DOS has
// given the memory to the next program, the BIOS must not write a flag in
// it.
void RetireEventWait();

// The BIOS's count of timer ticks (18.2 Hz) since midnight, at 0040:006Ch.
std::uint32_t BiosTimerCount();

// Gives the cursor the shape it had at start if the program hid it.
void RestoreCursor();

// Reads the cursor shape as it is at start.
void SaveCursorShape();

// Makes DosBreakEntry the handler of interrupt 23h.
void HookCtrlBreak();

// Makes DosCriticalErrorEntry the handler of interrupt 24h for the run
// (DOS puts the old one back when the program ends, however it ends).
void HookCriticalErrors();

// While on, the program answers a critical error itself by failing the DOS
// call, where DOS can (3.1 and later, and where the error allows it), so
// that the call returns an error; elsewhere DOS asks the user as usual.
void FailCriticalErrors(bool on);

// Puts DTR and RTS of the serial port that the receiver is read at back as
// they were before the run set them; nothing when it did not.
void ReleaseReceiverPort();
