// The line the simulated probe plays on: a pseudo-terminal whose master side
// the probe reads and writes, and whose slave side the host opens as a
// serial port.
#pragma once

#include <string>

namespace zq::sim {

class Terminal {
 public:
  // No line (a simulator that is shutting down holds this).
  Terminal() = default;
  // A new raw pseudo-terminal. The simulator keeps a descriptor of the slave
  // side open so that the line stays up between the host's opens. Throws
  // std::system_error when the system gives none.
  static Terminal Open();
  ~Terminal();
  Terminal(Terminal&& other) noexcept;
  Terminal& operator=(Terminal&& other) noexcept;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The master side, non-blocking; -1 for no line.
  [[nodiscard]] int Master() const { return master_; }
  // The slave device the host opens.
  [[nodiscard]] const std::string& SlavePath() const { return slavePath_; }

 private:
  void Close() noexcept;
  int master_ = -1;
  int slaveKeeper_ = -1;
  std::string slavePath_;
};

// Points the symbolic link `link` at `target` in one step, so that a host
// never finds it missing.
void Relink(const std::string& link, const std::string& target);

}  // namespace zq::sim
