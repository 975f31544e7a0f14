// lwclk.exe's start of the receiver ports: the recorder, which dates its
// file by the PC clock, then the ports. Apart from the ports themselves, so
// that a program that only watches the line (lwclkd) links no clock.
#include "platform/linux/line_recorder.h"
#include "platform/linux/port_input.h"
#include "platform/platform.h"

#include <cstdlib>

void StartReceiverPorts() {
  const char *recording = std::getenv("LWCLK_RECORD");
  StartRecorder(recording, recording != nullptr && *recording != '\0' ? ReadPcClock() : 0);
  StartWatchedPorts();
}
