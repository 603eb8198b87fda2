// The channel's two diagnostics go to the host's standard output through
// this, on every platform and for every form of the channel.
#pragma once

namespace zq::link {

// Writes `text` to standard output and flushes it. On POSIX a pipe whose
// reader has gone raises no SIGPIPE in the host.
void PrintDiagnostic(const char* text);

}  // namespace zq::link
