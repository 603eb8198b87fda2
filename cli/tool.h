// zqprobe: programs, dumps, erases and debugs an 8051 target through the
// probe, over the library's flat interface.
#pragma once

namespace zq::cli {

// The whole program; returns the exit code.
int RunTool(int argc, char** argv);

}  // namespace zq::cli
