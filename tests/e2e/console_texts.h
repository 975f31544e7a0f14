// Console texts the end-to-end tests expect, written out as the program must
// print them, and the small helpers that vary them.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "run_program.h"

namespace console_texts {

// The usage text with the built-in defaults.
inline const std::string kUsage =
    "\n"
    "Usage: lwclk [-option]\n"
    "Option {val} Description [Example]:\n"
    " ?           Help (no DCF-operations, but only -d possible)\n"
    " d           set & save <D>efault settings\n"
    " sS {1}      <S>et Clock (DOS&RTC) [-s0 = don't set, -s1 = set]\n"
    " vV {0}      <V>erbose [-v0 = off, -v1 = on]\n"
    " wW {1}      <W>indows Support [-w0 = off, -w1 = on]\n"
    " pP {0279}   <P>ort Hex-Address [-p279 = 0279h = LPT2]\n"
    " bB {5}      <B>it  0-7         [-b5   = Bit 5 = Paper Empty]\n"
    " iI {1}      <I>nvert Portbit [-i0 = don't invert, -i1 = invert]\n"
    " rR {1}      # of <R>etries [-r1 = 1 Retry on Failure]\n"
    " xH,S,T,L    e<X>tended Settings [-x15,170,13000,10000]\n"
    "    {   15}      H min. ticks <H>igh for logical 1\n"
    "    {  150}      S min. ticks low for <S>ync\n"
    "    {13000}      T min. ticks for <T>imeout\n"
    "    {10000}      L tick <L>ength in microseconds\n"
    " eE {45}     <E>xtra initial delay [-e45 = 45s] - useful it with -w1\n"
    "\n";

// Every occurrence of `from` replaced by `to`.
inline std::string Replace(std::string text, const std::string &from, const std::string &to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// The text with each (from, to) edit made in turn.
inline std::string Edit(std::string text,
                        std::initializer_list<std::pair<std::string, std::string>> edits) {
  for (const auto &[from, to] : edits) {
    text = Replace(text, from, to);
  }
  return text;
}

// The banner's wording is the program's own; what the tests rely on is that
// it is the first line of every run, so it is taken from a help run.
inline const std::string &Banner() {
  static const std::string banner = [] {
    const ProgramRun run = RunProgram({LWCLK_SIM, {"?"}, {}, "", 60});
    const std::size_t end = run.out.find('\n');
    return end == std::string::npos ? std::string("<no banner line>") : run.out.substr(0, end + 1);
  }();
  return banner;
}

} // namespace console_texts
