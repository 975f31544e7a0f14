/*
 * Fills a DaemonOptions from the command line and derives the port byte's mask and pulse value
 * from it. ParseOptions lets getopt_long split the words, insists on whole names through Named and
 * hands values to Take, which checks them one at a time. Conflicts comes last, since options may
 * stand in any order and a combination can be judged only when the words are all read. Errors come
 * back as text and "" means accepted; after an error the options may be partly filled.
 * getopt_long's global state makes the parsing unfit for two threads at once.
 */
#include "lwclkd/options.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <getopt.h>
#include <sys/un.h>

#include "platform/number_text.h"

namespace {

// getopt_long's answers for the options: above every character, so that
// none is taken for '?' or ':'.
enum OptionId : int {
  kPort = 256,
  kBit,
  kInvert,
  kSock,
  kShm,
  kVerbose,
  kHelp,
  kVersion,
  kReplay,
  kRecord,
  kPicture
};

// With a null flag pointer getopt_long returns the last field, the OptionId. The entry of nulls
// ends the table for getopt_long and for Named's loop alike.
const option kOptions[] = {{"port", required_argument, nullptr, kPort},
                           {"bit", required_argument, nullptr, kBit},
                           {"invert", required_argument, nullptr, kInvert},
                           {"sock", required_argument, nullptr, kSock},
                           {"shm", required_argument, nullptr, kShm},
                           {"verbose", no_argument, nullptr, kVerbose},
                           {"help", no_argument, nullptr, kHelp},
                           {"version", no_argument, nullptr, kVersion},
                           {"replay", required_argument, nullptr, kReplay},
                           {"record", required_argument, nullptr, kRecord},
                           {"picture", required_argument, nullptr, kPicture},
                           {nullptr, 0, nullptr, 0}};

// The option whose whole name `word` is ("--sock"), or nullptr.
const option *Named(const std::string &word) {
  for (const option *o = kOptions; o->name != nullptr; ++o) {
    if (word == std::string("--") + o->name) {
      return o;
    }
  }
  return nullptr;
}

// A socket's path as the kernel finds it: "/run/./x.sock" is "/run/x.sock".
bool SamePath(const std::string &a, const std::string &b) {
  // Works on the text alone, so the socket need not exist yet. Symbolic links are not followed:
  // two links to one socket count as two paths.
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

// One value: "" or the usage error.
std::string Take(int id, const std::string &value, DaemonOptions &o) {
  unsigned long number = 0;
  switch (id) {
  case kPort: {
    // lwclk.exe's -p takes a 0x in front too.
    const bool prefixed =
        value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    // "0x279" is passed on as "279". A bare "0x" is too short to count as prefixed and goes on
    // whole, not as an empty text.
    if (!ParseHexPort(std::string_view(value).substr(prefixed ? 2 : 0), &o.port)) {
      return "--port takes a port address in hex, 0 to ffff, not '" + value + "'";
    }
    return "";
  }
  case kBit:
    // The 7 is the highest number accepted, which keeps the shift in BitMaskOf inside a byte.
    if (!ParseDecimal(value, 7, &number)) {
      return "--bit takes 0 to 7, not '" + value + "'";
    }
    o.bit = static_cast<std::int16_t>(number);
    return "";
  case kInvert:
    if (!ParseDecimal(value, 1, &number)) {
      return "--invert takes 0 or 1, not '" + value + "'";
    }
    o.invert = static_cast<std::int16_t>(number);
    return "";
  case kSock:
    // The path needs room for its closing zero, so the longest one is a byte shorter than
    // sun_path: 107 bytes where that holds 108.
    if (value.empty() || value.size() >= sizeof(sockaddr_un{}.sun_path)) {
      return "--sock takes a socket's path of 1 to " +
             std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes";
    }
    // Each sample would go out twice.
    if (std::any_of(o.sockets.begin(), o.sockets.end(),
                    [&](const std::string &p) { return SamePath(p, value); })) {
      return "--sock " + value + " is named twice";
    }
    o.sockets.push_back(value);
    return "";
  case kShm:
    if (!ParseDecimal(value, kHighestShmUnit, &number)) {
      return "--shm takes a unit, 0 to " + std::to_string(kHighestShmUnit) + ", not '" + value +
             "'";
    }
    // Units are compared as numbers, not as they were typed.
    if (std::find(o.shmUnits.begin(), o.shmUnits.end(), static_cast<int>(number)) !=
        o.shmUnits.end()) {
      return "--shm " + value + " is named twice";
    }
    o.shmUnits.push_back(static_cast<int>(number));
    return "";
  default:
    break;
  }
  // The file options share their rules, so a table pairs each id with its name and the string it
  // fills. An id that is not in it falls through to "".
  const struct {
    int id;
    const char *name;
    std::string *file;
  } files[] = {{kReplay, "--replay", &o.replay},
               {kRecord, "--record", &o.record},
               {kPicture, "--picture", &o.picture}};
  for (const auto &f : files) {
    if (f.id != id) {
      continue;
    }
    // An empty name has to be refused: "" stands for "not given" in DaemonOptions, and the check
    // for a second mention rests on that.
    if (value.empty()) {
      return std::string(f.name) + " takes a file";
    }
    if (!f.file->empty()) {
      return std::string(f.name) + " is given once";
    }
    *f.file = value;
  }
  return "";
}

// The options that cannot go together.
std::string Conflicts(const DaemonOptions &o) {
  if (!o.replay.empty() && (!o.sockets.empty() || !o.shmUnits.empty())) {
    return "--replay writes its samples on standard output: no --sock or --shm with it";
  }
  if (!o.picture.empty() && o.replay.empty()) {
    return "--picture draws a replay: it needs --replay";
  }
  // Reached only with --replay given, as a picture without it has been refused just above.
  if (o.picture == "-") {
    return "--picture takes a file: standard output carries the samples";
  }
  if (!o.record.empty() && !o.replay.empty()) {
    return "--record records a receiver: not with --replay";
  }
  return "";
}

} // namespace

std::string ParseOptions(int argc, const char *const *argv, DaemonOptions &o) {
  // getopt_long keeps its place in globals: optind 0 starts it afresh.
  optind = 0;
  // getopt_long prints no message of its own; the caller gets the text and decides where it goes.
  opterr = 0;
  // "+": it stops at the first word that is no option instead of moving it
  // to the end, so argv is only read, though getopt_long's type says
  // otherwise. ":": a missing value is told apart from an unknown option.
  char *const *args = const_cast<char *const *>(argv);
  for (;;) {
    // The word's index is taken before the call, since the call moves optind past the word and its
    // value. For "--bit 5 --verbose" it is 1, then 3. The 0 that starts the scan afresh stands for
    // word 1.
    const int at = optind == 0 ? 1 : optind;
    const int got = getopt_long(argc, args, "+:", kOptions, nullptr);
    if (got == -1) {
      break;
    }
    // argv[at] exists here: at the end of the words getopt_long has returned -1.
    const std::string word = argv[at];
    // Cuts "--bit=5" down to "--bit"; without a '=' find gives npos and the word stays whole.
    const std::string name = word.substr(0, word.find('='));
    // getopt_long takes any unambiguous abbreviation; lwclkd takes whole
    // names only, so that an option in a unit file keeps its meaning when
    // another option comes with the same beginning.
    const option *named = Named(name);
    // This comes before the tests of getopt_long's answer. It catches unknown and shortened names
    // as well as single-dash words, so that a '?' further down can only mean a value given to an
    // option that takes none.
    if (named == nullptr) {
      return "unknown option '" + name + "'";
    }
    if (got == ':') {
      return "option '" + name + "' needs a value";
    }
    if (got == '?') {
      return "option '" + name + "' takes no value";
    }
    // The three switches just set their flag and the scan goes on, so "--help --foo" is still
    // refused for the second word. What remains has a value in optarg and goes to Take.
    if (got == kVerbose) {
      o.verbose = true;
    } else if (got == kHelp) {
      o.help = true;
    } else if (got == kVersion) {
      o.version = true;
    } else if (const std::string refused = Take(got, optarg, o); !refused.empty()) {
      return refused;
    }
  }
  // The scan stopped at a word that is no option, or behind a "--"; lwclkd takes no such words.
  if (optind < argc) {
    return "unexpected argument '" + std::string(argv[optind]) + "'";
  }
  return Conflicts(o);
}

// The defaults in brackets, 279, 5 and 1, are typed here by hand and have to follow those in
// DaemonOptions.
std::string UsageText() {
  return "Usage: lwclkd [--port HEX] [--bit N] [--invert 0|1] [--sock PATH]... [--shm UNIT]...\n"
         "              [--verbose] [--record FILE]\n"
         "       lwclkd --replay FILE [--picture FILE] [--bit N] [--invert 0|1] [--verbose]\n"
         "A DCF77 reference clock for chronyd and ntpd: it reads the receiver on one bit of an\n"
         "I/O port, finds the time by maximum likelihood over many minutes of soft bits, locks\n"
         "only where no other time is within reach, and gives the time daemon one sample for\n"
         "every second edge it then sees. It sets no clock.\n"
         "\n"
         "  --port HEX     the port address of the receiver's input, as lwclk.exe -p (279)\n"
         "  --bit N        its bit, 0 to 7 (5)\n"
         "  --invert 0|1   1: a pulse reads as 0, 0: as 1 (1)\n"
         "  --sock PATH    send the samples to chronyd's socket (refclock SOCK PATH)\n"
         "                 --sock and --shm may be given more than once, each PATH and UNIT once\n"
         "  --shm UNIT     write them into NTP shared memory segment UNIT (ntpd's refclock\n"
         "                 shm, chronyd's refclock SHM); a segment it makes is for its\n"
         "                 owner alone for units 0 and 1, for all from unit 2 on; it takes\n"
         "                 one made before only from root or its own user, no more open\n"
         "  --verbose      a line for every pulse besides the line for every minute\n"
         "  --record FILE  write the line as lwclkd reads it as a line file\n"
         "  --replay FILE  run a line file of the simulated PC through the chain in virtual\n"
         "                 time, one line per sample on standard output:\n"
         "                 T_US YYYY-MM-DDTHH:MM:SSZ LEAP (FILE - is standard input)\n"
         "  --picture FILE with --replay, an SVG picture of the reception\n"
         "  --help         this text\n"
         "  --version      the version\n"
         "\n"
         "Options go by their whole names, no abbreviation, as --name VALUE or --name=VALUE.\n"
         "The port is reached as lwclk.exe reaches it: LWCLK_PORT_<hex> may name a serial tty,\n"
         "/dev/parportN, gpio:CHIP:LINE[:BIAS] or a FIFO for it; else the parport or serial\n"
         "port the kernel has at that address, else raw port I/O. LWCLK_DTR and LWCLK_RTS\n"
         "(0 or 1) set a tty's output lines. It runs until SIGTERM or SIGINT (status 0);\n"
         "SIGHUP logs its state, SIGPIPE is ignored.\n";
}

// Needs a bit from 0 to 7, as Take ensures. The default bit 5 gives 0x20.
std::uint8_t BitMaskOf(const DaemonOptions &o) {
  return static_cast<std::uint8_t>(1u << o.bit);
}

// The value of the masked port byte during a pulse. With the defaults the mask is 0x20 and the
// pattern 0; with --invert 0 mask and pattern are the same.
std::uint8_t ActivePatternOf(const DaemonOptions &o) {
  return o.invert != 0 ? std::uint8_t{0} : BitMaskOf(o);
}
