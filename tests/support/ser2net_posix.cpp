#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ser2net.h"

namespace zq::test {
namespace {

constexpr const char* kProgram = "/usr/sbin/ser2net";

bool ListedIn(const char* table, uint16_t port) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

SuiteForm SuitePortForm() {
  const char* form = std::getenv("ZQ_TEST_PORT_FORM");
  if (form == nullptr) return SuiteForm::kLocal;
  if (std::strcmp(form, "rfc2217") == 0) return SuiteForm::kRfc2217;
  if (std::strcmp(form, "socket") == 0) return SuiteForm::kRaw;
  return SuiteForm::kLocal;
}

uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

bool Listening(uint16_t port) {
  return ListedIn("/proc/net/tcp", port) || ListedIn("/proc/net/tcp6", port);
}

bool Ser2net::Installed() { return access(kProgram, X_OK) == 0; }

Ser2net::Ser2net(std::vector<Served> served) : served_(std::move(served)) {
  char folder[] = "/tmp/zq-ser2net-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = folder;
  // A port chosen here can be taken by another test before ser2net binds
  // it; then ser2net does not listen on it, and another is chosen.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Start()) return;
  }
  throw std::runtime_error("ser2net did not listen on the ports chosen for it");
}

bool Ser2net::Start() {
  ports_.clear();
  const std::string config = folder_ + "/ser2net.yaml";
  {
    std::ofstream out(config);
    for (std::size_t i = 0; i < served_.size(); ++i) {
      const uint16_t port = FreeLoopbackPort();
      ports_.push_back(port);
      const char* filter = served_[i].form == NetForm::kRfc2217 ? "telnet(rfc2217)," : "";
      out << "connection: &port" << i << "\n"
          << "  accepter: " << filter << "tcp(nodelay),127.0.0.1," << port << "\n"
          << "  connector: serialdev," << served_[i].device
          << ",115200n81,local\n"
          // As the README's lab configuration: no Nagle's algorithm, and a
          // reply goes out as soon as it is read from the device.
          << "  options:\n"
          << "    chardelay: false\n";
    }
  }
  const std::string log = folder_ + "/ser2net.log";
  // -n: in the foreground, -d: its log to standard output, -u: no UUCP
  // lock files, which a killed server would leave behind.
  const char* argv[] = {kProgram, "-n", "-d", "-u", "-c", config.c_str(), nullptr};
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("ser2net could not be started");
  if (pid_ == 0) {
    // The server ends with the test, however the test ends (a crash, a
    // kill), and never outlives it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    execv(kProgram, const_cast<char**>(argv));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    bool all = true;
    for (const uint16_t port : ports_) all = all && Listening(port);
    if (all) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      Kill();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string Ser2net::Name(std::size_t i) const {
  const char* scheme = served_.at(i).form == NetForm::kRfc2217 ? "rfc2217://" : "socket://";
  return scheme + std::string("127.0.0.1:") + std::to_string(ports_.at(i));
}

void Ser2net::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

Ser2net::~Ser2net() {
  Kill();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace zq::test
