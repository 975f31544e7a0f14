/*
 * Turns the chain's reports into the log's text and writes nothing out itself. MinuteLine puts the
 * lock's part first, then the telegram and the reception, and ends with the report's note or,
 * while there is no lock, with what is still missing. SecondLine words a single second in the same
 * manner, and SecondLines runs it over a whole ChainOutput. Nothing is kept between calls, so a
 * line depends on its report alone.
 */
#include "lwclkd/minute_log.h"

#include <cstdio>

#include "decode/minute_agreement.h"
#include "platform/civil_calendar.h"

namespace {

// A piece longer than 199 characters is cut there, as snprintf keeps to the buffer and ends it
// with a zero. The values must match the format's types exactly, hence the casts to long long at
// the callers.
std::string Format(const char *format, auto... values) {
  char text[200];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// The sign is taken off before the division: -0.5 s has 0 whole seconds, and its minus would be
// lost. Digits below a microsecond are dropped, not rounded: 250123999 ns gives 0.250123 s.
std::string Seconds(std::int64_t ns, bool sign) {
  const std::int64_t magnitude = ns < 0 ? -ns : ns;
  const char *prefix = ns < 0 ? "-" : sign ? "+" : "";
  return Format("%s%lld.%06lld s", prefix, static_cast<long long>(magnitude / kNsPerSecond),
                static_cast<long long>(magnitude % kNsPerSecond / 1000));
}

const char *FaultText(const SecondCheck &c) {
  switch (c.fault) {
  case CheckFault::Bit0:
    return "bit 0 is 1";
  case CheckFault::Zone:
    return "the zone bits";
  case CheckFault::StartBit:
    return "the start bit 20 is 0";
  case CheckFault::Parity:
    // Second 28 closes the minute's field and second 35 the hour's; a check at another second is
    // put down to the date.
    return c.second == 28   ? "the minute's parity"
           : c.second == 35 ? "the hour's parity"
                            : "the date's parity";
  case CheckFault::Field:
    return c.second == 28   ? "the minute's digits"
           : c.second == 35 ? "the hour's digits"
                            : "the date's digits";
  case CheckFault::Pulse59:
    return "a pulse at second 59";
  default:
    return "its length";
  }
}

// The time's fields are used only once the telegram is whole and has passed its checks.
std::string TelegramPart(const MinuteReport &r) {
  if (!r.haveTelegram) {
    return "no whole telegram";
  }
  if (!r.checksPass) {
    return std::string("telegram fails its checks (") + FaultText(r.check) + ")";
  }
  const DcfTime &t = r.time;
  const std::int32_t named = UtcMinuteOf(t);
  std::string text = "telegram " + UtcMinuteText(named) +
                     Format(" (%02d:%02d %s", t.Hour, t.Minute, t.Zone == 2 ? "MESZ" : "MEZ") +
                     (r.bits[19] != 0 ? ", leap second announced)" : ")");
  if (r.locked) {
    // A telegram names the minute that begins when it ends: the one sent during 08:00 must say
    // 08:01 to agree with the lock.
    text += named == r.minute + 1 ? " as locked" : " not as locked";
  }
  return text;
}

std::string Reception(const MinuteReport &r) {
  std::string text = Format("signal in %d of 60 s, %d marks", r.present, r.marks);
  if (r.phaseFound) {
    text += Format(", phase within %.1f ms", r.phaseSpreadMs);
  }
  if (r.present > 0 && r.phaseFound) {
    text += Format(", bits %.1f sd apart", r.bitSeparation);
    // Below this share the two decimals would show next to nothing: 0.0001 itself reads "0.01 %".
    if (r.bitFlips >= 1e-4) {
      text += Format(", %.2f %% flipped", 100 * r.bitFlips);
    }
  }
  return text;
}

// Goes through the lock's needs in their order, phase, minute mark, time, and names the first one
// lacking.
std::string Waiting(const MinuteReport &r) {
  if (!r.phaseFound) {
    switch (r.diagnosis) {
    case LineDiagnosis::Flat:
      return "no signal: the line never changes; check the receiver's power, --port and --bit";
    case LineDiagnosis::Inverted:
      return "no second marks, but the line dips at the start of each second as if inverted: "
             "try the other --invert";
    default:
      return "looking for the second's phase: no second marks found yet (check the antenna, "
             "--bit and --invert)";
    }
  }
  if (!r.positionDecided) {
    return Format("waiting for the minute mark: lead %.1f of %.1f", r.positionMargin,
                  kPositionMargin);
  }
  return Format("waiting for the time: margin %.1f of %.1f over %d minutes", r.margin, r.needed,
                r.minutesSearched);
}

} // namespace

std::string UtcMinuteText(std::int32_t minute) {
  // Minutes count from 1970 and must not be negative, as / and % round towards zero. Minute 1441
  // is day 1, so 00:01 on 02.01.1970.
  const CivilTime date = CivilFromDays(minute / 1440);
  return Format("%02d:%02d UTC %02d.%02d.%04d", minute % 1440 / 60, minute % 60, date.day,
                date.month, date.year);
}

std::string MinuteLine(const MinuteReport &r) {
  std::string line;
  if (r.locked) {
    const std::int32_t m = r.minute;
    line =
        Format("minute %02d:%02d UTC: sent %d, missed %d", m % 1440 / 60, m % 60, r.sent, r.missed);
    if (r.samples > 0) {
      line +=
          ", offset median " + Seconds(r.medianNs, true) + ", spread " + Seconds(r.spreadNs, false);
    }
    // A contradiction is named before a mere hold, so a report with both set gives the graver
    // reason.
    if (r.contradicted) {
      line += ", samples held: the last minutes favour another time";
    } else if (r.held) {
      line += ", samples held until a minute confirms the count after a month-end minute";
    }
    if (r.event == LockEvent::Moved) {
      line += Format("; the lock moved, margin %.1f", r.margin);
    }
  } else if (r.event == LockEvent::Locked) {
    line = Format("locked, margin %.1f over %d minutes", r.margin, r.minutesSearched);
  } else {
    line = "not locked";
  }
  line += "; " + TelegramPart(r) + "; " + Reception(r);
  // The note must point to a text, if an empty one. Where it has something to say it replaces the
  // hint on what the lock waits for.
  if (*r.note != '\0') {
    line += std::string("; ") + r.note;
  } else if (!r.locked && r.event != LockEvent::Locked) {
    line += "; " + Waiting(r);
  }
  return line;
}

std::string SecondLine(const SecondReport &r) {
  std::string line;
  if (r.labelled) {
    const UtcSecond &s = r.label;
    line = Format("%02d:%02d:%02d UTC", s.minute % 1440 / 60, s.minute % 60, s.second);
  } else {
    line = Format("second %lld", static_cast<long long>(r.index));
  }
  if (!r.present) {
    line += ": no signal";
  } else {
    // Both values are log-likelihood ratios: above 0 speaks for a 1 bit and for a missing mark. A
    // bit at exactly 0 is shown as 0.
    line += Format(": bit %d (%+.1f), %s", r.bitLlr > 0 ? 1 : 0, r.bitLlr,
                   r.noMarkLlr < 0 ? "mark" : "no mark");
  }
  if (r.edge.found) {
    const double ms = r.edge.offsetNs / 1e6;
    line += Format(", edge %+.1f ms%s", ms, r.edge.clean ? "" : " (noisy)");
  }
  if (!r.labelled) {
    return line + ", not locked";
  }
  if (!r.sent) {
    return line + ": not sent, " + r.notSent;
  }
  return line + ": sent, offset " + Seconds(r.offsetNs, true) +
         (r.leap != 0 ? ", leap second announced" : "");
}

std::vector<std::string> SecondLines(const ChainOutput &out) {
  std::vector<std::string> lines;
  for (const SecondReport &r : out.seconds) {
    lines.push_back(SecondLine(r));
  }
  return lines;
}
