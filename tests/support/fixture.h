#pragma once
// In-process server harness: fake transport, hand-moved clock and virtual-time scheduler.
//
//   ServerHarness h;
//   auto alice = h.connect();
//   alice.send("PING");
//   alice.expect("PONG");
//   h.advance(90);
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/interfaces.h"
#include "base/json_text.h"
#include "base/paths.h"
#include "services/velquar_server.h"
#include "storage/storage.h"

namespace vq::test {

// The password of the accounts that tests make.
inline const std::string kTestPassword = "pass1234";

// A fresh directory under the system temp directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class FakeTransport : public Transport {
 public:
  struct Conn {
    std::vector<std::string> lines;  // every line queued for the connection, in order
    std::size_t read_pos = 0;        // lines already taken by the test
    bool closed = false;
  };
  using Transport::send;
  void send(int fd, std::shared_ptr<const std::string> bytes, SendKind kind) override;
  void close(int fd) override;
  Conn& conn(int fd) { return conns_[fd]; }

 private:
  std::map<int, Conn> conns_;
};

// A hand-moved clock whose local time is UTC, so that tests need no time-zone tricks.
class FakeClock : public Clock {
 public:
  double t = 1750000000.0;
  double now() const override { return t; }
  LocalTime local(double epoch_s) const override;
};

class VirtualScheduler : public Scheduler {
 public:
  explicit VirtualScheduler(FakeClock& clock) : clock_(clock) {}
  TimerId start(double delay_seconds, std::function<void()> action) override;
  void cancel(TimerId id) override;
  void post(std::function<void()> action) override { posted_.push_back(std::move(action)); }
  // Runs what was posted, and what that posts in turn, as the loop's next turns would.
  void run_posted();
  // Moves the clock forward, running every timer that falls due on the way, in time order.
  void advance(double seconds);
  std::size_t pending() const { return timers_.size(); }

 private:
  struct Entry {
    double due;
    std::function<void()> action;
  };
  FakeClock& clock_;
  std::map<TimerId, Entry> timers_;
  std::deque<std::function<void()>> posted_;
  TimerId next_ = 1;
};

// A storage double: each job runs at once, its answer arrives `latency` seconds of virtual time
// later (on the next loop turn when the latency is 0), in submission order.
class DelayedStorage : public Storage {
 public:
  DelayedStorage(VirtualScheduler& scheduler, double latency) : scheduler_(scheduler), latency_(latency) {}
  void submit(std::function<void()> job, std::function<void()> done) override;
  // Grouped jobs are answered as if their commit had failed while this is set.
  void submit_grouped(std::function<bool()> job, std::function<void(const CommitOutcome&)> done) override;
  std::size_t jobs() const { return jobs_; }
  bool fail_commits = false;
  void set_latency(double latency) { latency_ = latency; }

 private:
  VirtualScheduler& scheduler_;
  double latency_;
  std::size_t jobs_ = 0;
};

class ServerHarness;

// One connection seen from the client's side.
class FakeClient {
 public:
  FakeClient(ServerHarness* h, int fd) : h_(h), fd_(fd) {}
  int fd() const { return fd_; }

  void send_message(const Json& message);
  void send(const std::string& type, const Json& payload = Json::object(), const Json& room_id = nullptr);
  void send_raw(const std::string& bytes);
  // The peer closes the connection.
  void hang_up();

  // Messages received and not yet taken, parsed.
  std::vector<Json> take();
  // The raw lines received and not yet taken (without line feeds).
  std::vector<std::string> take_raw();
  // Takes the next message and checks its type; returns it (null when there was none).
  Json expect(const std::string& type);
  // Takes messages up to and including the first of this type; returns it (null when none came).
  Json skip_to(const std::string& type);
  // Checks that nothing more has arrived.
  void expect_nothing();
  bool closed() const;

  // Sends LOGIN for an account and returns every message received for it; `extra` adds payload members.
  std::vector<Json> log_in_as(const std::string& user_id, const std::string& password = kTestPassword,
                              const Json& extra = Json::object());
  // Whether this logged-in connection is the one reached under a player name: it sends a direct
  // message to that name and looks for it among what arrives (everything that arrived is taken).
  bool answers_to(const std::string& player_name);
  // Creates a room; returns its id (empty when refused) and takes what arrived up to its ROOM_UPDATE.
  std::string create_room(const Json& payload = Json::object());
  // Opens a two-seat room with `guest` seated beside this host and both ready, so that the
  // battle's countdown has started; returns the room's id. Nothing received is taken.
  std::string start_duel(FakeClient& guest, const Json& payload = Json::object());

 private:
  ServerHarness* h_;
  int fd_;
};

class ServerHarness {
 public:
  // `scrambles`: where battles take their scrambles (by default the built-in scramblers).
  // `prepare` runs on the fresh data directory before the server is built (files left by a
  // previous run).
  explicit ServerHarness(ServerConfig config = {}, bool start = true, double storage_latency = 0.0,
                         scramble::Sources scrambles = {}, const std::function<void(const Paths&)>& prepare = {});
  ~ServerHarness();

  VelquarServer& server() { return *server_; }
  VelquarServer* operator->() { return server_.get(); }
  const Paths& paths() const { return paths_; }
  FakeTransport& transport() { return transport_; }
  VirtualScheduler& scheduler() { return scheduler_; }
  DelayedStorage& storage() { return storage_; }
  FakeClock& clock() { return clock_; }

  FakeClient connect(const std::string& host = "127.0.0.1", int port = 0);
  // Registers an account over the protocol from a passing connection (the storage answers at once).
  void sign_up(const std::string& user_id, const std::string& display_name = "",
               const std::string& password = kTestPassword);
  // Logs an account in from a passing connection, adds these users as its friends in order, and hangs up.
  void add_friends(const std::string& owner, const std::vector<std::string>& friend_ids,
                   const std::string& password = kTestPassword);
  // Logs a connection in over the protocol under a player name (the storage answers at once): the
  // first time an account is used it is registered from `c` with the player name as its display name. The account is
  // `user_id`, or else the name itself when it is a plain id, or else a fresh id. Checks that
  // LOGIN_OK came with that player name and takes everything `c` has received, so it starts empty;
  // the other logged-in clients receive the login's LOBBY_STATE as usual.
  void log_in(FakeClient& c, const std::string& player_name, const std::string& user_id = "");
  void advance(double seconds) { scheduler_.advance(seconds); }
  // Server log lines since the last call, as "LEVEL: message".
  std::vector<std::string> logs();
  bool logged(const std::string& line);
  // The samples of one family of the operators' /metrics text, as `name{labels} value` lines.
  std::vector<std::string> metric_samples(const std::string& family);

 private:
  TempDir dir_;
  Paths paths_;
  FakeTransport transport_;
  FakeClock clock_;
  VirtualScheduler scheduler_{clock_};
  DelayedStorage storage_;
  std::unique_ptr<VelquarServer> server_;
  std::string server_password_;
  std::set<std::string> accounts_;  // the accounts log_in registered
  std::vector<std::string> log_lines_;
  int next_fd_ = 10;
};

}  // namespace vq::test
