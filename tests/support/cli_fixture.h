// The zqprobe program run as a subprocess against a simulated probe on a
// pseudo-terminal: the fixture and helpers the tool's tests share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image.h"
#include "intel_hex.h"
#include "simulator.h"
#include "subprocess.h"

namespace zq::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline constexpr char kTool[] = ZQ_TOOL_PATH;

inline std::string UniqueName(const char* what) {
  static std::atomic<unsigned> counter{0};
  return "/tmp/zq-cli-" + std::to_string(getpid()) + "-" + what + std::to_string(counter++);
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline Bytes ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

inline bool Have(const char* program) {
  return RunProcess({"/usr/bin/env", program, "--version"}).exitCode == 0 ||
         RunProcess({"/usr/bin/env", "which", program}).exitCode == 0;
}

// Member `key` of the JSON object `json`, as Python prints it; "<invalid>"
// when the text is not exactly one JSON object. A dotted key walks into
// objects and arrays: "probes.0.ok".
inline std::string JsonMember(const std::string& json, const std::string& key) {
  const auto r = RunProcess(
      {"/usr/bin/env", "python3", "-c",
       "import json,sys\ntry:\n d=json.loads(sys.stdin.read())\nexcept ValueError:\n "
       "print('<invalid>'); sys.exit()\nv=d\nfor k in sys.argv[1].split('.'):\n v=v[int(k)] if "
       "isinstance(v, list) else v.get(k, '<absent>')\nprint(json.dumps(v) if not isinstance(v, "
       "str) else v)",
       key},
      {.input = json});
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A pattern image of `size` bytes at `address`.
inline Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 8));
  return b;
}

// Runs `args` (the tool and its arguments) where the machine's own serial
// ports cannot be seen, so that list --probe asks only the ports a test
// names: in a private mount namespace whose /sys/class/tty is empty (the
// port list describes nothing it finds no sysfs entry for). `available` is
// false where no such namespace can be made (not root, no unshare).
inline ProcessResult WithoutTheMachinesPorts(std::vector<std::string> args,
                                             const ProcessOptions& options, bool& available) {
  args.insert(args.begin(), {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                             "mount -t tmpfs none /sys/class/tty && exec \"$@\"", "sh"});
  auto r = RunProcess(args, options);
  available = r.err.find("unshare:") == std::string::npos && r.exitCode != 126 &&
              r.exitCode != 127 && r.err.find("mount:") == std::string::npos;
  return r;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(UniqueName("dir"));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The tool with --port naming the simulator's link, and nothing else of
  // the environment pointing at ports.
  ProcessResult Tool(std::vector<std::string> args, ProcessOptions options = {}) {
    args.insert(args.begin(), {kTool, "--port", link_});
    return ToolAsGiven(std::move(args), std::move(options));
  }
  static ProcessResult ToolAsGiven(std::vector<std::string> args, ProcessOptions options = {}) {
    if (args.front() != kTool) args.insert(args.begin(), kTool);
    options.unset.push_back("ZQPROBE_PORT");
    return RunProcess(args, options);
  }

  [[nodiscard]] fs::path File(const char* name) const { return dir_ / name; }
  [[nodiscard]] Bytes Code(std::size_t from, std::size_t length) {
    return sim_.WithModel([&](const sim::Model& m) {
      return Bytes(m.memory.code.begin() + static_cast<std::ptrdiff_t>(from),
                   m.memory.code.begin() + static_cast<std::ptrdiff_t>(from + length));
    });
  }
  void WriteHex(const fs::path& path, const cli::Image& image) {
    WriteText(path, cli::WriteIntelHex(image));
  }

  std::string link_ = UniqueName("port");
  sim::Simulator sim_{sim::Options{.link = link_}};
  fs::path dir_;
};

// The tool's suites, named for what they test so that ctest's output groups
// by it; each is the fixture above.
class ToolPorts : public ToolTest {};
class ToolOutput : public ToolTest {};
class ToolUsage : public ToolTest {};
class ToolFiles : public ToolTest {};
class ToolProgramming : public ToolTest {};
class ToolMemory : public ToolTest {};
class ToolCpuControl : public ToolTest {};
class ToolInterrupts : public ToolTest {};

}  // namespace zq::test
