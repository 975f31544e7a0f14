/*
 * Assembles chrony, ntpd and systemd configuration as strings: quoted document blocks and the
 * packaged refclock line supply the base, single values or whole lines are replaced, and fixed
 * text is appended. The functions here keep no state between calls and write no file; the caller
 * gets the finished text. A searched line that is missing ends in an exception, not in a partial
 * configuration.
 */
#include "quoted_config.h"

#include <sstream>
#include <stdexcept>

#include "document_blocks.h"

namespace {

// The line of `text` that begins with `start`.
std::string LineStarting(const std::string &text, const std::string &start) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Searching backwards from position 0 makes this a prefix test, so a match further into the
    // line does not count.
    if (line.rfind(start, 0) == 0) {
      return line;
    }
  }
  throw std::runtime_error("no line beginning \"" + start + "\" in: " + text);
}

} // namespace

std::string GuestChronyConf(const std::string &delay) {
  // The options from refid on, for the two measured sources.
  const std::string shipped = LineStarting(DocumentText("packaging/chrony-lwclkd.conf"),
                                           "refclock SOCK /run/chrony.dcf.sock ");
  // The leading space stays in, because the options are joined directly to a socket path or a
  // segment number below.
  const std::string options = shipped.substr(shipped.find(" refid "));
  // As Debian's chrony.conf has it: chronyd reads the package's refclock
  // line from there.
  return "confdir /etc/chrony/conf.d\n" +
         WithValue(DocumentBlock("README.md", "chrony-allow"), "allow", "127.0.0.1") +
         "refclock SOCK /run/chrony.tty.sock" +
         WithValue(WithValue(options, "refid", "DCFS"), "offset", delay) + " noselect\n" +
         "refclock SHM 1" + WithValue(options, "refid", "DCFM") + " noselect\n" +
         // As Debian's chrony.conf has it, and chrony.service expects it
         // (its command socket where it is by default, in /run/chrony).
         "makestep 1 3\n"
         "cmdport 0\n"
         "logdir /var/log/chrony\n"
         "log refclocks tracking\n";
}

std::string GuestNtpConf(const std::string &delay) {
  return WithValue(DocumentBlock("docs/lwclkd.md", "ntpsec-refclock"), "time1", delay) +
         "statsdir /tmp/ntpstats/\n"
         "statistics peerstats loopstats\n"
         "filegen peerstats file peerstats type none enable\n"
         "filegen loopstats file loopstats type none enable\n";
}

std::string GuestRawIoDropIn() {
  return DocumentBlock("docs/lwclkd.md", "lwclkd-raw-io-drop-in");
}

std::string GuestUnitDropIn() {
  std::istringstream in(DocumentBlock("README.md", "lwclkd-service-drop-in"));
  const std::string options = "Environment=\"LWCLKD_OPTIONS=";
  std::string dropIn;
  std::string line;
  int replaced = 0;
  while (std::getline(in, line)) {
    // The prefix stops before the port digits, so the quoted receiver may use whichever port.
    if (line.rfind("Environment=LWCLK_PORT_", 0) == 0) {
      line = "Environment=$_vars";
      ++replaced;
    } else if (line.rfind(options, 0) == 0) {
      line = options + "$* --sock /run/rec.$_name.sock\"";
      ++replaced;
    }
    dropIn += line + "\n";
  }
  // Losing either line gives 1, and a second receiver line beside the options gives 3; both throw.
  if (replaced != 2) {
    throw std::runtime_error("README's drop-in for lwclkd.service names no receiver "
                             "(Environment=LWCLK_PORT_...) or no options "
                             "(Environment=\"LWCLKD_OPTIONS=...\"): " +
                             dropIn);
  }
  // Appended last, this setting falls into whichever section the quoted block ends with.
  return dropIn + "StandardError=file:/run/vm/$_name.err\n";
}
