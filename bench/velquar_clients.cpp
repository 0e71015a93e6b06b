// Client-side workloads against a running velquar_server on loopback, each printing key=value
// figures on stdout (progress and problems on stderr). bench/run_load.sh starts the server and
// runs these beside it.
//
//   velquar_clients probe  PORT SECONDS                 PING every millisecond, worst PONG gap
//   velquar_clients login  PORT N CONC register|login PREFIX [SERVER_PID]
//                                                       N accounts, CONC at a time, rate and latency
//   velquar_clients seat   PORT N PREFIX [storm]        N clients seated in rooms of 4, every final
//                                                       room list checked; "storm": then all leave at once
//   velquar_clients idle   PORT N SERVER_PID            N idle connections, server memory per connection
//   velquar_clients commits DIR N                       N small SQLite commits, one connection each
//   velquar_clients groupcommits DIR N                  N account inserts: group commit against one commit each
//
// Every workload with a probe runs a stall probe (its own connection on its own thread) beside
// it. Every loop is bounded in time; only 127.0.0.1 is ever contacted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <time.h>
#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "base/log.h"
#include "storage/storage.h"
#include "storage/user_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using vq::Json;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int connect_loopback(int port, bool nonblocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    const int err = errno;
    ::close(fd);
    throw std::runtime_error(std::string("connect: ") + std::strerror(err));
  }
  return fd;
}

// Writes everything, waiting for the socket when it is full (at most 10 s).
void send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  const auto t0 = Clock::now();
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      if (seconds_since(t0) > 10) throw std::runtime_error("send stalled");
      continue;
    }
    throw std::runtime_error("send failed");
  }
}

std::string request(const std::string& type, const Json& payload, const Json& room_id = nullptr) {
  std::string line = "{\"type\": ";
  vq::append_line(Json(type), line);
  line += ", \"room_id\": ";
  vq::append_line(room_id, line);
  line += ", \"payload\": ";
  vq::append_line(payload, line);
  line += "}\n";
  return line;
}

// The type of a server line: every line starts {"type": "X", ...
std::string_view type_of(std::string_view line) {
  constexpr std::string_view prefix = "{\"type\": \"";
  if (line.substr(0, prefix.size()) != prefix) return {};
  line.remove_prefix(prefix.size());
  return line.substr(0, line.find('"'));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

long rss_kib(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// ---- the stall probe ---------------------------------------------------------------------------

// One connection that sends PING every millisecond (pipelined) and times each PONG.
class Probe {
 public:
  explicit Probe(int port) : port_(port) {}
  ~Probe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  // Stops and prints the figures with `prefix`.
  void stop_and_print(const std::string& prefix) {
    stop_ = true;
    thread_.join();
    std::printf("%sprobe_pings=%zu\n%sprobe_p50_ms=%.3f\n%sprobe_p99_ms=%.3f\n%sprobe_worst_ms=%.3f\n"
                "%sprobe_over_10ms=%d\n",
                prefix.c_str(), rtts_.size(), prefix.c_str(), percentile(rtts_, 0.5), prefix.c_str(),
                percentile(rtts_, 0.99), prefix.c_str(), worst_ms(), prefix.c_str(), over_10ms_);
  }
  double worst_ms() const { return worst_; }

 private:
  void run() {
    const int fd = connect_loopback(port_, false);
    const std::string ping = request("PING", Json::object());
    std::deque<Clock::time_point> sent;
    std::string buf;
    auto next = Clock::now();
    while (!stop_) {
      const auto now = Clock::now();
      if (now >= next) {
        // A PING every millisecond; at most 1,000 unanswered, so a long stall does not flood.
        if (sent.size() < 1000) {
          send_all(fd, ping);
          sent.push_back(now);
        }
        next += std::chrono::milliseconds(1);
        if (next < now) next = now + std::chrono::milliseconds(1);
      }
      // While PINGs wait for their PONG, the oldest one's age counts as a gap too.
      if (!sent.empty()) {
        worst_ = std::max(worst_, std::chrono::duration<double, std::milli>(Clock::now() - sent.front()).count());
      }
      // Sleeps until the next PING is due (to the microsecond, so the probe does not spin).
      pollfd p{fd, POLLIN, 0};
      const auto wait_ns = std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now()).count());
      const timespec ts{static_cast<time_t>(wait_ns / 1000000000), static_cast<long>(wait_ns % 1000000000)};
      if (::ppoll(&p, 1, &ts, nullptr) <= 0) continue;
      char tmp[65536];
      const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(n));
      std::size_t pos;
      while ((pos = buf.find('\n')) != std::string::npos) {
        if (type_of(std::string_view(buf).substr(0, pos)) == "PONG" && !sent.empty()) {
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent.front()).count();
          sent.pop_front();
          rtts_.push_back(ms);
          worst_ = std::max(worst_, ms);
          if (ms > 10) ++over_10ms_;
        }
        buf.erase(0, pos + 1);
      }
    }
    ::close(fd);
  }

  int port_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::vector<double> rtts_;
  double worst_ = 0;
  int over_10ms_ = 0;
};

int run_probe(int port, double seconds) {
  Probe probe(port);
  probe.start();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  probe.stop_and_print("");
  return 0;
}

// ---- many non-blocking clients on one epoll set -------------------------------------------------

struct Client {
  int fd = -1;
  std::string in;
  std::string room_id;
  std::string last_room_list;  // the payload bytes of the last ROOM_LIST seen
  int step = 0;
  bool done = false;
  Clock::time_point sent_at;
};

class Fleet {
 public:
  Fleet() : ep_(::epoll_create1(0)) {}
  ~Fleet() {
    for (auto& c : clients_) {
      if (c.fd >= 0) ::close(c.fd);
    }
    ::close(ep_);
  }
  std::vector<Client>& clients() { return clients_; }
  void add(int port) {
    Client c;
    c.fd = connect_loopback(port, true);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = clients_.size();
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, c.fd, &ev);
    clients_.push_back(std::move(c));
  }
  // Reads what has arrived (waiting at most `timeout_ms`) and hands every line to `on_line`.
  template <typename F>
  int pump(int timeout_ms, F&& on_line) {
    epoll_event evs[256];
    const int n = ::epoll_wait(ep_, evs, 256, timeout_ms);
    for (int i = 0; i < n; ++i) {
      Client& c = clients_[evs[i].data.u64];
      for (;;) {
        char tmp[1 << 16];
        const ssize_t k = ::recv(c.fd, tmp, sizeof tmp, 0);
        if (k > 0) {
          bytes_ += static_cast<std::size_t>(k);
          c.in.append(tmp, static_cast<std::size_t>(k));
          if (k == sizeof tmp) continue;
        } else if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          ++closed_;
          ::epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
        }
        break;
      }
      std::size_t start = 0, pos;
      while ((pos = c.in.find('\n', start)) != std::string::npos) {
        on_line(c, std::string_view(c.in).substr(start, pos - start));
        start = pos + 1;
      }
      c.in.erase(0, start);
    }
    return n;
  }
  std::size_t bytes() const { return bytes_; }
  int closed() const { return closed_; }

 private:
  int ep_;
  std::vector<Client> clients_;
  std::size_t bytes_ = 0;
  int closed_ = 0;
};

std::string room_of(std::string_view line) {
  constexpr std::string_view key = "\"room_id\": \"";
  const auto p = line.find(key);
  if (p == std::string_view::npos) return {};
  const auto b = p + key.size();
  return std::string(line.substr(b, line.find('"', b) - b));
}

std::string user_of(const std::string& prefix, std::size_t i) {
  std::string digits = std::to_string(i);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return prefix + digits;
}

Json credentials(const std::string& user) {
  return Json{{"user_id", user}, {"password", "bench-pw-1"}, {"protocol_version", 1}};
}

// ---- logins and registrations ----------------------------------------------------------------

int run_login(int port, std::size_t n, std::size_t conc, const std::string& mode, const std::string& prefix) {
  const bool reg = mode == "register";
  Probe probe(port);
  probe.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Fleet fleet;
  std::vector<double> latencies;
  std::size_t started = 0, finished = 0, failed = 0;
  std::size_t in_flight = 0;
  std::vector<bool> open;
  const auto t0 = Clock::now();
  auto launch = [&] {
    while (in_flight < conc && started < n) {
      fleet.add(port);
      Client& c = fleet.clients().back();
      c.sent_at = Clock::now();
      send_all(c.fd, request(reg ? "REGISTER" : "LOGIN", credentials(user_of(prefix, started))));
      ++started;
      ++in_flight;
    }
  };
  launch();
  while (finished < n && seconds_since(t0) < 300) {
    fleet.pump(100, [&](Client& c, std::string_view line) {
      const auto type = type_of(line);
      const bool ok = type == (reg ? "REGISTER_OK" : "LOGIN_OK");
      const bool fail = type == (reg ? "REGISTER_FAIL" : "LOGIN_FAIL");
      if (c.done || !(ok || fail)) return;
      c.done = true;
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.sent_at).count());
      if (fail) ++failed;
      ++finished;
      --in_flight;
      ::shutdown(c.fd, SHUT_RDWR);
    });
    launch();
  }
  const double wall = seconds_since(t0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("%s_count=%zu\n%s_failed=%zu\n%s_wall_s=%.3f\n%s_per_s=%.1f\n", mode.c_str(), finished, mode.c_str(),
              failed, mode.c_str(), wall, mode.c_str(), static_cast<double>(finished) / wall);
  for (double p : {0.5, 0.9, 0.99}) {
    std::printf("%s_latency_p%g_ms=%.2f\n", mode.c_str(), p * 100, percentile(latencies, p));
  }
  std::printf("%s_latency_max_ms=%.2f\n", mode.c_str(), percentile(latencies, 1.0));
  probe.stop_and_print(mode + "_");
  return finished == n ? 0 : 1;
}

// ---- seating -----------------------------------------------------------------------------------

// Every client registers and logs in; the first of each group of 4 creates a room, the others
// join and take a seat; all say READY. Done when every client has seen BATTLE_COUNTDOWN.
int run_seat(int port, std::size_t n, const std::string& prefix, bool storm) {
  constexpr std::size_t G = 4;
  n -= n % G;
  Probe probe(port);
  probe.start();
  Fleet fleet;
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    fleet.add(port);
    const std::string user = user_of(prefix, i);
    send_all(fleet.clients().back().fd, request("REGISTER", credentials(user)) + request("LOGIN", credentials(user)));
  }
  auto& cs = fleet.clients();
  std::size_t counted = 0, errors = 0;
  auto index_of = [&](const Client& c) { return static_cast<std::size_t>(&c - cs.data()); };
  auto on_line = [&](Client& c, std::string_view line) {
    const auto type = type_of(line);
    const std::size_t i = index_of(c);
    const std::size_t host = i - i % G;
    if (type == "ROOM_LIST") {
      c.last_room_list.assign(line);
    } else if (type == "ERROR" || type == "LOGIN_FAIL") {
      if (++errors <= 5) std::fprintf(stderr, "client %zu: %.*s\n", i, static_cast<int>(line.size()), line.data());
    } else if (type == "LOGIN_OK" && c.step == 0) {
      c.step = 1;
      if (i == host) send_all(c.fd, request("ROOM_CREATE", Json{{"room_name", "bench " + std::to_string(i / G)}, {"max_players", G}}));
    } else if (type == "ROOM_UPDATE" && i == host && c.room_id.empty()) {
      c.room_id = room_of(line);
      send_all(c.fd, request("READY", Json::object(), c.room_id));
    } else if (type == "BATTLE_COUNTDOWN" && !c.done) {
      c.done = true;
      ++counted;
    }
    // A member joins once logged in and its host's room exists.
    for (std::size_t k = host + 1; k < host + G; ++k) {
      Client& m = cs[k];
      if (m.step == 1 && !cs[host].room_id.empty()) {
        m.step = 2;
        m.room_id = cs[host].room_id;
        send_all(m.fd, request("ROOM_JOIN", Json{{"password", ""}}, m.room_id) +
                           request("SEAT_TAKE", Json::object(), m.room_id) + request("READY", Json::object(), m.room_id));
      }
    }
  };
  // Logged-in clients PING every 20 s, as real clients do (the server drops a silent one).
  auto last_ping = Clock::now();
  auto keep_alive = [&] {
    if (seconds_since(last_ping) < 20) return;
    last_ping = Clock::now();
    for (const Client& c : cs) {
      if (c.step >= 1) send_all(c.fd, request("PING", Json::object()));
    }
  };
  while (counted < n && seconds_since(t0) < 600) {
    fleet.pump(100, on_line);
    keep_alive();
  }
  const double setup_s = seconds_since(t0);
  const std::size_t setup_bytes = fleet.bytes();
  // What is still queued drains before the views are compared (at most 60 s, until 1 s of quiet).
  auto quiet_since = Clock::now();
  while (seconds_since(quiet_since) < 1.0 && seconds_since(t0) < setup_s + 60) {
    if (fleet.pump(100, on_line) > 0) quiet_since = Clock::now();
    keep_alive();
  }
  // Every client's last room list is the same snapshot, and it shows every room full with the
  // members of its group.
  std::size_t wrong = 0;
  const std::string& reference = cs.front().last_room_list;
  for (const Client& c : cs) wrong += c.last_room_list == reference ? 0 : 1;
  std::size_t full_rooms = 0;
  try {
    const Json list = Json::parse(reference);
    for (const Json& r : list["payload"]["rooms"]) {
      const std::string name = r["room_name"];
      const std::size_t g = std::stoul(name.substr(6));
      Json expected = Json::array();
      for (std::size_t k = 0; k < G; ++k) expected.push_back(user_of(prefix, g * G + k));
      // Members arrive in any order; the room must hold exactly its group, all seated.
      auto sorted = [](Json v) {
        std::sort(v.begin(), v.end());
        return v;
      };
      if (sorted(r["players"]) == expected && sorted(r["seated_list"]) == expected) ++full_rooms;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "room list unreadable: %s\n", e.what());
  }
  std::printf("seat_closed_by_server=%d\n", fleet.closed());
  std::printf("seat_clients=%zu\nseat_ready=%zu\nseat_s=%.2f\nseat_bytes_received=%zu\nseat_bytes_after_drain=%zu\n"
              "seat_errors=%zu\nseat_final_lists_differing=%zu\nseat_rooms_complete_in_final_list=%zu of %zu\n",
              n, counted, setup_s, setup_bytes, fleet.bytes(), errors, wrong, full_rooms, n / G);
  if (!storm) {
    probe.stop_and_print("seat_");
    return counted == n && wrong == 0 && full_rooms == n / G ? 0 : 1;
  }
  probe.stop_and_print("seat_");
  // The storm: every client closes at once; the probe's worst gap is the loop's worst stall.
  Probe storm_probe(port);
  storm_probe.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto s0 = Clock::now();
  for (Client& c : cs) {
    ::close(c.fd);
    c.fd = -1;
  }
  const double close_s = seconds_since(s0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::printf("storm_clients=%zu\nstorm_close_s=%.3f\n", n, close_s);
  storm_probe.stop_and_print("storm_");
  return 0;
}

// ---- idle connections ---------------------------------------------------------------------------

int run_idle(int port, std::size_t n, long server_pid) {
  const long before = rss_kib(server_pid);
  Fleet fleet;
  const auto t0 = Clock::now();
  std::size_t pongs = 0;
  auto count = [&](Client&, std::string_view line) { pongs += type_of(line) == "PONG" ? 1 : 0; };
  const std::string ping = request("PING", Json::object());
  // Connects first and greets afterwards, so no connection waits for its own handshake.
  for (std::size_t i = 0; i < n; ++i) fleet.add(port);
  for (const Client& c : fleet.clients()) send_all(c.fd, ping);
  // Every connection has been accepted and answered once.
  while (pongs < n && seconds_since(t0) < 120) fleet.pump(100, count);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long after = rss_kib(server_pid);
  std::printf("idle_connections=%zu\nidle_answered=%zu\nidle_connect_s=%.2f\nserver_rss_before_kib=%ld\n"
              "server_rss_with_idle_kib=%ld\nidle_rss_per_connection_b=%.0f\n",
              n, pongs, seconds_since(t0), before, after, static_cast<double>(after - before) * 1024.0 / static_cast<double>(n));
  return pongs == n ? 0 : 1;
}

// ---- the disk's commit rate ----------------------------------------------------------------------

// N commits of one small row, each on its own connection with default settings (as the user
// store does): the rate bounds logins and registrations that commit once each.
int run_commits(const std::string& dir, int n) {
  const std::string path = (std::filesystem::path(dir) / "commit_probe.db").string();
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, ("INSERT INTO t (v) VALUES ('row " + std::to_string(i) + "')").c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const double s = seconds_since(t0);
  std::filesystem::remove(path);
  std::printf("disk_commits=%d\ndisk_commit_s=%.3f\ndisk_commits_per_s=%.1f\n", n, s, n / s);
  return 0;
}

void raise_fd_limit() {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

// ---- the store's side of registrations: group commit against one commit each -------------------

// N registrations submitted at once to the storage thread with its group commit, against the same
// N through the store one commit each, both on a fresh users.db in DIR. The passwords are sealed
// beforehand at the lowest Argon2id cost: this measures the commits, not the hashing (the server
// hashes on its compute pool before the insert reaches the storage thread).
int run_group_commits(const std::string& dir, int n) {
  vq::UserStore::set_password_cost({1, 8192});
  const std::string sealed = vq::UserStore::seal_password(vq::UserStore::hash_password("bench-pw-1"));
  auto fresh = [&](const char* name) {
    const auto path = std::filesystem::path(dir) / name;
    std::filesystem::remove(path);
    auto store = std::make_shared<vq::UserStore>(path);
    store->init_users_db();
    return store;
  };
  {
    auto store = fresh("single_commits.db");
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) store->add_user("s" + std::to_string(i), sealed, "S", false);
    const double s = seconds_since(t0);
    std::printf("single_registrations=%d\nsingle_registrations_per_s=%.1f\n", n, n / s);
    std::filesystem::remove(store->path());
  }
  {
    auto store = fresh("group_commits.db");
    std::atomic<int> answered{0};
    std::atomic<std::size_t> commits{0};
    {
      vq::StorageThread thread([](std::function<void()> done) { done(); },
                               vq::make_users_db_group_commit(store->path()));
      const auto t0 = Clock::now();
      for (int i = 0; i < n; ++i) {
        thread.submit_grouped(
            [store, sealed, i] { return store->add_user("g" + std::to_string(i), sealed, "G", false).ok; },
            [&](const vq::CommitOutcome& o) {
              if (o.jobs > 0) ++commits;
              ++answered;
            });
      }
      thread.drain();
      const double s = seconds_since(t0);
      std::printf(
          "group_registrations=%d\ngroup_registrations_per_s=%.1f\ngroup_commits=%zu\ngroup_jobs_per_commit=%.1f\n",
          answered.load(), n / s, commits.load(), static_cast<double>(n) / static_cast<double>(commits.load()));
    }
    std::filesystem::remove(store->path());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  raise_fd_limit();
  const std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() >= 3 && a[0] == "probe") return run_probe(std::stoi(a[1]), std::stod(a[2]));
    if (a.size() >= 6 && a[0] == "login")
      return run_login(std::stoi(a[1]), std::stoul(a[2]), std::stoul(a[3]), a[4], a[5]);
    if (a.size() >= 4 && a[0] == "seat") return run_seat(std::stoi(a[1]), std::stoul(a[2]), a[3], a.size() > 4 && a[4] == "storm");
    if (a.size() >= 4 && a[0] == "idle") return run_idle(std::stoi(a[1]), std::stoul(a[2]), std::stol(a[3]));
    if (a.size() >= 3 && a[0] == "commits") return run_commits(a[1], std::stoi(a[2]));
    if (a.size() >= 3 && a[0] == "groupcommits") return run_group_commits(a[1], std::stoi(a[2]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velquar_clients: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: velquar_clients probe PORT SECONDS | login PORT N CONC register|login PREFIX |\n"
               "       seat PORT N PREFIX [storm] | idle PORT N SERVER_PID | commits DIR N | groupcommits DIR N\n");
  return 2;
}
