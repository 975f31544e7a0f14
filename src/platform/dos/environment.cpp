#include "platform/platform.h"

// The runtime keeps no time zone: its calendar time is the DOS clock as it
// stands, which is what "TZ=MEZ+0" asks for. The program's copy of the DOS
// environment has no room to grow and nothing here reads it, so it is left
// as it is.
void PutEnvironment(const char *) {}
