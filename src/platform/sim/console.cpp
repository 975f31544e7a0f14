// The console's cursor and the Windows critical section: on the simulated
// PC both only leave their mark in the event log. No escape bytes go to
// stdout, which carries exactly the program's text.
#include "platform/sim/event_log.h"
#include "platform/sim/sim_state.h"

void HideCursor() {
  SimState &s = EnterOperation();
  s.cursorHidden = true;
  LogEvent(s.now, "CursorHidden");
}

void RestoreCursor() {
  SimState &s = Sim();
  s.cursorHidden = false;
  LogEvent(s.now, "CursorNormal");
}

void ShowNormalCursor() {
  EnterOperation();
  RestoreCursor();
}

void BeginWinCritical() {
  SimState &s = EnterOperation();
  LogEvent(s.now, "CriticalSectionBegin");
}

void EndWinCritical() {
  SimState &s = EnterOperation();
  LogEvent(s.now, "CriticalSectionEnd");
}
