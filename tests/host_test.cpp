// Host programs in C that do what real hosts do around the library's calls,
// run as child processes against a paced simulated probe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ser2net.h"
#include "simulator.h"
#include "subprocess.h"

namespace zq {
namespace {

TEST(Hosts, AForkedChildDoesNotKeepThePort) {
  // Paced, so that the 64 KiB read lasts most of a second.
  sim::Simulator probe(sim::Options{.recordFrames = false, .lineBaud = 921600});
  const auto r =
      test::RunProcess({ZQ_FORK_HOST_PATH, "5"}, {.env = {{"ZQEMU_COM5", probe.Port()}}});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "read 0, next call 0\n");
}

// Forks at random instants, with and without exec, while a thread per port
// calls without pause: no call may find its port busy (a child's copy of the
// descriptor holds the lock) and no child may hold a port, however the fork
// falls against the open, the lock and the close. The host prints its seed
// (ZQ_STORM_SEED replays the timing).
TEST(Hosts, ForksAtRandomInstantsNeverMakeAPortBusy) {
  constexpr int kCallsPerPort = 2000;
  for (const char* mode : {"fork", "exec"}) {
    SCOPED_TRACE(mode);
    sim::Simulator first(sim::Options{.recordFrames = false});
    sim::Simulator second(sim::Options{.recordFrames = false});
    const auto r =
        test::RunProcess({ZQ_FORK_STORM_HOST_PATH, mode, std::to_string(kCallsPerPort), "5", "6"},
                         {.env = {{"ZQEMU_COM5", first.Port()}, {"ZQEMU_COM6", second.Port()}}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("4000 calls, 0 failed (0 busy); "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0 children kept a port, 0 failed\n"), std::string::npos) << r.out;
  }
}

// The same storm against network ports: a ser2net in front of each
// simulator takes one client at a time, so a child that kept the parent's
// connection (forked between socket() and its registration, or not yet
// through its fork handler when the parent's fork returned) would have the
// parent's next call refused as busy. Fewer calls: ser2net takes some
// milliseconds to give its device back between two connections.
TEST(Hosts, ForksAtRandomInstantsNeverMakeANetworkPortBusy) {
  if (!test::Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed (scripts/deps build)";
  constexpr int kCallsPerPort = 300;
  const std::string link = "/tmp/zq-storm-" + std::to_string(getpid()) + "-com";
  for (const char* mode : {"fork", "exec"}) {
    SCOPED_TRACE(mode);
    sim::Simulator first(sim::Options{.link = link + "5", .recordFrames = false});
    sim::Simulator second(sim::Options{.link = link + "6", .recordFrames = false});
    const test::Ser2net server(
        {{first.Port(), test::NetForm::kRfc2217}, {second.Port(), test::NetForm::kRfc2217}});
    const auto r =
        test::RunProcess({ZQ_FORK_STORM_HOST_PATH, mode, std::to_string(kCallsPerPort), "5", "6"},
                         {.env = {{"ZQEMU_COM5", server.Name(0)}, {"ZQEMU_COM6", server.Name(1)}}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::to_string(2 * kCallsPerPort) + " calls, 0 failed (0 busy); "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" 0 children kept a port, 0 failed\n"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace zq
