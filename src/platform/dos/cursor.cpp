// The text cursor through the video BIOS (int 10h): hidden during an
// attempt, given back the shape it had at start.
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_machine.h"
#include "platform/platform.h"

static std::uint16_t StartShape = 0x0607; // the colour modes' underline, until read
static bool Hidden = false;

static void SetShape(std::uint16_t shape) {
  DosRegs r = Regs(0x0100);
  r.cx = shape;
  CallInt10(&r);
}

void SaveCursorShape() {
  DosRegs r = Regs(0x0300);
  r.bx = 0; // page 0
  CallInt10(&r);
  StartShape = r.cx;
}

void HideCursor() {
  SetShape(0x2000); // bit 5 of the start line: no cursor
  Hidden = true;
}

void ShowNormalCursor() {
  SetShape(StartShape);
  Hidden = false;
}

void RestoreCursor() {
  if (Hidden) {
    ShowNormalCursor();
  }
}
