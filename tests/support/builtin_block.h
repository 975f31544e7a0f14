// The defaults block text as the program ships it: 13 lines of 20 bytes.
#pragma once

#include <string>

// Thirteen labelled settings as one 260-byte string. Each line is 19 characters plus a line feed,
// with the label at the left and spaces filling up to a value that ends in column 19, so a changed
// number must keep the line's length.
inline const std::string kBuiltInText = "#### Defaults #####\n"
                                        "Verbosef:         0\n"
                                        "SetClockf:        1\n"
                                        "WinCritf:         1\n"
                                        "Port:           279\n"
                                        "Bit:              5\n"
                                        "Invert:           1\n"
                                        "Bit1TicksH:      15\n"
                                        "SyncTicksL:     150\n"
                                        "TimeoutTicks: 13000\n"
                                        "TickLen:      10000\n"
                                        "Retries:          1\n"
                                        "ExtraIniDelay:   45\n";
