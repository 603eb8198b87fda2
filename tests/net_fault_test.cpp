// Network ports against a real ser2net on loopback, in front of simulated
// probes: the faults a network adds (no listener, a listener that never
// negotiates, the server or the simulator gone mid-call, a second client,
// 0xFF-heavy data, the baud rate at the far terminal), each with the result
// code and the time bound a serial port gives for the same trouble.
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <numeric>
#include <thread>

#include "cncomm.h"
#include "net_channel.h"
#include "net_socket.h"
#include "open_failure.h"
#include "support/port_env.h"
#include "support/probe_suite.h"
#include "support/ser2net.h"
#include "support/wait.h"

// Armed, the next socket() made in this program has another thread fork
// right after it, before the channel has registered the descriptor: the
// socket() call waits until that thread's fork has begun (its first
// handler ran), so that a fork that is not kept out falls inside that
// instant.
namespace {
std::atomic<bool> g_forkAfterNextSocket{false};
std::atomic<bool> g_forkerReady{false};
std::atomic<bool> g_forkBegun{false};
std::atomic<int> g_socketMade{-1};
}  // namespace

extern "C" int socket(int domain, int type, int protocol) {
  using Socket = int (*)(int, int, int);
  static const auto real = reinterpret_cast<Socket>(dlsym(RTLD_NEXT, "socket"));
  const int fd = real(domain, type, protocol);
  if (fd >= 0 && g_forkAfterNextSocket.exchange(false)) {
    g_socketMade = fd;
    while (!g_forkerReady) std::this_thread::yield();
    // Bounded: a fork that the library's own handler holds before this
    // test's could run would otherwise never begin.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!g_forkBegun && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  return fd;
}

namespace zq {
namespace {

using namespace std::chrono_literals;
using test::NetForm;
using test::PortMapping;
using test::Ser2net;

constexpr uint8_t kPort = 5;
constexpr uint8_t kSecondPort = 6;

std::string LinkPath(const char* what) {
  return "/tmp/zq-net-" + std::to_string(getpid()) + "-" + what;
}

// A simulator behind a ser2net that serves it on one loopback port in the
// form under test, and port kPort pointing at that network port.
class NetPort : public ::testing::TestWithParam<NetForm> {
 protected:
  void SetUp() override {
    if (!Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed (scripts/deps build)";
    sim = std::make_unique<sim::Simulator>(sim::Options{.link = LinkPath("probe")});
    server = std::make_unique<Ser2net>(std::vector<Ser2net::Served>{{sim->Port(), GetParam()}});
    mapping = std::make_unique<PortMapping>(kPort, server->Name(0));
  }
  void TearDown() override { api().SetBaudRate(115200); }

  // Why port `port` does not open now, as the channel reports it. A raw
  // port's refusal that comes later than the open's short wait lets the
  // open pass (see the busy test); such a try is taken again, a few times.
  static link::OpenFailure OpenFailureOf(uint8_t port) {
    for (int tries = 1;; ++tries) {
      CnComm comm;
      if (!comm.Open(port, 115200)) return link::LastOpenFailure();
      if (GetParam() != NetForm::kRaw || tries == 5) {
        ADD_FAILURE() << "port " << int{port} << " opened";
        return link::OpenFailure::kNone;
      }
    }
  }

  std::unique_ptr<sim::Simulator> sim;
  std::unique_ptr<Ser2net> server;
  std::unique_ptr<PortMapping> mapping;
};

std::string FormName(const ::testing::TestParamInfo<NetForm>& info) {
  return info.param == NetForm::kRfc2217 ? "Rfc2217" : "Raw";
}

INSTANTIATE_TEST_SUITE_P(Forms, NetPort, ::testing::Values(NetForm::kRfc2217, NetForm::kRaw),
                         FormName);

// A loopback listener that accepts every connection and never says a word.
class MuteListener {
 public:
  explicit MuteListener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, backlog), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size), 0);
    port_ = ntohs(a.sin_port);
  }
  ~MuteListener() { close(fd_); }
  [[nodiscard]] uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(NetFaults, NoListenerIsAPortThatDoesNotOpen) {
  const uint16_t free = test::FreeLoopbackPort();
  for (const char* scheme : {"rfc2217://127.0.0.1:", "socket://127.0.0.1:", "rfc2217://[::1]:"}) {
    PortMapping mapping(kPort, scheme + std::to_string(free));
    int32_t r = 0;
    EXPECT_LT(ElapsedMs([&] { r = api().HardwareValidate(kPort); }), 100) << scheme;
    EXPECT_EQ(r, ZQ_ERR_PORT) << scheme;
    CnComm comm;
    EXPECT_FALSE(comm.Open(kPort, 115200));
    EXPECT_EQ(link::LastOpenFailure(), link::OpenFailure::kConnectionRefused) << scheme;
    EXPECT_FALSE(comm.IsOpen());
  }
}

TEST(NetFaults, BadNamesAndUnknownHostsAreRefusedAtOpen) {
  struct Case {
    const char* name;
    link::OpenFailure failure;
  };
  const Case cases[] = {
      {"rfc2217://127.0.0.1", link::OpenFailure::kBadName},
      {"socket://127.0.0.1:99999", link::OpenFailure::kBadName},
      {"rfc2217://no-such-host.invalid:4001", link::OpenFailure::kUnresolved},
  };
  for (const Case& c : cases) {
    PortMapping mapping(kPort, c.name);
    EXPECT_EQ(api().HardwareValidate(kPort), ZQ_ERR_PORT) << c.name;
    CnComm comm;
    EXPECT_FALSE(comm.Open(kPort, 115200));
    EXPECT_EQ(link::LastOpenFailure(), c.failure) << c.name;
  }
}

// A host that does not answer the connection: a listener whose queue is
// full drops the connection's SYN, as a host that is down or filtered sends
// nothing back.
TEST(NetFaults, AHostThatNeverAcceptsTimesOut) {
  MuteListener full(0);
  std::vector<int> queued;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(full.Port());
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    queued.push_back(fd);
  }
  PortMapping mapping(kPort, "rfc2217://127.0.0.1:" + std::to_string(full.Port()));
  int32_t r = 0;
  const long ms = ElapsedMs([&] { r = api().HardwareValidate(kPort); });
  EXPECT_EQ(r, ZQ_ERR_PORT);
  EXPECT_GE(ms, 480) << "the connection has 500 ms";
  EXPECT_LT(ms, 800);
  CnComm comm;
  EXPECT_FALSE(comm.Open(kPort, 115200));
  EXPECT_EQ(link::LastOpenFailure(), link::OpenFailure::kTimedOut);
  for (const int fd : queued) close(fd);
}

TEST(NetFaults, AListenerThatNeverNegotiatesIsNoRfc2217Port) {
  MuteListener mute;
  PortMapping mapping(kPort, "rfc2217://127.0.0.1:" + std::to_string(mute.Port()));
  int32_t r = 0;
  const long ms = ElapsedMs([&] { r = api().HardwareValidate(kPort); });
  EXPECT_EQ(r, ZQ_ERR_PORT);
  EXPECT_GE(ms, 240) << "the negotiation has 250 ms";
  EXPECT_LT(ms, 600);
  CnComm comm;
  EXPECT_FALSE(comm.Open(kPort, 115200));
  EXPECT_EQ(link::LastOpenFailure(), link::OpenFailure::kSilentServer);
}

TEST(NetFaults, AMuteRawListenerIsASilentProbe) {
  // A raw port has no negotiation: the call waits its attempts, as for a
  // probe that does not answer (4 attempts of 250 ms for a memory read).
  MuteListener mute;
  PortMapping mapping(kPort, "socket://127.0.0.1:" + std::to_string(mute.Port()));
  uint8_t buf[4];
  int32_t r = 0;
  const long ms = ElapsedMs([&] { r = api().MemoryReadCode(kPort, buf, 0, 0, 0, 4); });
  EXPECT_EQ(r, ZQ_ERR_NO_ACK);
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 1500);
}

TEST_P(NetPort, TheServerKilledMidCallEndsTheWaitAtOnce) {
  sim->Inject({.kind = sim::Fault::kDelayAck, .opcode = 0x73, .delay = 2000ms});
  uint8_t serial[8];
  testing::internal::CaptureStdout();
  auto call = std::async(std::launch::async, [&] { return api().GetSerialID(kPort, serial); });
  ASSERT_TRUE(sim->WaitForFrames(1, 2s));
  const auto killed = std::chrono::steady_clock::now();
  server->Kill();
  const int32_t r = call.get();
  const auto after = std::chrono::steady_clock::now() - killed;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, ZQ_ERR_NO_ACK);
  EXPECT_LT(after, 500ms) << "the remaining attempts end at once, as on a hung-up port";
  EXPECT_EQ(out, "\nReadFile failed with last err:5\n");
  // The next call finds nothing listening.
  int32_t next = 0;
  EXPECT_LT(ElapsedMs([&] { next = api().HardwareValidate(kPort); }), 100);
  EXPECT_EQ(next, ZQ_ERR_PORT);
  EXPECT_EQ(OpenFailureOf(kPort), link::OpenFailure::kConnectionRefused);
}

TEST_P(NetPort, TheSimulatorGoneBehindTheServerFailsTheCallAndThenTheOpen) {
  sim->Inject({.kind = sim::Fault::kDelayAck, .opcode = 0x73, .delay = 2000ms});
  uint8_t serial[8];
  testing::internal::CaptureStdout();
  auto call = std::async(std::launch::async, [&] { return api().GetSerialID(kPort, serial); });
  ASSERT_TRUE(sim->WaitForFrames(1, 2s));
  const auto gone = std::chrono::steady_clock::now();
  sim.reset();  // the terminal closes and its link goes
  const int32_t r = call.get();
  const auto after = std::chrono::steady_clock::now() - gone;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, ZQ_ERR_NO_ACK);
  EXPECT_LT(after, 1s) << "the server drops the connection with its device";
  if (GetParam() == NetForm::kRaw) {
    // While ser2net is still releasing the dropped connection's device (some
    // 10 ms at a time), it refuses a new raw client only after the call's
    // frame has gone: the refusal then comes as data, and the call fails
    // without an acknowledge. Once released, it refuses at once.
    // How long the release takes is the server's (longer on a loaded
    // machine): tried until it is done.
    int32_t later = ZQ_ERR_NO_ACK;
    test::WaitUntil([&] { return (later = api().HardwareValidate(kPort)) != ZQ_ERR_NO_ACK; }, 10s);
    EXPECT_EQ(later, ZQ_ERR_PORT);
  }
  // The server's words say why, over RFC 2217 in its negotiation and over a
  // raw port as the first thing it writes: its device is missing.
  EXPECT_EQ(api().HardwareValidate(kPort), ZQ_ERR_PORT);
  EXPECT_EQ(OpenFailureOf(kPort), link::OpenFailure::kServerDevice);
}

TEST_P(NetPort, ASecondClientWhileACallHoldsThePortIsBusy) {
  PortMapping second(kSecondPort, server->Name(0));
  // Held long enough for the second client's tries, on a loaded machine too.
  sim->Inject({.kind = sim::Fault::kDelayAck, .opcode = 0x73, .delay = 4000ms});
  uint8_t serial[8];
  auto call = std::async(std::launch::async, [&] { return api().GetSerialID(kPort, serial); });
  ASSERT_TRUE(sim->WaitForFrames(1, 2s));
  int32_t r = 0;
  long ms = ElapsedMs([&] { r = api().HardwareValidate(kSecondPort); });
  // ser2net refuses in words: in the negotiation over RFC 2217, as the
  // first and only thing it writes on a raw connection before it closes it.
  // A raw connection has no word for "accepted", so its open waits a short
  // silence for the refusal; a server kept from writing it for longer (a
  // loaded machine) lets the open pass and the call then fails without an
  // acknowledge, as the README says. Such a try is taken again, a few times.
  for (int tries = 1; GetParam() == NetForm::kRaw && r == ZQ_ERR_NO_ACK && tries < 5; ++tries) {
    ms = ElapsedMs([&] { r = api().HardwareValidate(kSecondPort); });
  }
  EXPECT_EQ(r, ZQ_ERR_PORT);
  EXPECT_GE(ms, 240) << "a refusal is tried again for 250 ms";
  EXPECT_LT(ms, 700);
  EXPECT_EQ(OpenFailureOf(kSecondPort), link::OpenFailure::kBusy);
  EXPECT_EQ(call.get(), ZQ_OK) << "the holder is not disturbed";
  EXPECT_EQ(sim->Frames().size(), 1u) << "nothing of the second client reached the probe";
}

TEST_P(NetPort, FFHeavyDataCrossesUnchangedBothWays) {
  // Every byte value, runs of 0xFF, and 0xFF next to telnet's command bytes.
  Bytes data(4096);
  std::iota(data.begin(), data.end(), 0);
  for (std::size_t i = 256; i < data.size(); i += 3) data[i] = 0xFF;
  for (std::size_t i = 1000; i < 1300; ++i) data[i] = 0xFF;
  sim->WithModel(
      [&](sim::Model& m) { std::copy(data.begin(), data.end(), m.memory.code.begin()); });
  Bytes back(data.size());
  ASSERT_EQ(api().MemoryReadCode_Speedup(kPort, back.data(), 0, static_cast<uint32_t>(back.size())),
            ZQ_OK);
  EXPECT_EQ(back, data);
  // Host to probe: a write of 0xFF-heavy bytes arrives byte for byte.
  const Bytes write = {0xFF, 0xFF, 0xFA, 0xFF, 0xF0, 0xFF, 0xFD, 0x2C, 0xFF, 0x00, 0xFF};
  sim->ClearFrames();
  ASSERT_EQ(
      api().MemoryWriteData(kPort, 0x81, write.data(), 0x0200, static_cast<uint8_t>(write.size())),
      ZQ_OK);
  const sim::Model m = sim->WithModel([](const sim::Model& x) { return x; });
  EXPECT_EQ(Bytes(m.memory.xdata.begin() + 0x200, m.memory.xdata.begin() + 0x200 + 11), write);
  ASSERT_EQ(sim->Frames().size(), 1u);
  const Bytes frame = sim->Frames()[0].bytes;
  EXPECT_NE(std::search(frame.begin(), frame.end(), write.begin(), write.end()), frame.end())
      << "each 0xFF once in the frame the probe received";
  // A serial number of 0xFF bytes.
  sim->WithModel([](sim::Model& x) { x.ident.serial.fill(0xFF); });
  uint8_t serial[8] = {};
  ASSERT_EQ(api().GetSerialID(kPort, serial), ZQ_OK);
  EXPECT_EQ(Bytes(serial, serial + 8), Bytes(8, 0xFF));
}

TEST_P(NetPort, TheBaudRateReachesTheFarTerminalOverRfc2217Only) {
  for (const uint32_t baud : {57600u, 230400u, 115200u}) {
    api().SetBaudRate(baud);
    sim->ClearFrames();
    ASSERT_EQ(api().HardwareValidate(kPort), ZQ_OK) << baud;
    ASSERT_EQ(sim->Frames().size(), 1u);
    // A raw port keeps the line as the server set it (115200 here).
    const uint32_t expected = GetParam() == NetForm::kRfc2217 ? baud : 115200u;
    EXPECT_EQ(sim->Frames()[0].line.baud, expected) << baud;
  }
}

TEST_P(NetPort, AForkedChildDoesNotKeepTheConnection) {
  sim->Inject({.kind = sim::Fault::kDelayAck, .opcode = 0x73, .delay = 300ms});
  uint8_t serial[8];
  auto call = std::async(std::launch::async, [&] { return api().GetSerialID(kPort, serial); });
  ASSERT_TRUE(sim->WaitForFrames(1, 2s));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  int hold[2];
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Holds on, as a forked helper would, while the parent goes on: until
    // the parent closes `hold` (or ends).
    close(hold[1]);
    char c = 0;
    (void)!write(ready[1], &c, 1);
    while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(hold[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(call.get(), ZQ_OK);
  // Had the child kept the socket, the server would still serve the old
  // connection and the next call would find the port busy.
  EXPECT_EQ(api().HardwareValidate(kPort), ZQ_OK);
  close(hold[1]);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

// A fork on another thread that falls between socket() and the socket's
// registration (here, made to fall there) must wait for it, and the child
// must then close its copy: otherwise the child keeps the connection, and
// the port server refuses the parent's next call as busy.
TEST(NetFaults, AForkBetweenSocketAndItsRegistrationLeavesTheChildNoCopy) {
  const MuteListener listener;
  {
    // A first connection installs the library's fork handlers; this test's,
    // installed after them, runs before them when a fork begins.
    link::NetSocket first;
    ASSERT_EQ(first.Connect("127.0.0.1", listener.Port(), timeouts::Clock::now() + 2s),
              link::NetSocket::Connected::kOk);
    static const int installed = pthread_atfork([] { g_forkBegun = true; }, nullptr, nullptr);
    ASSERT_EQ(installed, 0);
  }
  g_socketMade = -1;
  g_forkerReady = false;
  g_forkBegun = false;
  g_forkAfterNextSocket = true;
  std::atomic<int> childExit{-1};
  std::thread forker([&] {
    while (g_socketMade < 0) std::this_thread::yield();
    const int fd = g_socketMade;
    g_forkerReady = true;
    const pid_t child = fork();
    if (child == 0) _exit(fcntl(fd, F_GETFD) == -1 ? 0 : 3);  // 3: the child holds it
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      childExit = WEXITSTATUS(status);
    }
  });
  link::NetSocket socket;
  EXPECT_EQ(socket.Connect("127.0.0.1", listener.Port(), timeouts::Clock::now() + 2s),
            link::NetSocket::Connected::kOk);
  forker.join();
  EXPECT_EQ(childExit, 0) << "the child kept the parent's socket";
}

}  // namespace
}  // namespace zq
