// zqprobe dap where the adapter is not built (Windows, for now): the
// command is there and says so.
#include "server.h"

namespace zq::cli::dap {

void Serve(Context&, const std::string&) {
  throw ToolError(kExitUsage,
                  "zqprobe dap is not available in this build for Windows yet; "
                  "run it on Linux (a TCP client may connect from anywhere)");
}

}  // namespace zq::cli::dap
