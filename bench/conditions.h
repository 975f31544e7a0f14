// The conditions a figure was measured under, printed above it.
#pragma once

#include <cstdio>
#include <string>

// The CPU's model name as the kernel reports it.
std::string CpuModel();

// Online cores.
int CoreCount();

// Prints the machine and the build, one "name: value" line each.
void PrintConditions(std::FILE *to);
