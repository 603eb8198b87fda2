// Pieces that several command families share: checked values, ranges,
// erase pairs and the image's erase, write and verify passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "image.h"
#include "programming.h"
#include "registry.h"

namespace zq::cli {

// A decimal or 0x value no greater than `max`; a usage error naming `what`
// otherwise.
uint32_t Value(const std::string& text, const char* what, uint32_t max);
// A byte count from 1 to 65536.
uint32_t Length(const std::string& text, const char* what);

// A code or data range that must stay inside the 16-bit address space.
void CheckRange(uint32_t address, std::size_t length);

// The read command byte of a data space; the write command is the next one.
uint8_t DataSpace(const std::string& name);
// SPACE of read data and write data, checked as it is parsed.
CommandBuilder& SpaceArgument(CommandBuilder& command, std::string& into);
// `length` bytes from `address` must lie inside the space where its range
// is known: the names of the simulator's convention (idata 0x00-0xFF, sfr
// 0x80-0xFF, xdata 0x0000-0xFFFF). The pairs by number are the probe's
// matter, and only the 64 KiB address space bounds them.
void CheckDataRange(const std::string& space, uint32_t address, std::size_t length);

// Help's name for a code address, which a symbol may stand for.
inline constexpr char kCodeAddressType[] = "0-0xFFFF|SYMBOL";
// A code address (or several) as an argument: named in help, numbers
// checked as they are parsed.
CommandBuilder& CodeAddressValue(CommandBuilder& command, const char* what);
// A data address as an argument: named in help, numbers checked as they are
// parsed (the space's range is checked when the space is known).
CommandBuilder& DataAddressValue(CommandBuilder& command);
// Refuses text that is not bytes in hex ("02 00 06").
void CheckHexBytes(const std::string& text);

// "A,D": the indirect-register values of the erase frames. The pair that
// reaches program memory (0xFF,0x00) and the separate area's (0x0E,0xA5) are
// refused: with them the sub-sector erase frame is a one-byte write of 0x88.
Session::IndirectPair ErasePair(const std::string& text);
// --pair checked as it is parsed.
void CheckPair(const std::string& text);
extern const char kPairHelp[];
inline constexpr char kDefaultPair[] = "0x00,0x00";

// --discard-recovery of the commands that erase.
extern const char kDiscardRecoveryHelp[];

// The ranges an image holds, as JSON.
std::string RangesJson(const Image& image);

double Seconds(std::chrono::steady_clock::duration d);

// How a run of the target that CpuGo started ended, as AwaitStop saw it.
enum class RunEnd { kStopped, kInterrupted, kTimedOut };
// Polls CpuDack, at first often, then every `interval`, until the target
// halts or stops at a breakpoint, a stop (Ctrl-C, SIGHUP, SIGTERM, SIGQUIT)
// is asked for, or `timeout` seconds since `start` have passed; `what` is
// shown while it waits. Leaves the target as it is: stopping it is the
// caller's part.
RunEnd AwaitStop(Context& c, const std::string& what, std::chrono::steady_clock::time_point start,
                 double timeout, std::chrono::milliseconds interval);

}  // namespace zq::cli
