// Hostile-client benchmark: starts the server binary on a loopback port; a bystander measures
// its PING -> PONG round trip without pause while one hostile client after another tries to
// stall or flood the server. Prints the worst and the 99th percentile round trip per attack.
//
//   build-bench/hostile_bench build-bench/velquar_server [seconds per attack = 2]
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using vq::Json;

// Owns one TCP socket plus the bytes received but not yet split into lines. Copying is deleted,
// and a move leaves -1 behind, so only one object ever closes a given fd.
struct Conn {
  int fd = -1;
  std::string buf;

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  Conn(Conn&& o) noexcept : fd(std::exchange(o.fd, -1)), buf(std::move(o.buf)) {}
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }

  // Sends without blocking, so a server that has stopped reading cannot hang this client for good.
  // On EAGAIN it first reads away whatever has arrived, then waits up to 10 ms for room to write
  // and tries again. Any other error throws, and so does a send that returns 0 with bytes still
  // left.
  void write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        drain();  // the server may be waiting for us to read before it reads on
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
        continue;
      }
      throw std::runtime_error("send failed");
    }
  }
  // Static, so a batch of messages can be built once and written again and again, as the attack
  // loops below do. room_id defaults to null, and the trailing line feed is what next splits on.
  static std::string line(const std::string& type, const Json& payload = Json::object(),
                          const Json& room_id = nullptr) {
    Json m = Json::object();
    m["type"] = type;
    m["room_id"] = room_id;
    m["payload"] = payload;
    return vq::dump_line(m) + "\n";
  }
  void send(const std::string& type, const Json& payload = Json::object(), const Json& room_id = nullptr) {
    write_all(line(type, payload, room_id));
  }
  // Reads and forgets whatever has arrived.
  void drain() {
    // The loop ends when recv returns 0 (peer closed) or -1 (nothing more right now, or an error).
    // Neither case is reported.
    char tmp[65536];
    while (::recv(fd, tmp, sizeof tmp, MSG_DONTWAIT) > 0) {
    }
  }
  // Next message of this type (others are skipped); throws after 30 s.
  Json next(const std::string& type) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto pos = buf.find('\n');
      if (pos != std::string::npos) {
        std::string l = buf.substr(0, pos);
        buf.erase(0, pos + 1);
        // A cheap substring test skips lines that cannot be of this type, without parsing the
        // large lists the server may send. A line that only mentions the quoted type somewhere
        // else is parsed and then dropped by the exact comparison below.
        if (l.find("\"" + type + "\"") == std::string::npos) continue;
        Json m = Json::parse(l);
        if (m["type"] == type) return m;
        continue;
      }
      // The deadline is checked only when the buffer holds no complete line. The poll below waits
      // at most 1 s, so the check comes round at least once a second while nothing arrives.
      if (Clock::now() > deadline) throw std::runtime_error("timed out waiting for " + type);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char tmp[65536];
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      // recv returning 0 means the server closed the connection. Waiting longer could never bring
      // the line.
      if (n <= 0) throw std::runtime_error("connection closed waiting for " + type);
      buf.append(tmp, static_cast<std::size_t>(n));
    }
  }
};

Conn connect_to(int port) {
  Conn c;
  c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // TCP_NODELAY sends each small PING at once instead of letting Nagle's algorithm hold it back,
  // which would inflate the measured round trips.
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

// REGISTER and LOGIN go out back to back, and next skips the register reply. The PING/PONG at the
// end makes next read through and discard every line queued before the PONG.
Conn account(int port, const std::string& user) {
  Conn c = connect_to(port);
  c.send("REGISTER", {{"user_id", user}, {"password", "pw1234"}, {"protocol_version", 1}});
  c.send("LOGIN", {{"user_id", user}, {"password", "pw1234"}, {"protocol_version", 1}});
  c.next("LOGIN_OK");
  c.send("PING");
  c.next("PONG");
  return c;
}

// The bystander: PING, wait for PONG, again, recording each round trip.
class Probe {
 public:
  // conn_ is declared before thread_, so the login finishes before run starts using the
  // connection.
  explicit Probe(int port) : conn_(account(port, "bystander")) {
    thread_ = std::thread([this] { run(); });
  }
  // stop_ is read only between round trips, so join can wait for a pending PONG, which is bounded
  // by the 30 s timeout in next.
  ~Probe() {
    stop_ = true;
    thread_.join();
  }
  // Round trips (ms) since the last call.
  std::vector<double> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping the vector out under the lock means each report sees only the round trips since the
    // previous take.
    return std::exchange(samples_, {});
  }
  std::string error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  // Each sample spans from just before the PING is sent until the PONG is parsed, with a 1 ms
  // pause between samples. Any exception ends the loop for good and keeps its message for error().
  void run() {
    try {
      while (!stop_) {
        const auto t0 = Clock::now();
        conn_.send("PING");
        conn_.next("PONG");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          samples_.push_back(ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = e.what();
    }
  }
  Conn conn_;
  std::thread thread_;
  // Atomic because the main thread writes it while the probe thread reads it.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> samples_;
  std::string error_;
};

// Repeats `step` for `seconds` (and at most `max_steps` times).
void for_a_while(double seconds, const std::function<void()>& step, long max_steps = 1000000) {
  // Time is checked before each step, so a slow step can run past the end. With seconds=0, no step
  // runs at all. With a max_steps of 200, it stops after 200 steps even if time is left.
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (long i = 0; i < max_steps && Clock::now() < end; ++i) step();
}

// For keys=2 it yields {"type": "PING", "payload": {"k0":0,"k1":0}} and a line feed. There is no
// room_id. A five-digit index adds 11 bytes, so 90,000 keys come to about 1 MB.
std::string many_keys_line(std::size_t keys) {
  std::string line = "{\"type\": \"PING\", \"payload\": {";
  for (std::size_t i = 0; i < keys; ++i) line += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return line + "}}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: hostile_bench <velquar_server binary> [seconds per attack=2]\n";
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  ::signal(SIGPIPE, SIG_IGN);

  char tmpl[] = "/tmp/velquar_hostile_XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  std::filesystem::copy_file(argv[1], dir / "velquar_server");
  const int port = free_port();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::freopen("/dev/null", "w", stdout);
    ::freopen((dir / "stderr.log").c_str(), "w", stderr);
    const std::string p = std::to_string(port);
    ::execl((dir / "velquar_server").c_str(), "velquar_server", "--port", p.c_str(), "--host", "127.0.0.1",
            "--countdown", "0", "--inspection", "600000", "--scrambler", "random", "--no-replay", "--max-rooms", "100",
            "--admin-pass", "bench-admin", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  try {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Probe probe(port);
    std::printf("%-44s %8s %9s %9s %9s\n", "attack (one hostile client)", "pings", "p50 ms", "p99 ms", "worst ms");
    // Sorts the samples and picks index floor(q*n), clamped to the last one. With 250 samples,
    // q=0.99 picks index 247 and q=0.5 picks index 125.
    auto report = [&](const std::string& name) {
      std::vector<double> v = probe.take();
      std::sort(v.begin(), v.end());
      auto at = [&](double q) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
      };
      std::printf("%-44s %8zu %9.2f %9.2f %9.2f\n", name.c_str(), v.size(), at(0.5), at(0.99),
                  v.empty() ? 0.0 : v.back());
      std::fflush(stdout);
    };

    // The main thread only sleeps here, so these round trips show the server with no other load.
    for_a_while(seconds, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    report("none (baseline)");

    {  // 1: lines of about 1 MB with 90,000 distinct keys, before login
      // Connects without logging in, so the lines reach a connection that has no account.
      Conn c = connect_to(port);
      const std::string line = many_keys_line(90000);
      for_a_while(
          seconds,
          [&] {
            c.write_all(line);
            c.drain();
          },
          200);
      report("1 one-MB lines of 90,000 keys");
    }
    {  // 2: big room texts, then seat toggles that re-send the room list
      Conn c = account(port, "hostile2");
      c.send("ROOM_CREATE", {{"room_name", std::string(400000, 'n')}, {"comment", std::string(400000, 'c')}});
      c.send("ROOM_CREATE", {{"room_name", std::string(100, 'n')}, {"comment", std::string(500, 'c')}});
      const std::string room_id = c.next("ROOM_UPDATE")["room_id"];
      // Leave and take are joined into one string, so each write carries both.
      const std::string toggles =
          Conn::line("SEAT_LEAVE", Json::object(), room_id) + Conn::line("SEAT_TAKE", Json::object(), room_id);
      for_a_while(seconds, [&] {
        c.write_all(toggles);
        c.drain();
      });
      report("2 room texts of 400 KB; seat toggles");
    }
    {  // 3: stealth toggles that re-send the online list
      Conn c = account(port, "hostile3");
      const std::string toggle = Conn::line("STEALTH_TOGGLE");
      for_a_while(seconds, [&] {
        c.write_all(toggle);
        c.drain();
      });
      report("3 stealth toggles");
    }
    {  // 4: a battle flooded with moves, long and short actions
      Conn a = account(port, "hostile4a");
      Conn b = account(port, "hostile4b");
      a.send("ROOM_CREATE", {{"room_name", "battle"}, {"max_players", 2}});
      const std::string room_id = a.next("ROOM_UPDATE")["room_id"];
      b.send("ROOM_JOIN", Json::object(), room_id);
      b.send("SEAT_TAKE", Json::object(), room_id);
      a.send("READY", Json::object(), room_id);
      b.send("READY", Json::object(), room_id);
      // Only a's BATTLE_INSPECTION is awaited. b's queued messages are thrown away by b.drain in
      // the loop.
      a.next("BATTLE_INSPECTION");
      const std::string moves = Conn::line("MOVE", {{"action", std::string(800000, 'R')}}, room_id) +
                                Conn::line("MOVE", {{"action", "R"}}, room_id);
      for_a_while(
          seconds,
          [&] {
            a.write_all(moves);
            // Both players are drained every step, so neither socket's receive buffer fills up and
            // holds back the server's writes to them.
            a.drain();
            b.drain();
          },
          2000);
      report("4 moves with 800 KB and short actions");
    }
    {  // 5: garbage lines in bulk, then a long friend list asked for again and again
      Conn c = connect_to(port);
      std::string garbage;
      // 20,000 copies of an 8-byte line make 160,000 bytes per write, sent at most 50 times.
      for (int i = 0; i < 20000; ++i) garbage += "garbage\n";
      for_a_while(
          seconds,
          [&] {
            c.write_all(garbage);
            c.drain();
          },
          50);
      report("5a 20,000 garbage lines per write");
      Conn f = account(port, "hostile5");
      for (int i = 0; i < 100; ++i) {
        const std::string id = "friend" + std::to_string(i);
        // x is closed at the end of each iteration, so only the accounts remain once the friends
        // have been added.
        Conn x = account(port, id);
        f.send("FRIEND_ADD", {{"friend_user_id", id}});
      }
      f.send("PING");
      f.next("PONG");
      // The FRIEND_ADD replies were consumed by waiting for the PONG. Discarding the samples here
      // keeps the setup time out of row 5b.
      probe.take();
      const std::string ask = Conn::line("FRIEND_LIST");
      for_a_while(seconds, [&] {
        f.write_all(ask);
        f.drain();
      });
      report("5b FRIEND_LIST with 100 friends");
    }
    {  // 6: many connections that never say a word
      std::vector<Conn> silent;
      // push_back relies on Conn's noexcept move when the vector grows. All 300 sockets stay open
      // until the block ends.
      for (int i = 0; i < 300; ++i) silent.push_back(connect_to(port));
      for_a_while(seconds, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
      report("6 300 silent connections");
    }
    {  // 7: matchmaking joins for ever new cube sizes
      Conn c = account(port, "hostile7");
      long size = 2;
      for_a_while(seconds, [&] {
        std::string batch;
        // Each step sends 100 joins with consecutive sizes. After three steps, sizes 2 to 301 have
        // been sent.
        for (int i = 0; i < 100; ++i) batch += Conn::line("MATCHMAKING_JOIN", {{"cube_size", size++}});
        c.write_all(batch);
        c.drain();
      });
      report("7 matchmaking joins, a new size each");
    }
    // A bystander that failed stops adding samples, so any rows after the failure show few or no
    // pings.
    if (!probe.error().empty()) std::printf("bystander failed: %s\n", probe.error().c_str());
  } catch (const std::exception& e) {
    std::cerr << "bench failed: " << e.what() << "\n";
    status = 1;
  }
  ::kill(pid, SIGTERM);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing at the very end.
  std::filesystem::remove_all(dir, ec);
  return status;
}
