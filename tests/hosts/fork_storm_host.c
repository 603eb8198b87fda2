/*
 * fork_storm_host MODE CALLS PORT...: a host that forks at random instants
 * while one thread per port calls GetSerialID CALLS times, as a server that
 * shells out now and then does. MODE is "fork" (each child sleeps 20 ms and
 * ends without exec) or "exec" (each child execs this program, which sleeps
 * 20 ms). Every call must succeed (a child's copy of a port's descriptor
 * would make one busy), and no child may hold a port's device: each looks
 * through its descriptors (before exec, and after it) and ends with 3 if one
 * names a port. A port mapped to a network name (rfc2217://HOST:N,
 * socket://HOST:N) is held by a socket connected to TCP port N, which the
 * port server gives to one client at a time. ZQ_STORM_SEED replays the
 * forks' timing. Exits 0 when all calls succeeded and every child ended
 * with 0.
 *
 * fork_storm_host child DEVICE...: the program an "exec" child runs; a
 * DEVICE "tcp:N" is a connection to TCP port N (or a TCP socket not yet
 * connected).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <limits.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "zqemu.h"

enum { kMaxPorts = 8, kChildSleepMs = 20, kMaxGapUs = 2000 };

struct Caller {
  uint8_t port;
  long calls;
  long failed;
  long busy;
};

static volatile int callersDone;
static char devices[kMaxPorts][PATH_MAX];
static int deviceCount;

static void* CallRepeatedly(void* arg) {
  struct Caller* c = arg;
  for (long i = 0; i < c->calls; ++i) {
    uint8_t serial[8];
    const int32_t r = GetSerialID(c->port, serial);
    if (r != ZQ_OK) ++c->failed;
    if (r == ZQ_ERR_PORT) ++c->busy;
  }
  __atomic_add_fetch(&callersDone, 1, __ATOMIC_SEQ_CST);
  return NULL;
}

/* The TCP port of a "tcp:N" device; 0 for a device path. */
static unsigned TcpPortOf(const char* device) {
  return strncmp(device, "tcp:", 4) == 0 ? (unsigned)strtoul(device + 4, NULL, 10) : 0;
}

/* Whether descriptor `fd` is a TCP socket connected to port `port` (of any
 * host) or not connected yet: the host has no sockets of its own, and a
 * socket the library made may connect only after the fork. */
static int ConnectedTo(int fd, unsigned port) {
  struct sockaddr_storage own;
  socklen_t size = sizeof own;
  if (getsockname(fd, (struct sockaddr*)&own, &size) != 0 ||
      (own.ss_family != AF_INET && own.ss_family != AF_INET6)) {
    return 0;
  }
  struct sockaddr_storage peer;
  size = sizeof peer;
  if (getpeername(fd, (struct sockaddr*)&peer, &size) != 0) return 1;
  if (peer.ss_family == AF_INET) return ntohs(((struct sockaddr_in*)&peer)->sin_port) == port;
  return ntohs(((struct sockaddr_in6*)&peer)->sin6_port) == port;
}

/* 3 when a descriptor of this process names one of the ports' devices or is
 * connected to one of the ports' servers. */
static int HoldsAPort(void) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == NULL) return 4;
  int held = 0;
  const struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    for (int i = 0; i < deviceCount; ++i) {
      const unsigned tcp = TcpPortOf(devices[i]);
      const int connected =
          tcp != 0 && strncmp(target, "socket:", 7) == 0 && ConnectedTo(atoi(e->d_name), tcp);
      if (connected || (tcp == 0 && strcmp(target, devices[i]) == 0)) {
        held = 3;
      }
    }
  }
  closedir(dir);
  return held;
}

static void SleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

static int Child(int argc, char** argv) {
  for (int i = 2; i < argc && deviceCount < kMaxPorts; ++i) {
    snprintf(devices[deviceCount++], PATH_MAX, "%s", argv[i]);
  }
  const int held = HoldsAPort();
  SleepMs(kChildSleepMs);
  return held;
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "child") == 0) return Child(argc, argv);
  if (argc < 4 || argc - 3 > kMaxPorts ||
      (strcmp(argv[1], "fork") != 0 && strcmp(argv[1], "exec") != 0)) {
    fprintf(stderr, "usage: fork_storm_host fork|exec CALLS PORT...\n");
    return 2;
  }
  const int exec = strcmp(argv[1], "exec") == 0;
  const long calls = atol(argv[2]);
  const int ports = argc - 3;
  struct Caller callers[kMaxPorts];
  /* The devices as the kernel names them, which is what /proc/self/fd shows. */
  char* childArgv[kMaxPorts + 3];
  childArgv[0] = argv[0];
  childArgv[1] = "child";
  for (int i = 0; i < ports; ++i) {
    callers[i] = (struct Caller){.port = (uint8_t)atoi(argv[3 + i]), .calls = calls};
    char var[16];
    snprintf(var, sizeof var, "ZQEMU_COM%d", callers[i].port);
    const char* path = getenv(var);
    const char* tcp = path != NULL && strstr(path, "://") != NULL ? strrchr(path, ':') : NULL;
    if (tcp != NULL) {
      snprintf(devices[deviceCount], PATH_MAX, "tcp:%s", tcp + 1);
    } else if (path == NULL || realpath(path, devices[deviceCount]) == NULL) {
      fprintf(stderr, "fork_storm_host: %s names no device\n", var);
      return 2;
    }
    childArgv[2 + i] = devices[deviceCount++];
  }
  childArgv[2 + ports] = NULL;

  const char* seedText = getenv("ZQ_STORM_SEED");
  unsigned seed = seedText != NULL ? (unsigned)strtoul(seedText, NULL, 10)
                                   : (unsigned)time(NULL) ^ (unsigned)getpid();
  printf("seed %u\n", seed);
  fflush(stdout);

  /* Detached: a child forked after a caller has finished must not find an
   * unjoined thread (ThreadSanitizer reports it as leaked when the child
   * ends). The callers' counts are read once callersDone says all ended. */
  pthread_attr_t detached;
  pthread_attr_init(&detached);
  pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
  for (int i = 0; i < ports; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &detached, CallRepeatedly, &callers[i]) != 0) return 2;
  }
  pthread_attr_destroy(&detached);
  long forks = 0;
  long badChildren = 0;
  long keptPort = 0;
  while (__atomic_load_n(&callersDone, __ATOMIC_SEQ_CST) < ports) {
    const long gap = rand_r(&seed) % kMaxGapUs;
    struct timespec t = {0, gap * 1000L};
    nanosleep(&t, NULL);
    const pid_t child = fork();
    if (child == 0) {
      if (exec) {
        execv("/proc/self/exe", childArgv);
        _exit(5);
      }
      const int held = HoldsAPort();
      SleepMs(kChildSleepMs);
      _exit(held);
    }
    if (child < 0) {
      perror("fork");
      break;
    }
    ++forks;
    int status = 0;
    pid_t done;
    while ((done = waitpid(-1, &status, WNOHANG)) > 0) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++badChildren;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 3) ++keptPort;
    }
  }
  int status = 0;
  while (wait(&status) > 0) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++badChildren;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) ++keptPort;
  }
  long total = 0;
  long failed = 0;
  long busy = 0;
  for (int i = 0; i < ports; ++i) {
    total += callers[i].calls;
    failed += callers[i].failed;
    busy += callers[i].busy;
  }
  printf("%ld calls, %ld failed (%ld busy); %ld forks, %ld children kept a port, %ld failed\n",
         total, failed, busy, forks, keptPort, badChildren);
  return failed == 0 && badChildren == 0 && forks > 0 ? 0 : 1;
}
