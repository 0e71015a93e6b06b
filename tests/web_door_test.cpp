// The doors in process: the shell and the web door on loopback ports around a real core, the
// loop on a thread of its own, spoken to by Beast's WebSocket and HTTP clients and plain TCP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/log.h"
#include "net/asio_shell.h"
#include "net/web_door.h"
#include "services/velquar_server.h"
#include "support/fixture.h"
#include "support/peer.h"
#include "support/process.h"
#include "support/web_client.h"

namespace vq::test {
namespace {

namespace fs = std::filesystem;

// A core behind both doors, its loop running on a thread until the object ends.
class LiveDoors {
 public:
  // Order matters: capture, paths and the chat file come first; the shell is attached to the
  // server and listens on port 0, so the kernel picks the port; the web door listens; the server
  // starts and the doors open; startup log lines are dropped. Only then does the loop thread
  // start, so setup never races a handler.
  explicit LiveDoors(ServerConfig config = {}, net::WebOptions options = {}) {
    log::init_in_memory();
    paths_ = Paths::under(dir_.path());
    paths_.create_directories();
    log::set_chat_file(paths_.chat_log_file);
    config.host = "127.0.0.1";
    // config arrives by value, so each test's own settings are kept and only the host and
    // scrambler mode are forced.
    config.scrambler_mode = "random";
    server_ = std::make_unique<VelquarServer>(config, paths_, shell_, shell_, clock_);
    shell_.attach(*server_);
    shell_.listen("127.0.0.1", 0);
    web_ = std::make_unique<net::WebDoor>(shell_, paths_, std::move(options));
    web_->listen("127.0.0.1", 0);
    server_->start_background();
    shell_.open_doors();
    (void)log::take_captured();
    // run_for caps the loop at 120 s, so even a hung test lets the destructor's join return.
    loop_ = std::thread([this] { shell_.io().run_for(std::chrono::seconds(120)); });
  }
  ~LiveDoors() {
    // stop_server is posted so it runs on the loop thread rather than the test thread; join then
    // waits for run_for to return.
    asio::post(shell_.io(), [this] { shell_.stop_server(); });
    loop_.join();
  }
  int tcp_port() const { return shell_.tcp_port(); }
  int web_port() const { return web_->port(); }
  const Paths& paths() const { return paths_; }
  // Waits (bounded) for a server log line that contains `text`.
  bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // Lines taken from the capture are kept in lines_, so text seen by one call still counts for a
    // later one; polls every 10 ms until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      for (auto& line : log::take_captured()) lines_.push_back(line);
      for (const auto& line : lines_) {
        if (line.find(text) != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  // Declared first and so destroyed last, after the server and doors that use files under it.
  TempDir dir_;
  Paths paths_;
  AsioShell shell_;
  SystemClock clock_;
  std::unique_ptr<VelquarServer> server_;
  std::unique_ptr<net::WebDoor> web_;
  // Started at the end of the constructor and joined in the destructor.
  std::thread loop_;
  std::vector<std::string> lines_;
};

TEST(WebDoorStory, AWebSocketPlayerAndATcpPlayerShareARoom) {
  LiveDoors doors;
  WsClient alice(doors.web_port());
  ASSERT_TRUE(alice.open());
  EXPECT_EQ(alice.account("alice1", "Alice")["payload"]["player_name"], "Alice");
  Peer bob(doors.tcp_port());
  bob.account("bob001", "Bob");
  alice.next("LOBBY_STATE");  // her own login's
  // The second LOBBY_STATE follows bob's TCP login and counts both doors' players.
  EXPECT_EQ(alice.next("LOBBY_STATE")["payload"]["online_count"], 2);

  alice.send("ROOM_CREATE", {{"room_name", "Mixed"}, {"cube_size", 3}});
  const Json update = alice.next("ROOM_UPDATE");
  ASSERT_FALSE(update.is_null());
  // The room id is read from the top level of the message, not its payload, and the TCP peer
  // reuses it.
  const std::string room = update["room_id"];
  bob.send("ROOM_JOIN", Json::object(), room);
  EXPECT_EQ(bob.next("ROOM_UPDATE")["payload"]["players"].size(), 2u);
  // Chat sent over TCP must reach the WebSocket player; the next two sends go the other way.
  bob.send("CHAT", {{"channel", "Room"}, {"message", "hello from tcp"}}, room);
  EXPECT_EQ(alice.next("CHAT")["payload"]["message"], "hello from tcp");

  // A frame may hold raw line feeds between JSON tokens; it is still one message.
  alice.send_text("{\"type\": \"CHAT\",\n \"room_id\": \"" + room +
                  "\",\n \"payload\": {\"channel\": \"Room\", \"message\": \"hi from ws\"}}");
  EXPECT_EQ(bob.next("CHAT")["payload"]["message"], "hi from ws");
  // A message in several frames is one message.
  alice.send_fragmented("{\"type\": \"PING\", \"room_id\": null, \"payload\": {}}", 7);
  EXPECT_FALSE(alice.next("PONG").is_null());
}

TEST(WebDoorFrames, BadFramesCloseWithTheMatchingCodeAndALogLine) {
  LiveDoors doors;
  struct Case {
    const char* what;
    std::function<void(WsClient&)> act;
    int code;
    const char* log_text;
  };
  // Each case opens a fresh connection because every bad frame ends its own. The door must close
  // with the listed code and log a line containing the text; the first case is a text frame ten
  // bytes longer than 1 << 20.
  const std::vector<Case> cases = {
      {"oversized", [](WsClient& c) { c.send_text(std::string((1u << 20) + 10, ' ')); }, 1009, "closing (1009)"},
      {"binary", [](WsClient& c) { c.send_binary("{\"type\": \"PING\"}"); }, 1003, "binary frame"},
      {"not UTF-8", [](WsClient& c) { c.send_text("{\"type\": \"\xff\xfe\"}"); }, 1007, "closing (1007)"},
      // A masked text frame with a reserved bit set.
      {"reserved bit", [](WsClient& c) { c.send_raw(std::string("\xC1\x81\x00\x00\x00\x00x", 7)); }, 1002,
       "closing (1002)"},
  };
  for (const Case& c : cases) {
    WsClient ws(doors.web_port());
    ASSERT_TRUE(ws.open()) << c.what;
    c.act(ws);
    // wait_closed returns the close code the client received.
    EXPECT_EQ(ws.wait_closed(), c.code) << c.what;
    EXPECT_TRUE(doors.logged(c.log_text)) << c.what;
  }
  // The door is still serving.
  WsClient after(doors.web_port());
  after.send("PING");
  EXPECT_FALSE(after.next("PONG").is_null());
}

TEST(WebDoorHandshake, OriginsAndBadHandshakes) {
  // Allows one origin besides the door's own address.
  LiveDoors doors({}, net::WebOptions{{"https://cubes.example.org"}});
  const std::string same = "http://127.0.0.1:" + std::to_string(doors.web_port());
  struct Case {
    std::string origin;
    bool open;
  };
  // An empty origin, the door's own address and the listed origin are accepted; a foreign origin,
  // another port on the same host and the literal "null" get 403.
  for (const Case& c : std::vector<Case>{{"", true},
                                         {same, true},
                                         {"https://cubes.example.org", true},
                                         {"https://evil.example.com", false},
                                         {"http://127.0.0.1:1", false},
                                         {"null", false}}) {
    WsClient ws(doors.web_port(), c.origin);
    EXPECT_EQ(ws.open(), c.open) << c.origin;
    if (!c.open) { EXPECT_EQ(ws.refusal_status(), 403) << c.origin; }
  }
  EXPECT_TRUE(doors.logged("WebSocket origin refused"));
  // An upgrade without its key, and an upgrade elsewhere than /ws.
  const HttpReply no_key =
      http_request(doors.web_port(), "/ws", "GET", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}});
  // An upgrade without its key header gets 400, an upgrade to another path gets 404, and a plain
  // GET on /ws with no upgrade at all gets 426.
  EXPECT_EQ(no_key.status, 400);
  WsClient elsewhere(doors.web_port(), "", "/chat");
  EXPECT_FALSE(elsewhere.open());
  EXPECT_EQ(elsewhere.refusal_status(), 404);
  EXPECT_EQ(http_request(doors.web_port(), "/ws").status, 426);
}

TEST(WebDoorControl, PingIsAnsweredAndTheCloseHandshakeIsClean) {
  LiveDoors doors;
  WsClient ws(doors.web_port());
  ASSERT_TRUE(ws.open());
  ws.account("pinger", "Pinger");
  EXPECT_TRUE(ws.ping_pong());
  EXPECT_TRUE(ws.close());
  // The disconnect line names the display name, not the user id.
  EXPECT_TRUE(doors.logged("Client disconnected: Pinger"));
  // The core's own end of a session (LOGOUT) closes with a normal close frame.
  WsClient other(doors.web_port());
  other.account("leaver", "Leaver");
  // LOGOUT makes the core end the session, and the door then sends close code 1000.
  other.send("LOGOUT");
  EXPECT_EQ(other.wait_closed(), 1000);
}

TEST(WebDoorHttp, PathsThatLeaveTheFolderGet404) {
  LiveDoors doors;
  const fs::path replays = doors.paths().replay_dir;
  fs::create_directories(replays / "custom_room" / "spectators_on" / "3x3");
  std::ofstream(replays / "custom_room" / "spectators_on" / "3x3" / "battle_1.json") << "{\"version\": \"x\"}";
  std::ofstream(doors.paths().log_dir / "secret.txt") << "secret";
  // A hidden temporary file inside the replay folder: being inside is not enough to be served.
  std::ofstream(replays / "custom_room" / ".replay_write.tmp") << "secret, half written";
  // Links inside the replay folder that point into the log folder; neither may be followed.
  fs::create_directory_symlink(doors.paths().log_dir, replays / "escape");
  fs::create_symlink(doors.paths().log_dir / "secret.txt", replays / "link.json");

  HttpReply ok = http_request(doors.web_port(), "/replays/custom_room/spectators_on/3x3/battle_1.json");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers["content-type"], "application/json");
  EXPECT_EQ(ok.body, "{\"version\": \"x\"}");

  // Every target must get 404 with no "secret" in its body: encoded dots and slashes, backslashes,
  // doubled slashes, a NUL, a bad escape, "." and ".." segments, paths outside /replays, links,
  // folders and the temp file. Even the "./" spelling of the real replay is refused.
  for (const std::string target :
       {"/replays/../secret.txt", "/replays/..%2fsecret.txt", "/replays/%2e%2e/secret.txt",
        "/replays/custom_room/..%2F..%2Fsecret.txt", "/replays/custom_room%5c..%5c..%5csecret.txt",
        "/replays//etc/passwd", "/replays/escape/secret.txt", "/replays/link.json", "/replays/custom_room/",
        "/replays/custom_room/spectators_on/3x3/../../../../secret.txt", "/replays/%00", "/../server_data/secret.txt",
        "/replays/./custom_room/spectators_on/3x3/battle_1.json", "/replays/%zz", "/replays/a\\..\\..\\secret.txt",
        "/web/../server_data/secret.txt", "/replays/custom_room/.replay_write.tmp"}) {
    const HttpReply r = http_request(doors.web_port(), target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << target;
  }
  EXPECT_TRUE(doors.logged("HTTP path refused"));

  // "/replays/" returns a JSON listing that holds only the real replay, so the temp file and both
  // links are left out.
  const Json list = Json::parse(http_request(doors.web_port(), "/replays/").body);
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["path"], "custom_room/spectators_on/3x3/battle_1.json");
  // 16 is the byte length of the body written above, {"version": "x"}.
  EXPECT_EQ(list[0]["bytes"], 16);
  EXPECT_GT(list[0]["modified"].get<long long>(), 1600000000000LL);
}

TEST(WebDoorHttp, StaticFilesMethodsAndTheBuiltInPage) {
  LiveDoors doors;
  // With no web folder, "/" serves the built-in page and any other file is 404.
  const HttpReply builtin = http_request(doors.web_port(), "/");
  EXPECT_EQ(builtin.status, 200);
  EXPECT_NE(builtin.body.find("door is open"), std::string::npos);
  EXPECT_EQ(http_request(doors.web_port(), "/app.js").status, 404);

  // The folder is created after the door started, so the door must look at it on each request.
  const fs::path web = doors.paths().base_dir / "web";
  fs::create_directories(web / "assets");
  std::ofstream(web / "index.html") << "<html>client</html>";
  std::ofstream(web / "assets" / "app.js") << "console.log(1);";
  HttpReply index = http_request(doors.web_port(), "/");
  EXPECT_EQ(index.body, "<html>client</html>");
  EXPECT_EQ(index.headers["content-type"], "text/html; charset=utf-8");
  // The query string is ignored when mapping to a file; the content type follows the extension.
  HttpReply js = http_request(doors.web_port(), "/assets/app.js?v=2");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.headers["content-type"], "text/javascript; charset=utf-8");
  // HEAD reports the file's length, 15 bytes for "console.log(1);", and sends no body.
  HttpReply head = http_request(doors.web_port(), "/assets/app.js", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "15");
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(http_request(doors.web_port(), "/assets").status, 404);  // no folder listing
  EXPECT_EQ(http_request(doors.web_port(), "/assets/").status, 404);
  // Any method other than GET and HEAD gets 405 with the Allow header listing those two.
  HttpReply post = http_request(doors.web_port(), "/healthz", "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers["allow"], "GET, HEAD");
  // A 9000-byte header is refused with 431 before the request reaches a handler.
  const HttpReply big = http_request(doors.web_port(), "/healthz", "GET", {{"X-Filler", std::string(9000, 'a')}});
  EXPECT_EQ(big.status, 431);
}

TEST(WebDoorHttp, HealthAndMetricsDescribeTheServer) {
  LiveDoors doors;
  WsClient ws(doors.web_port());
  ws.account("watcher", "Watcher");
  Peer tcp(doors.tcp_port());
  tcp.account("tcp001", "Tcp");
  // One logged-in client through each door, so each door and the login count read as expected.
  const HttpReply health = http_request(doors.web_port(), "/healthz");
  ASSERT_EQ(health.status, 200);
  const Json h = Json::parse(health.body);
  EXPECT_EQ(h["status"], "ok");
  EXPECT_EQ(h["connections"]["websocket"], 1);
  EXPECT_EQ(h["connections"]["tcp"], 1);
  EXPECT_EQ(h["logged_in_users"], 2);
  EXPECT_TRUE(h["scramble_sources"].contains("random"));
  HttpReply metrics = http_request(doors.web_port(), "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  const auto samples = parse_prometheus(metrics.body);
  EXPECT_EQ(prom_value(samples, "velquar_logins_total"), 2);
  EXPECT_EQ(prom_value(samples, "velquar_connections", {{"door", "websocket"}}), 1);
  EXPECT_EQ(prom_value(samples, "velquar_messages_in_total", {{"type", "LOGIN"}}), 2);
  EXPECT_GE(prom_value(samples, "velquar_messages_out_total", {{"type", "LOBBY_STATE"}}), 3);
  EXPECT_GT(prom_value(samples, "velquar_handler_seconds_count"), 0);
  // The +Inf bucket of a cumulative histogram must equal its total count.
  EXPECT_EQ(prom_value(samples, "velquar_handler_seconds_bucket", {{"le", "+Inf"}}),
            prom_value(samples, "velquar_handler_seconds_count"));
}

// A raw TCP connection with a small receive buffer that reads only when told to.
class SlowReader {
 public:
  // The receive buffer is set before connect, since the receive window is agreed when the
  // connection is made.
  explicit SlowReader(int port, bool small_window = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    if (small_window) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect only records a failure; later writes and reads on the socket then just
    // fail.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~SlowReader() { ::close(fd_); }
  // MSG_NOSIGNAL keeps a write to a closed socket from raising SIGPIPE and ending the test
  // process.
  void write(const std::string& s) { (void)::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  // Reads every line that arrives until the connection is quiet for `quiet` (and, when given,
  // `until` has seen a message, bounded by 30 s).
  std::vector<Json> drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(700),
                          const std::function<bool(const Json&)>& until = nullptr) {
    std::vector<Json> out;
    char buf[65536];
    // With no predicate, a quiet period alone ends reading; with one, quiet gaps are ignored until
    // a matching message arrives or 30 s pass.
    bool seen = !until;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      if (!seen && std::chrono::steady_clock::now() > deadline) break;
      pollfd p{fd_, POLLIN, 0};
      // The poll timeout is the quiet period; both a timeout and an error count as quiet.
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) {
        if (seen) break;
        continue;
      }
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero means the peer closed and a negative value is an error; either ends the drain with
      // what was read so far.
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
      std::size_t lf;
      // Splits on line feeds; a partial line stays in pending_, so a message split across reads is
      // parsed whole on a later pass or call.
      while ((lf = pending_.find('\n')) != std::string::npos) {
        out.push_back(Json::parse(pending_.substr(0, lf)));
        pending_.erase(0, lf + 1);
        if (!seen && until(out.back())) seen = true;
      }
    }
    return out;
  }

 private:
  int fd_ = -1;
  // Carries a partial line from one drain call to the next.
  std::string pending_;
};

// Builds a REGISTER and a LOGIN line for the same user, so a single write both creates the account
// and logs in.
std::string login_lines(const std::string& user) {
  auto line = [](const std::string& type, const Json& payload) {
    return dump_line(Json{{"type", type}, {"room_id", nullptr}, {"payload", payload}}) + "\n";
  };
  return line("REGISTER", {{"user_id", user}, {"password", "secret1"}, {"protocol_version", 1}}) +
         line("LOGIN", {{"user_id", user}, {"password", "secret1"}, {"protocol_version", 1}});
}

// Scans from the back and returns the last message of that type, or JSON null when there is none.
Json last_of(const std::vector<Json>& messages, const std::string& type) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if ((*it)["type"] == type) return *it;
  }
  return nullptr;
}

TEST(ShellSnapshots, AReaderThatFallsBehindEndsWithTheSameListsAndOrder) {
  ServerConfig config;
  config.max_rooms = 200;
  LiveDoors doors(config);
  // fast keeps the default buffer and is read all the time; slow has the small one and is not read
  // until the drivers are done.
  SlowReader fast(doors.tcp_port(), false), slow(doors.tcp_port());
  fast.write(login_lines("fast01"));
  slow.write(login_lines("slow01"));
  fast.drain(std::chrono::milliseconds(300));
  slow.drain(std::chrono::milliseconds(300));
  std::vector<Json> fast_seen;
  std::atomic<bool> done{false};
  // Reads fast in 50 ms bursts while the drivers work. done is sampled before each drain, so after
  // it turns true one more drain runs with a 700 ms quiet gap and nothing sent before the flag is
  // lost.
  std::thread reader([&] {
    while (true) {
      const bool last = done;
      for (Json& m : fast.drain(std::chrono::milliseconds(last ? 700 : 50))) fast_seen.push_back(std::move(m));
      if (last) break;
    }
  });
  // Drivers sit in rooms with long names and leave and take their seats again and again: each
  // change sends the whole room list to every logged-in client, far more than the slow
  // reader's socket takes. After learning their room they never read.
  std::vector<std::unique_ptr<SlowReader>> drivers;
  std::vector<Json> rooms;
  auto line = [](const std::string& type, const Json& payload, const Json& room = nullptr) {
    return dump_line(Json{{"type", type}, {"room_id", room}, {"payload", payload}}) + "\n";
  };
  for (int i = 0; i < 8; ++i) {
    drivers.push_back(std::make_unique<SlowReader>(doors.tcp_port()));
    drivers.back()->write(login_lines("drv" + std::to_string(100 + i)) +
                          line("ROOM_CREATE", {{"room_name", std::string(100, 'a' + i)}, {"cube_size", 3}}));
    Json room;
    // Reading continues until this driver's own ROOM_UPDATE arrives, which holds its room id.
    const auto own_room = [](const Json& m) { return m["type"] == "ROOM_UPDATE"; };
    for (const Json& m : drivers.back()->drain(std::chrono::milliseconds(100), own_room)) {
      if (m["type"] == "ROOM_UPDATE") room = m["room_id"];
    }
    // The reader thread must be joined before returning; destroying a joinable std::thread ends
    // the process.
    if (!room.is_string()) {
      ADD_FAILURE() << "driver " << i << " got no room";
      done = true;
      reader.join();
      return;
    }
    rooms.push_back(room);
  }
  // 150 rounds over 8 drivers make 1200 seat changes, alternating leave and take; every 30th round
  // driver 0 also sends a global chat, so ordinary messages land among the lists.
  for (int k = 0; k < 150; ++k) {
    for (std::size_t i = 0; i < drivers.size(); ++i) {
      drivers[i]->write(line(k % 2 == 0 ? "SEAT_LEAVE" : "SEAT_TAKE", Json::object(), rooms[i]));
    }
    if (k % 30 == 0) drivers[0]->write(line("CHAT", {{"channel", "Global"}, {"message", "tick " + std::to_string(k)}}));
  }
  // Wait until the drivers' requests are all handled (the last one is a CHAT everyone sees).
  drivers[0]->write(line("CHAT", {{"channel", "Global"}, {"message", "end"}}));
  // slow reads for the first time here, long after its small buffer filled, and keeps reading
  // until the "end" chat arrives.
  std::vector<Json> slow_seen = slow.drain(std::chrono::milliseconds(700), [](const Json& m) {
    return m["type"] == "CHAT" && m["payload"]["message"] == "end";
  });
  // While the rooms still exist, the reader that fell behind holds the same lists.
  done = true;
  reader.join();
  ASSERT_FALSE(last_of(slow_seen, "CHAT").is_null());
  EXPECT_EQ(last_of(slow_seen, "CHAT")["payload"]["message"], "end");
  // The last room list each reader saw must be the same, with all eight rooms still present.
  EXPECT_EQ(last_of(slow_seen, "ROOM_LIST"), last_of(fast_seen, "ROOM_LIST"));
  EXPECT_EQ(last_of(slow_seen, "ROOM_LIST")["payload"]["rooms"].size(), 8u);
  // The fast reader is restarted for the departures phase.
  done = false;
  std::thread reader2([&] {
    while (true) {
      const bool last = done;
      for (Json& m : fast.drain(std::chrono::milliseconds(last ? 700 : 50))) fast_seen.push_back(std::move(m));
      if (last) break;
    }
  });
  // Destroying the drivers closes their sockets, which ends their sessions.
  drivers.clear();  // their departures change both lists once more
  done = true;
  reader2.join();
  for (Json& m : slow.drain()) slow_seen.push_back(std::move(m));

  ASSERT_FALSE(last_of(fast_seen, "ROOM_LIST").is_null());
  EXPECT_EQ(last_of(slow_seen, "ROOM_LIST"), last_of(fast_seen, "ROOM_LIST"));
  EXPECT_EQ(last_of(slow_seen, "LOBBY_STATE"), last_of(fast_seen, "LOBBY_STATE"));
  // Once every driver has left, the final room list is empty.
  EXPECT_EQ(last_of(fast_seen, "ROOM_LIST")["payload"]["rooms"], Json::array());
  // Everything else arrives whole and in order; the slow reader's view is the fast one's with
  // lists left out, never a list ahead of the messages before it.
  auto ordinary = [](const std::vector<Json>& v) {
    // Drops the two snapshot types; every other message must match one for one.
    std::vector<Json> out;
    for (const Json& m : v) {
      if (m["type"] != "ROOM_LIST" && m["type"] != "LOBBY_STATE") out.push_back(m);
    }
    return out;
  };
  EXPECT_EQ(ordinary(slow_seen), ordinary(fast_seen));
  EXPECT_FALSE(ordinary(fast_seen).empty());
  // Subsequence check: each message slow saw must appear in fast_seen after the previous match, so
  // nothing, a list included, may come earlier than in the fast reader's stream.
  std::size_t at = 0;
  for (const Json& m : slow_seen) {
    while (at < fast_seen.size() && fast_seen[at] != m) ++at;
    ASSERT_LT(at, fast_seen.size()) << "out of order: " << m.dump().substr(0, 200);
    ++at;
  }
  // Printed for information only; nothing checks these counts.
  std::cout << "messages seen: " << fast_seen.size() << " by the reader, " << slow_seen.size()
            << " by the reader that fell behind\n";
}

TEST(WebDoorHttp, ASlowHeaderClientDoesNotStallARelay) {
  LiveDoors doors;
  // A client that sends its request one byte at a time.
  std::atomic<bool> stop{false};
  // About 248 bytes at one per 10 ms take roughly 2.5 s, and the blank line that ends the headers
  // is never sent, so the request stays incomplete the whole time.
  std::thread slow([&] {
    SlowReader conn(doors.web_port());
    const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 's');
    for (char c : request) {
      if (stop) break;
      conn.write(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  WsClient a(doors.web_port());
  Peer b(doors.tcp_port());
  a.account("relay_a", "A");
  b.account("relay_b", "B");
  a.send("ROOM_CREATE", {{"room_name", "Relay"}, {"cube_size", 3}});
  const std::string room = a.next("ROOM_UPDATE")["room_id"];
  b.send("ROOM_JOIN", Json::object(), room);
  b.next("ROOM_UPDATE");
  // Each chat must arrive within 2 s while the slow client is still mid-request, so one stalled
  // connection does not hold up the relay.
  for (int i = 0; i < 20; ++i) {
    b.send("CHAT", {{"channel", "Room"}, {"message", "n" + std::to_string(i)}}, room);
    EXPECT_EQ(a.next("CHAT", std::chrono::seconds(2))["payload"]["message"], "n" + std::to_string(i));
  }
  // stop cuts the byte loop short so the join returns promptly.
  stop = true;
  slow.join();
}

// One address cannot fill the web door: its HTTP connections are bounded by --ip-limit, or by
// a default cap when that is off; other addresses still get in.
TEST(WebDoorHttp, OneAddressCannotFillTheDoor) {
  // An ip_limit of 0 switches the per-address limit off; the test then expects a cap of 32 instead
  // of the configured 3.
  for (const int ip_limit : {0, 3}) {
    SCOPED_TRACE(ip_limit);
    ServerConfig config;
    config.ip_limit = ip_limit;
    LiveDoors doors(config);
    const std::size_t cap = ip_limit > 0 ? 3 : 32;
    std::vector<std::unique_ptr<TcpClient>> idle;
    // Connections that send nothing still take up slots for this address.
    for (std::size_t i = 0; i < cap; ++i) idle.push_back(std::make_unique<TcpClient>(doors.web_port()));
    TcpClient over(doors.web_port());
    // The connection one past the cap is closed by the door, and the log shows count over cap,
    // e.g. "(3/3)".
    EXPECT_TRUE(over.closed_by_peer(std::chrono::seconds(5)));
    EXPECT_TRUE(doors.logged("WARNING: Web connection limit reached for 127.0.0.1 (" + std::to_string(cap) + "/" +
                             std::to_string(cap) + "), rejecting"));
    // Once one of them has gone, the address gets in again.
    idle.pop_back();
    int status = 0;
    // Up to 100 tries 20 ms apart, about 2 s, because the closed connection may not have been
    // counted out yet.
    for (int i = 0; i < 100 && status != 200; ++i) {
      status = http_request(doors.web_port(), "/healthz").status;
      if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 200);
  }
}

}  // namespace
}  // namespace vq::test
