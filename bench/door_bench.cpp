// Relay through the two doors side by side: starts the server binary with its web door on
// loopback, seats N clients in pairs over TCP, lets every client send MOVEs at a steady rate
// (open loop) and measures the time until the opponent has each one; then the same with N
// WebSocket clients. Prints the latency percentiles of both and their ratio.
//
//   build-bench/door_bench build-bench/velquar_server [clients=400] [moves per second=10] [seconds=10]
#include <utility>  // before Boost 1.74, whose coroutine header misses it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using vq::Json;

std::string envelope(const std::string& type, const Json& payload = Json::object(), const Json& room = nullptr) {
  return vq::dump_line(Json{{"type", type}, {"room_id", room}, {"payload", payload}});
}

// One protocol client over either door: blocking calls while setting up, an asynchronous read
// loop while measuring.
class Client {
 public:
  virtual ~Client() = default;
  virtual void send(const std::string& message) = 0;  // without line feed
  virtual std::string read_one() = 0;
  virtual void read_loop(std::function<void(const std::string&)> on_message) = 0;

  // Reads until a message of this type, parsing only that one: the lists queued for a client
  // while others are being seated are skipped by their first bytes.
  Json next(const std::string& type) {
    const std::string head = "{\"type\": \"" + type + "\"";
    for (int i = 0; i < 1000000; ++i) {
      std::string line = read_one();
      if (line.compare(0, head.size(), head) == 0) return Json::parse(line);
    }
    throw std::runtime_error("no " + type);
  }
};

class TcpClient : public Client {
 public:
  TcpClient(asio::io_context& io, int port) : socket_(io) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    socket_.set_option(tcp::no_delay(true));
  }
  void send(const std::string& message) override { asio::write(socket_, asio::buffer(message + "\n")); }
  std::string read_one() override {
    const std::size_t n = asio::read_until(socket_, asio::dynamic_buffer(buf_), '\n');
    std::string line = buf_.substr(0, n - 1);
    buf_.erase(0, n);
    return line;
  }
  void read_loop(std::function<void(const std::string&)> on_message) override {
    handler_ = std::move(on_message);
    next_async();
  }

 private:
  void next_async() {
    asio::async_read_until(socket_, asio::dynamic_buffer(buf_), '\n', [this](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      std::string line = buf_.substr(0, n - 1);
      buf_.erase(0, n);
      handler_(line);
      next_async();
    });
  }
  tcp::socket socket_;
  std::string buf_;
  std::function<void(const std::string&)> handler_;
};

class WsClient : public Client {
 public:
  WsClient(asio::io_context& io, int port) : ws_(io) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    ws_.text(true);
  }
  void send(const std::string& message) override { ws_.write(asio::buffer(message)); }
  std::string read_one() override {
    ws_.read(buf_);
    std::string s = beast::buffers_to_string(buf_.data());
    buf_.consume(buf_.size());
    return s;
  }
  void read_loop(std::function<void(const std::string&)> on_message) override {
    handler_ = std::move(on_message);
    next_async();
  }

 private:
  void next_async() {
    ws_.async_read(buf_, [this](boost::system::error_code ec, std::size_t) {
      if (ec) return;
      std::string s = beast::buffers_to_string(buf_.data());
      buf_.consume(buf_.size());
      handler_(s);
      next_async();
    });
  }
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buf_;
  std::function<void(const std::string&)> handler_;
};

int free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

double pct(const std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Figures {
  std::size_t samples = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
  std::size_t lost = 0;
};

// Seats `clients` clients in pairs, relays for `seconds` at `rate` moves per second each.
template <typename Make>
Figures run_phase(const char* tag, int clients, int rate, int seconds, Make make) {
  asio::io_context io;
  std::vector<std::unique_ptr<Client>> c;
  const int pairs = clients / 2;
  std::vector<std::string> rooms(static_cast<std::size_t>(pairs));
  const auto t_setup = Clock::now();
  // Every step is sent to all clients first and answered after, so the server works on many
  // requests at once (the accounts are stored one after another on its storage thread).
  for (int i = 0; i < pairs * 2; ++i) {
    c.push_back(make(io));
    const std::string id = std::string(tag) + std::to_string(10000 + i);
    c.back()->send(envelope("REGISTER", {{"user_id", id}, {"password", "pw1234"}, {"protocol_version", 1}}));
    c.back()->send(envelope("LOGIN", {{"user_id", id}, {"password", "pw1234"}, {"protocol_version", 1}}));
  }
  for (auto& cl : c) cl->next("LOGIN_OK");
  for (int p = 0; p < pairs; ++p) {
    c[static_cast<std::size_t>(2 * p)]->send(
        envelope("ROOM_CREATE", {{"room_name", std::string(tag) + " " + std::to_string(p)}}));
  }
  for (int p = 0; p < pairs; ++p) {
    rooms[static_cast<std::size_t>(p)] = c[static_cast<std::size_t>(2 * p)]->next("ROOM_UPDATE")["room_id"];
    Client& b = *c[static_cast<std::size_t>(2 * p + 1)];
    b.send(envelope("ROOM_JOIN", Json::object(), rooms[static_cast<std::size_t>(p)]));
    b.send(envelope("SEAT_TAKE", Json::object(), rooms[static_cast<std::size_t>(p)]));
    b.send(envelope("PING"));
  }
  for (int p = 0; p < pairs; ++p) c[static_cast<std::size_t>(2 * p + 1)]->next("PONG");
  for (std::size_t i = 0; i < c.size(); ++i) c[i]->send(envelope("READY", Json::object(), rooms[i / 2]));
  for (auto& cl : c) cl->next("BATTLE_INSPECTION");
  std::printf("%s: %d clients seated in %.1f s\n", tag, pairs * 2,
              std::chrono::duration<double>(Clock::now() - t_setup).count());

  // In flight: send times of each client's moves, taken off by its opponent's receipt.
  std::vector<std::deque<Clock::time_point>> in_flight(c.size());
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(clients) * static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < c.size(); ++i) {
    const std::size_t from = i ^ 1u;  // the opponent
    c[i]->read_loop([&, from](const std::string& text) {
      if (text.find("\"type\": \"MOVE\"") == std::string::npos || in_flight[from].empty()) return;
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - in_flight[from].front()).count());
      in_flight[from].pop_front();
    });
  }
  const auto start = Clock::now() + std::chrono::milliseconds(100);
  const auto end = start + std::chrono::seconds(seconds);
  const auto period = std::chrono::microseconds(1000000 / rate);
  // Client i sends at start + i * period / clients + k * period.
  std::vector<Clock::time_point> due(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) due[i] = start + period * static_cast<long>(i) / static_cast<long>(c.size());
  std::vector<long> sent(c.size(), 0);
  asio::steady_timer tick(io);
  std::function<void()> on_tick = [&] {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < c.size(); ++i) {
      while (due[i] <= now && due[i] < end) {
        in_flight[i].push_back(Clock::now());
        c[i]->send(envelope("MOVE", {{"action", "y"}, {"timestamp", sent[i]++}}, rooms[i / 2]));
        due[i] += period;
      }
    }
    if (now < end) {
      tick.expires_after(std::chrono::microseconds(500));
      tick.async_wait([&](boost::system::error_code ec) {
        if (!ec) on_tick();
      });
    }
  };
  tick.expires_at(start);
  tick.async_wait([&](boost::system::error_code ec) {
    if (!ec) on_tick();
  });
  io.run_until(end + std::chrono::seconds(2));
  Figures f;
  for (auto& q : in_flight) f.lost += q.size();
  std::sort(latencies.begin(), latencies.end());
  f.samples = latencies.size();
  f.p50 = pct(latencies, 0.5);
  f.p90 = pct(latencies, 0.9);
  f.p99 = pct(latencies, 0.99);
  f.max = latencies.empty() ? 0 : latencies.back();
  std::printf("%s: %zu relays, p50 %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us, unanswered %zu\n", tag, f.samples,
              f.p50, f.p90, f.p99, f.max, f.lost);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: door_bench <velquar_server binary> [clients=400] [moves per second=10] [seconds=10]\n";
    return 2;
  }
  const int clients = argc > 2 ? std::atoi(argv[2]) : 400;
  const int rate = argc > 3 ? std::atoi(argv[3]) : 10;
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 10;

  // The server's files go to memory where it can, so seating is not bound by disk syncs.
  std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/velquar_door_bench_XXXXXX"
                                                                : "/tmp/velquar_door_bench_XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  std::filesystem::copy_file(argv[1], dir / "velquar_server");
  const int port = free_port();
  int web_port = free_port();
  while (web_port == port) web_port = free_port();
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)::freopen("/dev/null", "w", stdout);
    (void)::freopen((dir / "stderr.log").c_str(), "w", stderr);
    const std::string p = std::to_string(port), w = std::to_string(web_port), rooms = std::to_string(clients);
    ::execl((dir / "velquar_server").c_str(), "velquar_server", "--port", p.c_str(), "--host", "127.0.0.1",
            "--web-port", w.c_str(), "--countdown", "0", "--inspection", "600000", "--scrambler", "random",
            "--no-replay", "--max-rooms", rooms.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  try {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const Figures t = run_phase("tcp", clients, rate, seconds,
                                [&](asio::io_context& io) { return std::make_unique<TcpClient>(io, port); });
    const Figures w = run_phase("ws", clients, rate, seconds,
                                [&](asio::io_context& io) { return std::make_unique<WsClient>(io, web_port); });
    std::printf("p99 WebSocket / TCP: %.2f (target <= 1.5)\n", t.p99 > 0 ? w.p99 / t.p99 : 0.0);
  } catch (const std::exception& e) {
    std::cerr << "door_bench: " << e.what() << "\n";
    status = 1;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  return status;
}
