// How the DOS runtime ends a run.
#pragma once

// `step` runs at every end of the run, whichever way it ends, before DOS
// gets the status: the platform retires what it left with the machine.
void SetLastStep(void (*step)());

// Ends the run now with `status` (low 8 bits), without flushing standard
// output.
[[noreturn]] void Terminate(int status);
