#pragma once
// Plain counters that the core and the doors increment as things happen; the web door reads
// them for /metrics and /healthz. Everything runs on the loop thread, so nothing here locks.
// Gauges that can be read from the registries at scrape time (rooms, queues, users) are not
// kept here.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vq {

// A histogram with fixed upper bounds in seconds (cumulative counts are made when written).
struct Histogram {
  static constexpr std::array<double, 12> BOUNDS = {0.00001, 0.000025, 0.00005, 0.0001, 0.00025, 0.0005,
                                                    0.001,   0.0025,   0.005,   0.01,   0.05,    0.25};
  std::array<std::uint64_t, BOUNDS.size() + 1> counts{};  // the last one is above every bound
  double sum = 0.0;
  std::uint64_t count = 0;

  void observe(double seconds) {
    std::size_t i = 0;
    while (i < BOUNDS.size() && seconds > BOUNDS[i]) ++i;
    ++counts[i];
    sum += seconds;
    ++count;
  }
};

struct Metrics {
  // What kind of connection a session or a door connection is.
  enum Door : std::size_t { TCP = 0, WEBSOCKET = 1, HTTP = 2, DOORS = 3 };
  static constexpr std::array<const char*, DOORS> DOOR_NAMES = {"tcp", "websocket", "http"};

  struct Timing {
    std::uint64_t count = 0;
    double seconds = 0.0;
    double max_seconds = 0.0;
  };

  std::array<std::uint64_t, DOORS> connections_accepted{};
  std::uint64_t connections_refused = 0;  // bans and the per-address limit
  std::uint64_t logins = 0;
  std::uint64_t login_failures = 0;
  // Received messages by type (only the types the server knows; the rest count as "unknown").
  std::map<std::string, std::uint64_t, std::less<>> messages_in;
  // Sent messages by type, counted per recipient.
  std::map<std::string, std::uint64_t, std::less<>> messages_out;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::uint64_t send_overflows = 0;
  std::uint64_t replay_files_written = 0;
  std::uint64_t replay_write_failures = 0;
  std::map<std::string, std::uint64_t, std::less<>> scrambles_by_source;
  std::uint64_t scramble_fallbacks = 0;                // a scramble that did not come from the mode's first source
  std::map<std::string, Timing, std::less<>> storage;  // storage operations by name
  std::uint64_t storage_commits = 0;                   // commits of grouped account jobs
  std::uint64_t storage_committed_jobs = 0;            // the account jobs those commits carried
  double worst_stall_seconds = 0.0;                    // the longest the loop was late for its probe
  Histogram handler_seconds;                           // time spent handling one request line
  std::map<int, std::uint64_t> http_responses;         // by status code
  std::map<int, std::uint64_t> websocket_closes;       // closes the server started, by close code

  static void count(std::map<std::string, std::uint64_t, std::less<>>& by_name, std::string_view name) {
    auto it = by_name.find(name);
    if (it == by_name.end()) it = by_name.emplace(std::string(name), 0).first;
    ++it->second;
  }
  // One finished storage operation (a file or database write) and how long it took.
  void storage_done(std::string_view op, double seconds) {
    auto it = storage.find(op);
    if (it == storage.end()) it = storage.emplace(std::string(op), Timing{}).first;
    ++it->second.count;
    it->second.seconds += seconds;
    if (seconds > it->second.max_seconds) it->second.max_seconds = seconds;
  }
  // One commit of grouped account jobs that carried `jobs` of them.
  void storage_commit(std::size_t jobs) {
    ++storage_commits;
    storage_committed_jobs += jobs;
  }
};

// The time a storage job took on the storage thread, read by its completion on the loop (the
// completion runs after the job, so no lock is needed).
struct StorageClock {
  double seconds = 0.0;
  class Lap {
   public:
    explicit Lap(StorageClock& c) : c_(c), start_(std::chrono::steady_clock::now()) {}
    ~Lap() { c_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    Lap(const Lap&) = delete;
    Lap& operator=(const Lap&) = delete;

   private:
    StorageClock& c_;
    std::chrono::steady_clock::time_point start_;
  };
};

// Measures the time from its construction to its end into a histogram.
class ScopedTimer {
 public:
  explicit ScopedTimer(Histogram& h) : h_(h), start_(std::chrono::steady_clock::now()) {}
  ~ScopedTimer() { h_.observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count()); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  Histogram& h_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vq
