// Load generator: starts the server binary on a loopback port, logs many clients in, seats
// them in pairs, starts the battles and relays moves; prints relay latency percentiles,
// throughput and the server's memory.
//
//   build-bench/load_bench build-bench/velquar_server [rooms] [moves per player]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using vq::Json;

// Blocking sends: a partial write continues where it stopped, and a return of 0 or less throws.
// Unlike the reader in hostile_bench, next parses every line before comparing its type.
struct Conn {
  int fd = -1;
  std::string buf;

  void send(const std::string& type, const Json& payload = Json::object(), const Json& room_id = nullptr) {
    Json m = Json::object();
    m["type"] = type;
    m["room_id"] = room_id;
    m["payload"] = payload;
    std::string line = vq::dump_line(m) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      done += static_cast<std::size_t>(n);
    }
  }
  // Next message of this type (others are skipped); throws after 30 s.
  Json next(const std::string& type) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto pos = buf.find('\n');
      if (pos != std::string::npos) {
        Json m = Json::parse(buf.substr(0, pos));
        buf.erase(0, pos + 1);
        if (m["type"] == type) return m;
        continue;
      }
      if (Clock::now() > deadline) throw std::runtime_error("timed out waiting for " + type);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char tmp[65536];
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) throw std::runtime_error("connection closed");
      buf.append(tmp, static_cast<std::size_t>(n));
    }
  }
};

Conn connect_to(int port) {
  Conn c;
  c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
  return c;
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // For a line such as "VmRSS:   12345 kB", stol skips the spaces and stops before "kB", giving
    // 12345. The result is -1 if the line never shows up.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Expects a sorted vector and picks index floor(p*n), clamped. With 10,000 samples, p=0.99 picks
// index 9900.
double pct(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: load_bench <velquar_server binary> [rooms=50] [moves=200]\n";
    return 2;
  }
  const int rooms = argc > 2 ? std::atoi(argv[2]) : 50;
  const int moves = argc > 3 ? std::atoi(argv[3]) : 200;

  // A private copy of the binary, so that its data directory is a throwaway one.
  char tmpl[] = "/tmp/velquar_bench_XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  std::filesystem::copy_file(argv[1], dir / "velquar_server");
  const int port = free_port();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::freopen("/dev/null", "w", stdout);
    ::freopen((dir / "stderr.log").c_str(), "w", stderr);
    // The server is allowed twice as many rooms as the bench creates.
    const std::string p = std::to_string(port), rooms_s = std::to_string(rooms * 2);
    ::execl((dir / "velquar_server").c_str(), "velquar_server", "--port", p.c_str(), "--host", "127.0.0.1",
            "--countdown", "0", "--inspection", "600000", "--scrambler", "random", "--no-replay", "--max-rooms",
            rooms_s.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  try {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rss_idle = rss_kib(pid);
    // Default-constructed Conns hold fd -1 until connect_to replaces them. a[i] and b[i] are the
    // two players of room i.
    std::vector<Conn> a(static_cast<std::size_t>(rooms)), b(static_cast<std::size_t>(rooms));
    std::vector<std::string> room_ids(static_cast<std::size_t>(rooms));
    auto t_login = Clock::now();
    // Each client waits for REGISTER_OK and then LOGIN_OK before the next one starts. login_s is
    // therefore the serial sum: 200 round trips for rooms=50.
    for (int i = 0; i < rooms; ++i) {
      for (auto* side : {&a, &b}) {
        Conn& c = (*side)[static_cast<std::size_t>(i)];
        c = connect_to(port);
        const std::string id = std::string(side == &a ? "a" : "b") + std::to_string(1000 + i);
        c.send("REGISTER", {{"user_id", id}, {"password", "pw1234"}, {"protocol_version", 1}});
        c.next("REGISTER_OK");
        c.send("LOGIN", {{"user_id", id}, {"password", "pw1234"}, {"protocol_version", 1}});
        c.next("LOGIN_OK");
      }
    }
    const double login_s = std::chrono::duration<double>(Clock::now() - t_login).count();
    // Rooms are set up one at a time. b waits for its ROOM_UPDATE before taking the seat, and both
    // players must reach inspection before the next room begins.
    for (int i = 0; i < rooms; ++i) {
      auto k = static_cast<std::size_t>(i);
      a[k].send("ROOM_CREATE", {{"room_name", "bench " + std::to_string(i)}});
      room_ids[k] = a[k].next("ROOM_UPDATE")["room_id"];
      b[k].send("ROOM_JOIN", Json::object(), room_ids[k]);
      b[k].next("ROOM_UPDATE");
      b[k].send("SEAT_TAKE", Json::object(), room_ids[k]);
      a[k].send("READY", Json::object(), room_ids[k]);
      b[k].send("READY", Json::object(), room_ids[k]);
      a[k].next("BATTLE_INSPECTION");
      b[k].next("BATTLE_INSPECTION");
    }
    const long rss_busy = rss_kib(pid);
    // Read away the room lists and updates that the set-up left queued, so that the relay
    // figures below measure relays only.
    for (auto* side : {&a, &b}) {
      for (Conn& c : *side) {
        c.send("PING");
        c.next("PONG");
      }
    }
    // Rotations keep every player in inspection, so each move is one relay to the opponent.
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(rooms) * static_cast<std::size_t>(moves));
    auto t0 = Clock::now();
    // Each wave sends one MOVE per room, then reads the b sides in order. A room read later in the
    // wave includes the time spent reading the earlier ones. With the defaults this gives 50 × 200
    // = 10,000 samples.
    for (int m = 0; m < moves; ++m) {
      std::vector<Clock::time_point> sent(static_cast<std::size_t>(rooms));
      for (int i = 0; i < rooms; ++i) {
        sent[static_cast<std::size_t>(i)] = Clock::now();
        a[static_cast<std::size_t>(i)].send("MOVE", {{"action", "y"}, {"timestamp", m}}, room_ids[static_cast<std::size_t>(i)]);
      }
      for (int i = 0; i < rooms; ++i) {
        b[static_cast<std::size_t>(i)].next("MOVE");
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent[static_cast<std::size_t>(i)]).count());
      }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    // Taken before the sort, while samples still lie wave by wave, room by room. With rooms=50,
    // index 1234 falls in wave 1234/50+1 = 25.
    const auto worst = std::max_element(latencies.begin(), latencies.end()) - latencies.begin();
    std::printf("slowest relay: wave %ld of %d\n", static_cast<long>(worst) / rooms + 1, moves);
    // Sorting is required both for pct and for back() to give the maximum.
    std::sort(latencies.begin(), latencies.end());
    std::printf("clients: %d in %d rooms; register+login of all: %.2f s\n", rooms * 2, rooms, login_s);
    // Throughput counts every relay over the whole loop, including the time spent sending and
    // reading.
    std::printf("moves relayed: %zu in %.2f s (%.0f msgs/s)\n", latencies.size(), elapsed,
                static_cast<double>(latencies.size()) / elapsed);
    std::printf("relay latency us: p50 %.0f  p90 %.0f  p99 %.0f  max %.0f\n", pct(latencies, 0.5),
                pct(latencies, 0.9), pct(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back());
    // The third RSS reading is taken after all the moves, next to the idle and the in-battle
    // figures.
    std::printf("server RSS: idle %ld KiB, with %d rooms in battle %ld KiB, after the moves %ld KiB\n", rss_idle, rooms,
                rss_busy, rss_kib(pid));
  } catch (const std::exception& e) {
    std::cerr << "load_bench: " << e.what() << "\n";
    status = 1;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  return status;
}
