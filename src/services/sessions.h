#pragma once
// The sessions: one record per connection, the player names they show under and the count per
// peer address. This registry is the only writer of the name map.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/json_text.h"
#include "protocol/constants.h"
#include "services/name_registry.h"

namespace vq {

// The session record of one connection.
struct Session {
  int fd = -1;
  std::string host;  // peer host: ban checks, the per-address limit and the chat log use it
  int port = 0;
  std::string player_name;
  std::string user_id;
  bool is_stealth = false;
  std::string room_id;
  bool is_authenticated = false;
  bool is_admin = false;
  std::string recv_buffer;        // bytes received and not yet handled
  std::size_t recv_scanned = 0;   // bytes of recv_buffer known to hold no line feed
  std::uint64_t serial = 0;       // tells this session from a later one on the same descriptor
  bool awaiting_storage = false;  // a request of it waits for the storage thread
  bool dropping = false;          // its output overflowed or failed: it runs nothing more
  bool input_paused = false;      // reading stopped while its handled lines wait
  bool pump_scheduled = false;
  double tokens = REQUEST_BURST;  // request budget (token bucket)
  double tokens_at = 0.0;
  bool rate_limited_logged = false;
  double last_ping = 0.0;  // logged in: the last PING or the login; before: the last line received
  Json player_settings = Json::object();
};

// A session as an asynchronous completion names it: the connection and the session's serial
// number. It finds nothing once that session has ended, even when a later session took over
// the descriptor.
struct SessionRef {
  int fd = -1;
  std::uint64_t serial = 0;
};

class Sessions {
 public:
  using Map = std::map<int, Session>;  // descriptor order is registry order

  // A new session for connection `fd` from `host`:`port`, with a serial number no earlier
  // session had.
  Session& open(int fd, const std::string& host, int port, double now);
  // Ends the session of `fd` and frees its player name (if it still holds it).
  void close(int fd);

  Session* find(int fd);
  const Session* find(int fd) const;
  // The session a completion was started for, or nullptr when it has ended since.
  Session* find(SessionRef ref);
  static SessionRef ref(const Session& s) { return {s.fd, s.serial}; }
  bool contains(int fd) const { return sessions_.count(fd) != 0; }
  // The logged-in session shown under a player name, or nullptr.
  Session* by_name(const std::string& name);
  const Session* by_name(const std::string& name) const;
  // The connection shown under a player name, or -1.
  int fd_of(const std::string& name) const;
  // Sessions open from one peer address.
  std::size_t count_from(const std::string& host) const;

  // The session now shows under `name` (a name claimed again goes to the latest claimant).
  void claim_name(Session& s, const std::string& name);
  // The session's player name is freed if it still points at this session.
  void release_name(const Session& s);
  // The session gives up its player name (if it still holds it) and shows under `to`.
  void rename(Session& s, const std::string& to);

  // Player name -> connection, read-only.
  const NameRegistry& names() const { return names_; }
  std::size_t size() const { return sessions_.size(); }
  bool empty() const { return sessions_.empty(); }
  Map::iterator begin() { return sessions_.begin(); }
  Map::iterator end() { return sessions_.end(); }
  Map::const_iterator begin() const { return sessions_.begin(); }
  Map::const_iterator end() const { return sessions_.end(); }

 private:
  Map sessions_;
  NameRegistry names_;
  std::uint64_t next_serial_ = 0;
};

}  // namespace vq
