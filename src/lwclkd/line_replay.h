// lwclkd --replay FILE: a line file of the simulated PC ("-": standard
// input) run through lwclkd's own chain in virtual time, as fast as it
// goes; one line per sample on standard output ("T_US UTC LEAP"), the
// minute log on standard error; with --picture OUT.svg, the reception
// drawn into OUT.svg as well (reception_picture.h).
#pragma once

#include "lwclkd/options.h"

// The exit status: 0 at the file's end, 1 after an "Error: " line.
int RunReplay(const DaemonOptions &o);
