/*
 * Lets a VelquarServer run in-process with no sockets, threads or real time. FakeTransport records
 * each outgoing line per fd, and FakeClient feeds bytes to the server and reads those lines back
 * past a read position. VirtualScheduler runs posted actions and timers only when a test calls
 * run_posted or advance on the FakeClock. DelayedStorage runs each job at once but delivers its
 * completion through that scheduler. ServerHarness owns all of these plus a temporary data
 * directory, and it drives sign-ups, logins and log capture.
 */
#include "support/fixture.h"

#include <cctype>
#include <cmath>
#include <ctime>

#include <stdlib.h>

#include <algorithm>
#include <sstream>

#include "base/log.h"
#include "net/http_routes.h"
#include "storage/user_store.h"

namespace vq::test {

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so tmpl then holds the created directory's
  // name; on failure it throws before path_ is set.
  std::string tmpl = (std::filesystem::temp_directory_path() / "velquar_test_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void FakeTransport::send(int fd, std::shared_ptr<const std::string> bytes, SendKind /*kind*/) {
  Conn& c = conns_[fd];
  // Bytes sent after close are dropped, so a test never sees anything that followed the close.
  if (c.closed) return;
  std::string line = *bytes;
  // Only one trailing line feed is removed, so each entry holds exactly the line that take_raw
  // will return.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  c.lines.push_back(std::move(line));
}

void FakeTransport::close(int fd) { conns_[fd].closed = true; }

LocalTime FakeClock::local(double epoch_s) const { return utc_time_of(epoch_s); }

TimerId VirtualScheduler::start(double delay_seconds, std::function<void()> action) {
  const TimerId id = next_++;
  // Negative delays are clamped: a timer started at t=100 with delay -1 is due at 100.
  timers_[id] = Entry{clock_.t + std::max(0.0, delay_seconds), std::move(action)};
  return id;
}

void VirtualScheduler::cancel(TimerId id) { timers_.erase(id); }

void VirtualScheduler::run_posted() {
  // Bounded: a pump that reposts itself forever is a fault the test should see, not a hang.
  for (int i = 0; i < 1000000 && !posted_.empty(); ++i) {
    // The action is moved out and popped before it runs, so anything it posts joins the back of
    // the queue and runs in this same call.
    auto action = std::move(posted_.front());
    posted_.pop_front();
    action();
  }
}

void VirtualScheduler::advance(double seconds) {
  run_posted();
  // target is fixed before any timer runs, so timers that actions start with a due time at or
  // before it still fire during this call.
  const double target = clock_.t + seconds;
  for (;;) {
    run_posted();
    // The earliest due timer; among equal times the one started first.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      // start() hands out ids in increasing order and timers_ iterates by id, so the strict <
      // keeps the first-started timer on ties. For example, timers 3 and 5 both due at 2.0 run 3
      // and then 5.
      if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due)) next = it;
    }
    if (next == timers_.end()) break;
    // max keeps the clock from ever moving backwards, so an action sees now() at its due time or
    // later.
    clock_.t = std::max(clock_.t, next->second.due);
    auto action = std::move(next->second.action);
    timers_.erase(next);
    action();
  }
  clock_.t = target;
}

void FakeClient::send_message(const Json& message) { send_raw(dump_line(message) + "\n"); }

void FakeClient::send(const std::string& type, const Json& payload, const Json& room_id) {
  Json m = Json::object();
  m["type"] = type;
  m["room_id"] = room_id;
  m["payload"] = payload;
  send_message(m);
}

void FakeClient::send_raw(const std::string& bytes) {
  // Each send also runs the posted work, so answers produced on a later loop turn are visible at
  // once; timers still wait for advance.
  h_->server().on_data(fd_, bytes);
  h_->scheduler().run_posted();
}

void FakeClient::hang_up() {
  h_->server().on_closed(fd_);
  h_->scheduler().run_posted();
}

std::vector<std::string> FakeClient::take_raw() {
  auto& c = h_->transport().conn(fd_);
  // Only lines past read_pos are returned, and read_pos then moves to the end, so later expect or
  // skip_to calls see only newer lines.
  std::vector<std::string> out(c.lines.begin() + static_cast<long>(c.read_pos), c.lines.end());
  c.read_pos = c.lines.size();
  return out;
}

std::vector<Json> FakeClient::take() {
  std::vector<Json> out;
  for (const auto& line : take_raw()) out.push_back(Json::parse(line));
  return out;
}

Json FakeClient::expect(const std::string& type) {
  auto& c = h_->transport().conn(fd_);
  if (c.read_pos >= c.lines.size()) {
    ADD_FAILURE() << "expected " << type << " on fd " << fd_ << ", nothing arrived";
    return nullptr;
  }
  Json m = Json::parse(c.lines[c.read_pos++]);
  EXPECT_EQ(m.value("type", ""), type) << "message: " << dump_line(m);
  return m;
}

Json FakeClient::skip_to(const std::string& type) {
  auto& c = h_->transport().conn(fd_);
  while (c.read_pos < c.lines.size()) {
    Json m = Json::parse(c.lines[c.read_pos++]);
    if (m.value("type", "") == type) return m;
  }
  ADD_FAILURE() << "no " << type << " arrived on fd " << fd_;
  return nullptr;
}

void FakeClient::expect_nothing() {
  auto rest = take_raw();
  EXPECT_TRUE(rest.empty()) << "unexpected: " << (rest.empty() ? "" : rest.front());
}

bool FakeClient::closed() const { return h_->transport().conn(fd_).closed; }

std::vector<Json> FakeClient::log_in_as(const std::string& user_id, const std::string& password, const Json& extra) {
  Json p = Json{{"user_id", user_id}, {"password", password}, {"protocol_version", PROTOCOL_VERSION}};
  for (const auto& [k, v] : extra.items()) p[k] = v;
  send("LOGIN", p);
  return take();
}

bool FakeClient::answers_to(const std::string& player_name) {
  send("CHAT", Json{{"channel", "DM"}, {"message", "who?"}, {"target", player_name}});
  const auto got = take();
  // A message counts only when it is a CHAT whose payload target is the name; every other message
  // taken is discarded.
  return std::any_of(got.begin(), got.end(), [&](const Json& m) {
    return m.value("type", "") == "CHAT" && m["payload"].value("target", "") == player_name;
  });
}

std::string FakeClient::create_room(const Json& payload) {
  send("ROOM_CREATE", payload);
  const Json update = skip_to("ROOM_UPDATE");
  return update.is_null() ? "" : update["room_id"].get<std::string>();
}

std::string FakeClient::start_duel(FakeClient& guest, const Json& payload) {
  Json create = payload;
  create["max_players"] = 2;
  const auto& lines = h_->transport().conn(fd_).lines;
  // The scan starts at the line count from before the send, so a ROOM_UPDATE already waiting in
  // the mailbox cannot supply a stale id.
  const std::size_t before = lines.size();
  send("ROOM_CREATE", create);
  std::string room_id;
  for (std::size_t i = before; i < lines.size() && room_id.empty(); ++i) {
    const Json m = Json::parse(lines[i]);
    if (m.value("type", "") == "ROOM_UPDATE") room_id = m["room_id"];
  }
  EXPECT_FALSE(room_id.empty()) << "no room was created";
  guest.send("ROOM_JOIN", Json::object(), room_id);
  guest.send("SEAT_TAKE", Json::object(), room_id);
  send("READY", Json::object(), room_id);
  guest.send("READY", Json::object(), room_id);
  return room_id;
}

void DelayedStorage::submit(std::function<void()> job, std::function<void()> done) {
  ++jobs_;
  // The job runs synchronously at submission and counts toward jobs() at once; only done is
  // deferred.
  job();
  if (latency_ <= 0) {
    scheduler_.post(std::move(done));
  } else {
    scheduler_.start(latency_, std::move(done));
  }
}

namespace {
// Accounts in tests are sealed at libsodium's lowest Argon2id cost, so that the many accounts
// the tests make stay cheap; the tests of the cost itself set the server's for a while.
[[maybe_unused]] const bool cheap_passwords = [] {
  vq::UserStore::set_password_cost({1, 8192});
  return true;
}();
}  // namespace

void DelayedStorage::submit_grouped(std::function<bool()> job, std::function<void(const CommitOutcome&)> done) {
  // fail_commits is read when the job is submitted, so changing it later does not alter answers
  // already queued; the job's bool result is not used.
  const bool durable = !fail_commits;
  submit([job = std::move(job)] { job(); }, [done = std::move(done), durable] { done(CommitOutcome{durable, 1}); });
}

ServerHarness::ServerHarness(ServerConfig config, bool start, double storage_latency, scramble::Sources scrambles,
                             const std::function<void(const Paths&)>& prepare)
    : storage_(scheduler_, storage_latency), server_password_(config.server_password) {
  log::init_in_memory();
  paths_ = Paths::under(dir_.path());
  paths_.create_directories();
  // prepare runs after the directories exist and before the server is constructed, so files it
  // writes are already present when the server starts.
  if (prepare) prepare(paths_);
  log::set_chat_file(paths_.chat_log_file);
  server_ = std::make_unique<VelquarServer>(config, paths_, transport_, scheduler_, clock_, &storage_, scrambles);
  if (start) server_->start_background();
  log_lines_ = log::take_captured();
}

ServerHarness::~ServerHarness() = default;

FakeClient ServerHarness::connect(const std::string& host, int port) {
  const int fd = next_fd_++;
  // A refused accept marks the fake connection closed, but a client is still returned. The default
  // port is 40000 plus the fd, so fd 10 gets 40010.
  if (!server_->on_accept(fd, host, port == 0 ? 40000 + fd : port)) transport_.conn(fd).closed = true;
  return FakeClient(this, fd);
}

void ServerHarness::sign_up(const std::string& user_id, const std::string& display_name, const std::string& password) {
  FakeClient c = connect();
  c.send("REGISTER", Json{{"user_id", user_id},
                          {"password", password},
                          {"display_name", display_name},
                          {"protocol_version", PROTOCOL_VERSION}});
  SCOPED_TRACE("signing up " + user_id);
  c.expect("REGISTER_OK");
  c.hang_up();
}

void ServerHarness::add_friends(const std::string& owner, const std::vector<std::string>& friend_ids,
                                const std::string& password) {
  FakeClient c = connect();
  SCOPED_TRACE("friends of " + owner);
  const auto login = c.log_in_as(owner, password);
  EXPECT_TRUE(!login.empty() && login.front()["type"] == "LOGIN_OK");
  for (const auto& id : friend_ids) {
    c.send("FRIEND_ADD", Json{{"friend_user_id", id}});
    c.expect("FRIEND_LIST");
  }
  c.hang_up();
}

void ServerHarness::log_in(FakeClient& c, const std::string& player_name, const std::string& user_id) {
  SCOPED_TRACE("logging in " + player_name);
  c.take();
  // A name made only of letters, digits, '_' and '-' with an id's length is its own account id;
  // any other name gets an id that no test spells out.
  const bool plain = player_name.size() >= 3 && player_name.size() <= MAX_USER_ID_LENGTH &&
                     std::all_of(player_name.begin(), player_name.end(),
                                 [](unsigned char ch) { return std::isalnum(ch) || ch == '_' || ch == '-'; });
  std::string id = user_id;
  // For example, "bob" is a plain name and becomes its own id, while "Mr X" becomes acct<N>x,
  // where N is the number of accounts already registered plus one, so acct1x for the first.
  if (id.empty()) id = plain ? player_name : "acct" + std::to_string(accounts_.size() + 1) + "x";
  // REGISTER is sent only when this harness has not seen the id before, so a second log_in under
  // the same name only logs in.
  if (accounts_.insert(id).second) {
    c.send("REGISTER", Json{{"user_id", id},
                            {"password", kTestPassword},
                            {"display_name", player_name},
                            {"protocol_version", PROTOCOL_VERSION}});
    ASSERT_EQ(c.expect("REGISTER_OK")["payload"]["display_name"], player_name);
  }
  Json extra = Json::object();
  if (!server_password_.empty()) extra["server_password"] = server_password_;
  const auto got = c.log_in_as(id, kTestPassword, extra);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front()["type"], "LOGIN_OK") << dump_line(got.front());
  EXPECT_EQ(got.front()["payload"].value("player_name", ""), player_name);
}

std::vector<std::string> ServerHarness::logs() {
  auto fresh = log::take_captured();
  // Lines kept by earlier logged() calls come first and freshly captured ones follow; both stores
  // are then empty.
  std::vector<std::string> out = std::move(log_lines_);
  out.insert(out.end(), fresh.begin(), fresh.end());
  log_lines_.clear();
  return out;
}

bool ServerHarness::logged(const std::string& line) {
  auto fresh = log::take_captured();
  log_lines_.insert(log_lines_.end(), fresh.begin(), fresh.end());
  return std::find(log_lines_.begin(), log_lines_.end(), line) != log_lines_.end();
}

std::vector<std::string> ServerHarness::metric_samples(const std::string& family) {
  std::vector<std::string> samples;
  std::istringstream text(net::metrics_text(*server_, net::DoorCounts{}));
  // Matching the family followed by '{' or a space excludes other families that merely share the
  // prefix, such as one ending in _total.
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with(family + "{") || line.starts_with(family + " ")) samples.push_back(line);
  }
  return samples;
}

}  // namespace vq::test
