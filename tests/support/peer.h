#pragma once
// A JSON-line protocol client over TCP for end-to-end tests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json_text.h"
#include "support/process.h"

namespace vq::test {

class Peer {
 public:
  explicit Peer(int port) : tcp_(port) {}
  bool connected() const { return tcp_.connected(); }
  void send(const std::string& type, const Json& payload = Json::object(), const Json& room_id = nullptr) {
    Json m = Json::object();
    m["type"] = type;
    m["room_id"] = room_id;
    m["payload"] = payload;
    tcp_.write(dump_line(m) + "\n");
  }
  // Reads messages until one of this type arrives (bounded); null when none came.
  Json next(const std::string& type, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto line = tcp_.read_line(left);
      if (!line) break;
      Json m = Json::parse(*line);
      if (m["type"] == type) return m;
    }
    ADD_FAILURE() << "no " << type << " arrived";
    return nullptr;
  }
  bool closed_by_peer() { return tcp_.closed_by_peer(); }
  // Registers an account (display name optional) and logs it in; returns LOGIN_OK.
  Json account(const std::string& user, const std::string& display_name = "") {
    Json reg = {{"user_id", user}, {"password", "secret1"}, {"protocol_version", 1}};
    if (!display_name.empty()) reg["display_name"] = display_name;
    send("REGISTER", reg);
    next("REGISTER_OK");
    send("LOGIN", {{"user_id", user}, {"password", "secret1"}, {"protocol_version", 1}});
    return next("LOGIN_OK");
  }

 private:
  TcpClient tcp_;
};

}  // namespace vq::test
