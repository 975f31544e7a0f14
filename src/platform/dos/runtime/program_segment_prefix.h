// The program segment prefix that DOS built for this run: the command
// tail, the environment's segment, the memory block's owner.
#pragma once

#include <cstdint>

std::uint16_t ProgramSegmentPrefix();
