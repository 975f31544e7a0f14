#include "legacy_lwclkd/pulse_assembly.h"

namespace legacy {

namespace {

// The pending change has held long enough: it is the settled level now.
bool Settle(PulseAssembly &a, Pulse *pulse) {
  a.changing = false;
  a.level = a.raw;
  if (a.level) {
    a.pulseStart = a.changeAt;
    a.pulseStarted = true;
    return false;
  }
  if (!a.pulseStarted) {
    return false; // the line was active when watching began: no whole pulse
  }
  a.pulseStarted = false;
  pulse->start = a.pulseStart;
  pulse->lengthNs = a.changeAt.raw - a.pulseStart.raw;
  pulse->bit = pulse->lengthNs > kBitOneNs ? 1 : 0;
  pulse->valid = pulse->lengthNs >= kShortestPulseNs && pulse->lengthNs <= kLongestPulseNs;
  return true;
}

} // namespace

bool FeedLineEdge(PulseAssembly &a, const LineEdge &edge, Pulse *pulse) {
  if (edge.active == a.raw) {
    return false; // no change
  }
  bool ended = false;
  if (a.changing && edge.at.raw - a.changeAt.raw >= kSettleNs) {
    ended = Settle(a, pulse);
  }
  a.raw = edge.active;
  if (a.changing) {
    a.changing = false; // back to the settled level before it settled: a spike
  } else {
    a.changing = true;
    a.changeAt = edge.at;
  }
  return ended;
}

bool AdvancePulses(PulseAssembly &a, std::int64_t raw, Pulse *pulse) {
  if (a.changing && raw - a.changeAt.raw >= kSettleNs) {
    return Settle(a, pulse);
  }
  return false;
}

std::int64_t PulseDeadline(const PulseAssembly &a) {
  return a.changing ? a.changeAt.raw + kSettleNs : -1;
}

void StartPulses(PulseAssembly &a, bool active) {
  a = PulseAssembly{};
  a.raw = active;
  a.level = active;
}

} // namespace legacy
