// The debug engine's view of a stopped target, through the probe's
// session: code from the copy read once per session, internal RAM and the
// SFRs read once per stop (the engine reads them piecemeal, each piece
// would be a round trip), external RAM as it is asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "debug_info.h"
#include "session.h"

namespace zq::cli::dap {

class ProbeTarget : public debug::Target {
 public:
  // `code` holds code memory from address 0 (as far as the program goes);
  // reads beyond it go to the probe.
  ProbeTarget(Session& probe, const std::vector<uint8_t>& code, uint16_t pc)
      : probe_(probe), code_(code), pc_(pc) {}

  std::vector<uint8_t> Read(debug::MemorySpace space, uint16_t address,
                            std::size_t length) override;
  void Write(debug::MemorySpace space, uint16_t address, std::span<const uint8_t> bytes) override;
  uint16_t Pc() override { return pc_; }

  // The SFRs 0x80-0xFF and internal RAM 0x00-0xFF as they are at this stop.
  const std::vector<uint8_t>& Sfr();
  const std::vector<uint8_t>& Idata();

 private:
  Session& probe_;
  const std::vector<uint8_t>& code_;
  uint16_t pc_;
  std::optional<std::vector<uint8_t>> sfr_;
  std::optional<std::vector<uint8_t>> idata_;
};

}  // namespace zq::cli::dap
