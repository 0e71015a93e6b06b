// libFuzzer target: several clients' bytes through the server core, in process.
//
// An input is a story of lines. The first character of a line says what happens:
//   a b c d    client 0..3 sends the rest of the line with a line feed (connecting first)
//   A B C D    client 0..3 sends the rest without a line feed (a line in pieces)
//   +N         the clock moves N seconds on (at most 700), running the timers that fall due
//   -x         client x (a..d) closes its connection
//   anything else: client (byte % 4) sends the whole line with a line feed
// Each step ends with the loop's zero-delay work: storage answers and postponed lines.
// After every step the target checks that each line sent is one JSON envelope
// {"type", "room_id", "payload"} in that order ended by one line feed, that the registries agree
// with each other, and that no server log line holds a control character.
#include <sqlite3.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/json_parse.h"
#include "base/log.h"
#include "protocol/move_request.h"
#include "services/core.h"
#include "storage/user_store.h"

namespace {

using vq::Json;

[[noreturn]] void fail(const std::string& what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_core check failed: %s\n%.*s\n", what.c_str(),
               static_cast<int>(std::min<std::size_t>(detail.size(), 2000)), detail.data());
  std::abort();
}

void check_envelope(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\n') fail("a send does not end with a line feed", bytes);
  const std::string_view line = bytes.substr(0, bytes.size() - 1);
  if (line.find('\n') != std::string_view::npos) fail("a send holds more than one line", bytes);
  // The server's own lines are small enough for the library parser, which checks our parser too.
  const Json m = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (m.is_discarded() || !m.is_object() || m.size() != 3) fail("not a three-member object", line);
  auto it = m.begin();
  if (it.key() != "type" || !it.value().is_string()) fail("type is not first or not a string", line);
  ++it;
  if (it.key() != "room_id" || !(it.value().is_null() || it.value().is_string())) fail("bad room_id", line);
  ++it;
  if (it.key() != "payload" || !it.value().is_object()) fail("bad payload", line);
}

// The server's line parser builds what the library builds, or refuses what the library refuses.
void check_parser(std::string_view line) {
  if (line.size() > 4096) return;
  const Json expected = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  const vq::ParsedLine got = vq::parse_json_line(line, SIZE_MAX);
  if (expected.is_discarded() != (got.status != vq::ParsedLine::ok))
    fail("the line parser disagrees on validity", line);
  if (!expected.is_discarded() && vq::dump_line(expected) != vq::dump_line(got.value))
    fail("the line parser builds another value", line);
  // The relay's MOVE reader takes only what the library reads to the same values.
  if (const auto move = vq::scan_move_request(line)) {
    const auto same = [&] {
      if (expected.is_discarded() || !expected.is_object() || expected.size() != 3) return false;
      if (expected.value("type", Json()) != "MOVE" || expected.value("room_id", Json()) != std::string(move->room_id))
        return false;
      const Json p = expected.value("payload", Json());
      if (!p.is_object() || p.size() != 2 || p.value("action", Json()) != std::string(move->action)) return false;
      const Json t = p.value("timestamp", Json());
      return t.is_number_unsigned() && t.get<std::uint64_t>() == move->timestamp;
    };
    if (!same()) fail("the MOVE reader disagrees with the library", line);
  }
}

class CheckingTransport : public vq::Transport {
 public:
  using vq::Transport::send;
  void send(int fd, std::shared_ptr<const std::string> bytes, vq::SendKind) override {
    check_envelope(*bytes);
    if (closed_.count(fd)) return;
    ++sent_;
  }
  void close(int fd) override { closed_[fd] = true; }
  bool closed(int fd) const { return closed_.count(fd) != 0; }
  void clear() { closed_.clear(); }
  std::size_t sent_ = 0;

 private:
  std::map<int, bool> closed_;
};

class ManualClock : public vq::Clock {
 public:
  double t = 1750000000.0;
  double now() const override { return t; }
};

class ManualScheduler : public vq::Scheduler {
 public:
  explicit ManualScheduler(ManualClock& clock) : clock_(clock) {}
  vq::TimerId start(double delay, std::function<void()> action) override {
    const vq::TimerId id = next_++;
    timers_.emplace(id, Entry{clock_.t + std::max(0.0, delay), std::move(action)});
    return id;
  }
  void cancel(vq::TimerId id) override { timers_.erase(id); }
  void clear() { timers_.clear(); }
  // Runs the due timers in time order (ties in start order), then sets the clock to the target.
  template <typename AfterEach>
  void advance(double seconds, AfterEach after_each) {
    const double target = clock_.t + seconds;
    for (int guard = 0; guard < 100000; ++guard) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due)) next = it;
      }
      if (next == timers_.end()) break;
      clock_.t = std::max(clock_.t, next->second.due);
      auto action = std::move(next->second.action);
      timers_.erase(next);
      action();
      after_each();
    }
    clock_.t = target;
  }

 private:
  struct Entry {
    double due;
    std::function<void()> action;
  };
  ManualClock& clock_;
  std::map<vq::TimerId, Entry> timers_;
  vq::TimerId next_ = 1;
};

void check_registries(const vq::ServerCore& s) {
  for (const auto& [name, fd] : s.sessions.names()) {
    const vq::Session* holder = s.sessions.find(fd);
    if (!holder) fail("a name maps to no session: " + name);
    if (holder->player_name != name) fail("a name maps to a session of another name: " + name);
    if (!holder->is_authenticated) fail("a name maps to a session that is not logged in: " + name);
  }
  for (const auto& [fd, c] : s.sessions) {
    if (c.is_authenticated && !c.player_name.empty()) {
      if (s.sessions.fd_of(c.player_name) != fd) fail("a logged-in session's name is not its own: " + c.player_name);
    }
    if (!c.room_id.empty() && !s.rooms.find(c.room_id)) fail("a session is in a room that does not exist");
  }
  for (const auto& [id, r] : s.rooms) {
    if (r.players.empty() && r.spectators.empty()) fail("an empty room is kept: " + id);
    for (const auto* list : {&r.players, &r.spectators}) {
      for (const std::string& name : *list) {
        const vq::Session* c = s.sessions.by_name(name);
        if (!c) fail("a room member is not a live session: " + name);
        if (c->room_id != id) fail("a room member's session is elsewhere: " + name);
      }
    }
  }
}

void check_logs() {
  for (const std::string& line : vq::log::take_captured()) {
    for (char ch : line) {
      if (static_cast<unsigned char>(ch) < 0x20) fail("a log line holds a control character", line);
    }
  }
}

std::filesystem::path work_dir() {
  const std::filesystem::path shm = "/dev/shm";
  std::error_code ec;
  const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
  static const std::filesystem::path d = base / ("velquar_fuzz_" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  // The directory goes when the run ends normally.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(d, ignored);
  });
  return d;
}

// One server for the whole run, brought back to its first state before every input: building
// a server (and its database) per input would cost far more than most inputs do.
struct World {
  CheckingTransport transport;
  ManualClock clock;
  ManualScheduler scheduler{clock};
  vq::Paths paths;
  std::unique_ptr<vq::ServerCore> server;

  World() {
    vq::log::init_in_memory();
    paths = vq::Paths::under(work_dir());
    paths.create_directories();
    paths.users_db_file = vq::IN_MEMORY_DB;
    vq::ServerConfig config;
    config.admin_pass = "fuzzpass";
    config.scrambler_mode = "random";
    config.replay_enabled = false;
    config.max_rooms = 4;
    server = std::make_unique<vq::ServerCore>(config, paths, transport, scheduler, clock);
  }

  void reset() {
    vq::ServerCore& s = *server;
    s.stop();
    scheduler.clear();
    transport.clear();
    clock.t = 1750000000.0;
    s.rooms.clear();
    s.matchmaking.clear();
    s.admin_login_guards.clear();
    s.banned_ips.clear();
    std::error_code ec;
    std::filesystem::remove(paths.banlist_file, ec);
    s.current_announcement.clear();
    vq::DbConnection db = static_cast<vq::UserStore&>(*s.accounts).get_users_db();
    sqlite3_exec(db.get(), "DELETE FROM friends; DELETE FROM users;", nullptr, nullptr, nullptr);
    vq::log::take_captured();
    s.start_background();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  world.reset();
  vq::ServerCore& server = *world.server;
  CheckingTransport& transport = world.transport;
  ManualScheduler& scheduler = world.scheduler;

  int fds[4] = {-1, -1, -1, -1};
  int next_fd = 10;
  auto ensure = [&](int k) {
    if (fds[k] < 0 || transport.closed(fds[k]) || !server.sessions.contains(fds[k])) {
      fds[k] = next_fd++;
      server.on_accept(fds[k], k == 3 ? "10.0.0.2" : "10.0.0.1", 40000 + fds[k]);
    }
    return fds[k];
  };
  auto after_step = [&] {
    check_registries(server);
    check_logs();
  };

  std::string_view input(reinterpret_cast<const char*>(data), size);
  int steps = 0;
  while (!input.empty() && steps++ < 256) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) continue;
    const char c = line[0];
    const std::string_view rest = line.substr(1);
    if (c >= 'a' && c <= 'd') {
      check_parser(rest);
      server.on_data(ensure(c - 'a'), std::string(rest) + "\n");
    } else if (c >= 'A' && c <= 'D') {
      server.on_data(ensure(c - 'A'), rest);
    } else if (c == '+') {
      double seconds = 1;
      if (!rest.empty()) seconds = std::min(700.0, std::strtod(std::string(rest).c_str(), nullptr));
      if (!(seconds >= 0)) seconds = 0;
      scheduler.advance(seconds, after_step);
    } else if (c == '-' && !rest.empty()) {
      const int k = static_cast<unsigned char>(rest[0]) % 4;
      if (fds[k] >= 0) server.on_closed(fds[k]);
    } else {
      server.on_data(ensure(static_cast<unsigned char>(c) % 4), std::string(line) + "\n");
    }
    // The rest of the loop turn: posted work (storage answers, lines left for the next turn).
    scheduler.advance(0, after_step);
    after_step();
  }
  server.stop();
  check_logs();
  if (!server.sessions.empty()) fail("sessions remain after stop");
  return 0;
}
