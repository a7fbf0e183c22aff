// Pseudo-terminal pair for tests of serial code: the library opens the slave by its path like a real
// serial device, the test plays the far end on the master descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kel::test {

class PseudoTerminal {
 public:
  // Opens a pair; ok() tells whether it worked. The slave stays open here as well so that the line
  // does not hang up when the code under test closes its own descriptor.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slavePath() const { return slavePath_; }

  // Writes all bytes to the master (what the far end sends). Returns false on failure.
  bool send(const std::vector<uint8_t>& bytes);
  // Reads from the master until count bytes arrived or timeoutMs of real time passed without any.
  std::vector<uint8_t> receive(size_t count, int timeoutMs);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace kel::test
