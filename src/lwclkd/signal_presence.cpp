#include "lwclkd/signal_presence.h"

#include <cmath>

namespace {

// A second never counts for more than this either way: one odd second does
// not decide a window.
constexpr double kMostPerSecond = 20.0;
// The window holds this much expected evidence where the signal is.
constexpr double kWantedEvidence = 8.0;
constexpr int kLeastWindow = 4;
constexpr int kMostWindow = 120;

} // namespace

void NotePresence(Presence &p, std::int64_t index, const SecondStats &s, double contrast,
                  double sigma) {
  if (p.newest < 0) {
    p.first = index;
  }
  p.newest = index;
  const int at = static_cast<int>(index % kPresenceRing);
  double llr = 0;
  if (contrast > 0 && sigma > 0) {
    const double z = s.mark - s.idle;
    llr = contrast * (2 * z - contrast) / (2 * sigma * sigma);
    llr = llr > kMostPerSecond ? kMostPerSecond : llr < -kMostPerSecond ? -kMostPerSecond : llr;
    const double perSecond = contrast * contrast / (2 * sigma * sigma);
    const double want = std::ceil(kWantedEvidence / (perSecond > 1e-3 ? perSecond : 1e-3));
    p.window = static_cast<std::int16_t>(want < kLeastWindow  ? kLeastWindow
                                         : want > kMostWindow ? kMostWindow
                                                              : want);
  } else {
    llr = -kMostPerSecond; // no signal known: nothing is present
  }
  p.llr[at] = static_cast<float>(s.flat ? -kMostPerSecond : llr);
  p.flat[at] = s.flat;
}

bool IsPresent(const Presence &p, std::int64_t index) {
  if (index < p.first || index > p.newest - kPresenceAhead || p.newest - index >= kPresenceRing) {
    return false;
  }
  if (p.flat[index % kPresenceRing]) {
    return false;
  }
  double sum = 0;
  std::int64_t from = index - p.window;
  if (from < p.first) {
    from = p.first;
  }
  if (p.newest - from >= kPresenceRing) {
    from = p.newest - kPresenceRing + 1;
  }
  for (std::int64_t i = from; i <= index + kPresenceAhead; ++i) {
    if (i != index) {
      sum += p.llr[i % kPresenceRing];
    }
  }
  // The first second noted has nothing to judge it by: it counts, and its
  // own evidence is weighed by what it is.
  return sum >= 0;
}
