// Result codes and port failures as sentences that name the port and say
// what to check.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zq::cli {

// Why a port did not open, as far as the tool can tell by trying it itself.
enum class PortProblem {
  kUnknown,     // no finding (or a platform where the tool cannot look)
  kAbsent,      // no such device
  kPermission,  // the user may not open it
  kBusy,        // another program holds it
  kNotSerial,   // it opens but is not a terminal device
  kOpensNow,    // it opens and locks fine when the tool tries
};

// The finding for an errno of open(2).
PortProblem ClassifyOpenError(int error);

// The sentence for a port that did not open; `baud` is the rate in force.
std::string PortFailureSentence(const std::string& port, PortProblem problem, uint32_t baud);

// One library call as the sentences need it.
struct CallFacts {
  const char* name = "";                 // entry point, e.g. "CpuStep"
  uint32_t attempts = 20;                // acknowledge attempts of 250 ms each; 0: none
  std::chrono::milliseconds elapsed{0};  // how long the call took
  uint32_t baud = 115200;
};

// The sentence for a result code other than 0 (and other than 1, which
// needs PortFailureSentence).
std::string ResultSentence(const std::string& port, int32_t result, const CallFacts& call);

// How long `attempts` acknowledge attempts last: "5 s", "2.5 s".
std::string WaitText(uint32_t attempts);

}  // namespace zq::cli
