// What the DOS platform's parts tell each other: the state that must be
// handed back to the machine before the program ends, however it ends.
#pragma once

#include <cstdint>

// Cancels the event wait if one is armed (int 15h 8301h): once DOS has
// given the memory to the next program, the BIOS must not write a flag in
// it.
void RetireEventWait();

// The BIOS's count of timer ticks (18.2 Hz) at 0040:006Ch, low word.
std::uint16_t BiosTimerTicks();

// Gives the cursor the shape it had at start if the program hid it.
void RestoreCursor();

// Reads the cursor shape as it is at start.
void SaveCursorShape();

// Makes DosBreakEntry the handler of interrupt 23h.
void HookCtrlBreak();
