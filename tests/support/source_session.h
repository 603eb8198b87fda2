// A simulated probe with one of the SDCC debug programs in its flash, and
// zqprobe run against it as a subprocess with that program's records and
// sources (the source-level tests' fixture).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "debug_programs.h"

namespace zq::test {

// zqprobe with `args`, the port and records only as the arguments name them.
inline ProcessResult SourceTool(std::vector<std::string> args) {
  args.insert(args.begin(), kTool);
  ProcessOptions options;
  options.unset = {"ZQPROBE_PORT", "ZQPROBE_SYMBOLS"};
  return RunProcess(args, options);
}

class SourceSession : public ::testing::Test {
 protected:
  // Programs `name` built in `model` and resets the target.
  void Load(const std::string& model, const std::string& name) {
    model_ = model;
    name_ = name;
    const auto r = Run({"program", Built(model, name + ".ihx")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Run({"reset"}).exitCode, 0);
  }
  ProcessResult Run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--port", link_, "--source-dir", kSources};
    if (!name_.empty()) all.insert(all.end(), {"--symbols", Built(model_, name_ + ".cdb")});
    all.insert(all.end(), args.begin(), args.end());
    return SourceTool(all);
  }
  // The line of a marker as "file:LINE".
  static std::string At(const std::string& file, const std::string& marker) {
    return file + ":" + std::to_string(LineOf(file, marker));
  }

  std::string link_ = UniqueName("port");
  sim::Simulator sim_{sim::Options{.link = link_}};
  std::string model_;
  std::string name_;
};

}  // namespace zq::test
