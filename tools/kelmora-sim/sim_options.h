// Command-line pieces every kelmora-sim sub-command shares: the line it serves (one of --pty, --tcp
// PORT, --udp PORT, refused when two are given) and the date format of kelmora itself.
#pragma once

#include <cstdint>
#include <string>

namespace kel::tools::sim_options {

enum class LineKind { Pty, Tcp, Udp };

struct LineChoice {
  LineKind kind = LineKind::Pty;
  uint16_t port = 0;
  int given = 0;         // how many of --pty, --tcp and --udp were given
  std::string conflict;  // set when more than one was given

  // Records one of the options; returns false with `conflict` set when another came before.
  bool choose(LineKind chosen, uint16_t chosenPort, const char* option);
};

// "YYYY-MM-DD HH:MM[:SS]", also with 'T' between date and time (as kelmora takes it), a real date
// from 2000 to 2099.
bool parseClock(const char* text, unsigned& year, unsigned& month, unsigned& day, unsigned& hour, unsigned& minute,
                unsigned& second);

}  // namespace kel::tools::sim_options
