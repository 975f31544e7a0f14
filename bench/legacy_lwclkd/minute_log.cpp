/*
 * Turns what the chain reports about a minute or a pulse into one line of log text, working only
 * from the reports passed in. SecondLines pairs the pulses with their samples and has SecondLine
 * word each; MinuteLine puts TelegramPart's verdict first, then the lock and the sample figures.
 */
#include "legacy_lwclkd/minute_log.h"

#include <cstdio>

#include "decode/minute_agreement.h"
#include "platform/civil_calendar.h"

namespace legacy {

namespace {

// Cuts text beyond 159 characters, so pieces of open length are joined as strings instead. The
// values go through C varargs and must match their conversions, hence the casts to long long.
std::string Format(const char *format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// "08:01 UTC 10.03.2026".
std::string UtcMinuteText(std::int32_t minute) {
  // Needs a minute of 0 or more, as division rounds toward zero: 1445 is day 1, 00:05.
  const CivilTime date = CivilFromDays(minute / 1440);
  return Format("%02d:%02d UTC %02d.%02d.%04d", minute % 1440 / 60, minute % 60, date.day,
                date.month, date.year);
}

// The sign is printed apart from the digits, since zero whole seconds could not carry it: -1500000
// ns gives "-0.001500 s".
std::string Seconds(std::int64_t ns, bool sign) {
  const std::int64_t magnitude = ns < 0 ? -ns : ns;
  const char *prefix = ns < 0 ? "-" : sign ? "+" : "";
  return Format("%s%lld.%06lld s", prefix, static_cast<long long>(magnitude / kNsPerSecond),
                static_cast<long long>(magnitude % kNsPerSecond / 1000));
}

std::string TelegramPart(const MinuteReport &r) {
  if (!r.haveTelegram) {
    return "no telegram";
  }
  const ReceivedMinute &m = r.telegram;
  // A faulty minute leaves here, before its time is read, which holds only once every check has
  // passed.
  if (m.fault != MinuteFault::None) {
    return std::string("telegram failed: ") + MinuteFaultText(m);
  }
  const DcfTime &t = m.time;
  std::string text = "telegram " + UtcMinuteText(UtcMinuteOf(t)) +
                     Format(" (%02d:%02d %s", t.Hour, t.Minute, t.Zone == 2 ? "MESZ" : "MEZ") +
                     (m.bits[19] != 0 ? ", leap second announced)" : ")");
  switch (r.verdict) {
  case MinuteVerdict::Verified:
    return text + " verified";
  case MinuteVerdict::Locked:
    return text + " agrees with the one before: locked";
  case MinuteVerdict::Unconfirmed:
    return text + " unconfirmed";
  case MinuteVerdict::Disagrees:
    return text + " disagrees with the lock" +
           (r.expected >= 0 ? " (" + UtcMinuteText(r.expected) + " expected)" : "");
  // VerifyMinute gives Failed only for a minute with a fault, and that has returned above.
  case MinuteVerdict::Failed:
    break;
  }
  return text;
}

} // namespace

std::string MinuteLine(const MinuteReport &r) {
  std::string line = TelegramPart(r) + "; ";
  if (!r.locked) {
    line += r.haveTelegram && r.verdict == MinuteVerdict::Locked ? "samples begin" : "not locked";
  } else {
    const std::int32_t m = r.minute;
    line +=
        Format("minute %02d:%02d UTC: sent %d, missed %d", m % 1440 / 60, m % 60, r.sent, r.missed);
    if (r.samples > 0) {
      line +=
          ", offset median " + Seconds(r.medianNs, true) + ", spread " + Seconds(r.spreadNs, false);
    }
    if (r.held) {
      line += ", held after a leap second until a minute confirms the count";
    }
  }
  if (*r.note != '\0') {
    line += std::string("; ") + r.note;
  }
  return line;
}

std::string SecondLine(const SecondReport &r, const Sample *sample) {
  const long long ms = r.pulse.lengthNs / kNsPerMs;
  if (!r.pulse.valid) {
    return Format("pulse of %lld ms: no second mark", ms);
  }
  std::string line;
  // The lock's label wins over the second counted from the minute mark, which is -1 while nothing
  // is numbered.
  if (r.label.labelled) {
    const UtcSecond &s = r.label.label;
    line = Format("%02d:%02d:%02d UTC", s.minute % 1440 / 60, s.minute % 60, s.second);
  } else if (r.second >= 0) {
    line = Format("second %d", r.second);
  } else {
    line = "second ?";
  }
  line += Format(": bit %d, %lld ms", r.pulse.bit, ms);
  if (!r.label.labelled) {
    return line + ", not locked";
  }
  const std::int64_t off = r.label.offNs;
  // One decimal, cut and not rounded: -1250000 ns reads -1.2 ms.
  line += Format(", %s%lld.%lld ms from the lock", off < 0 ? "-" : "+",
                 static_cast<long long>((off < 0 ? -off : off) / kNsPerMs),
                 static_cast<long long>((off < 0 ? -off : off) % kNsPerMs / 100000));
  if (!r.label.sent || sample == nullptr) {
    return line + ": not sent, " + r.label.notSent;
  }
  return line + ": sent, offset " + Seconds(sample->offsetNs, true) +
         (sample->leap != 0 ? ", leap second announced" : "");
}

std::vector<std::string> SecondLines(const ChainOutput &out) {
  std::vector<std::string> lines;
  std::size_t next = 0;
  for (const SecondReport &r : out.seconds) {
    // Only a sent pulse takes the next sample: sent, unsent, sent get samples 0, none and 1. This
    // relies on both lists being in the same order.
    const Sample *sample =
        r.label.sent && next < out.samples.size() ? &out.samples[next++] : nullptr;
    lines.push_back(SecondLine(r, sample));
  }
  return lines;
}

} // namespace legacy
