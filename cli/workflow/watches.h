// Data watches, for both front ends: whether the probe has them, what a
// variable or SPACE:ADDR watches, the watched bytes, and a stop's change
// as people read it ("g_count 5 -> 6").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "source.h"

namespace zq::cli {

// The watch report after a stop: the watch that made it, or nullopt (none
// did, or no watch is recorded for the port: then nothing is asked).
std::optional<engine::WatchHit> WatchReport(Session& probe);
std::optional<engine::WatchHit> StopWatch(Context& c);

// Whether the probe stops on data accesses: it answers the watch report
// and says so. A probe that refuses the report has no data watches; one
// that does not answer at all is lost (a ToolError).
bool ProbeWatches(Session& probe);
// Why a watch cannot be set on a probe without them.
inline constexpr char kNoWatches[] =
    "this probe does not stop on data accesses (it refuses the watch report), so it cannot "
    "watch";

// What a watch watches: its space and accesses (the record's head2), the
// first address and the count of bytes (bits), as resolved from the text
// it was set with.
struct WatchTarget {
  engine::Watched watch;
  uint16_t address = 0;
  std::string what;    // "g_count", "xdata:0x0100" (escaped, for messages)
  bool typed = false;  // an expression of the debug records: shown as its type
};

// The name of a watch's space (head2's) as SPACE:ADDR gives it: idata,
// sfr, xdata, bit.
std::string WatchSpaceName(uint8_t head2);

// The accesses of a watch by name: "read", "write", "readWrite" (DAP's
// access types; the tool's --read, --write, --access).
uint8_t AccessBits(bool read, bool write);

// "SPACE:ADDR" (data, idata, xdata, sfr, bit) and `bytes` from there, or
// nullopt where `text` is not of that form; `error` says what is wrong
// where it is but names no place a watch can cover.
std::optional<WatchTarget> WatchAddress(const std::string& text, uint32_t bytes, uint8_t access,
                                        std::string& error);
// A C lvalue of the debug records in `frame` (the innermost where null):
// its space and size. nullopt with `error` for what cannot be watched (no
// such variable, one kept in registers, code memory).
std::optional<WatchTarget> WatchExpression(const debug::Program& program, debug::Target& target,
                                           const std::string& expression, uint8_t access,
                                           std::string& error, const debug::Frame* frame = nullptr);

// The bytes a watch covers as the target holds them (a bit watch: one
// byte 0 or 1 a bit).
std::vector<uint8_t> WatchedBytes(debug::Target& target, const RecordedBreakpoint& b);

// What a watch's stop shows: "g_count 5 -> 6" for a write, "g_count read
// (5)" for a read (the bytes in hex where the watch is no expression, or
// its expression is not in scope at the stop). The watch's bytes are read
// now and kept in `b` as the next stop's old value.
std::string WatchChange(const debug::Program* program, debug::Target& target, RecordedBreakpoint& b,
                        uint8_t access);

// "watchpoint 3: g_count" (" (read)", " (access)"; " if EXPR").
std::string WatchDescribed(const RecordedBreakpoint& b);

// What break list shows of one: "watchpoint g_count (idata 0x08, 2 bytes,
// write)".
std::string WatchListed(const RecordedBreakpoint& b);

}  // namespace zq::cli
