// Clean-up shared by the ways the process can end early: the Ctrl-Break
// handler and the refused port read. Both functions are async-signal-safe.
#pragma once

// Writes the "show cursor" sequence when this program hid the cursor.
void RestoreCursorForExit();

// Ends an open critical section: the scheduling policy, its priority and the
// memory lock go back to what they were before it began.
void EndWinCriticalForExit();
