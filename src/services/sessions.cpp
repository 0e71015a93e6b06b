/*
 * Keeps one Session per descriptor in a map ordered by fd and mirrors each claimed player name
 * into a NameRegistry that maps the name to a descriptor. Lookups by name go through that registry
 * and then back through the map, so a name resolves only while its descriptor still has a session.
 * The serial handed out by open grows on every call, which lets a SessionRef tell its own session
 * apart from a later one on the same descriptor.
 */
#include "services/sessions.h"

namespace vq {

Session& Sessions::open(int fd, const std::string& host, int port, double now) {
  Session s;
  s.fd = fd;
  s.host = host;
  s.port = port;
  s.last_ping = now;
  // Pre-increment starts serials at 1, so a default SessionRef (serial 0) never matches a session
  // that open created.
  s.serial = ++next_serial_;
  s.tokens_at = now;
  Session& placed = sessions_[fd];
  placed = std::move(s);
  return placed;
}

void Sessions::close(int fd) {
  auto it = sessions_.find(fd);
  if (it == sessions_.end()) return;
  // The name is released while the record still exists, because release_name reads both its player
  // name and its fd.
  release_name(it->second);
  sessions_.erase(it);
}

Session* Sessions::find(int fd) {
  auto it = sessions_.find(fd);
  return it == sessions_.end() ? nullptr : &it->second;
}

const Session* Sessions::find(int fd) const {
  auto it = sessions_.find(fd);
  return it == sessions_.end() ? nullptr : &it->second;
}

Session* Sessions::find(SessionRef ref) {
  Session* s = find(ref.fd);
  // A ref whose descriptor now belongs to a later session fails the serial comparison and gets
  // nullptr, the same as when the descriptor has no session at all.
  return s != nullptr && s->serial == ref.serial ? s : nullptr;
}

Session* Sessions::by_name(const std::string& name) {
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : find(it->second);
}

const Session* Sessions::by_name(const std::string& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : find(it->second);
}

int Sessions::fd_of(const std::string& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? -1 : it->second;
}

std::size_t Sessions::count_from(const std::string& host) const {
  std::size_t n = 0;
  for (const auto& [_, s] : sessions_) n += s.host == host ? 1 : 0;
  return n;
}

void Sessions::claim_name(Session& s, const std::string& name) {
  s.player_name = name;
  names_.claim(name, s.fd);
}

void Sessions::release_name(const Session& s) {
  if (!s.player_name.empty()) names_.release(s.player_name, s.fd);
}

void Sessions::rename(Session& s, const std::string& to) {
  names_.rename(s.player_name, to, s.fd);
  s.player_name = to;
}

}  // namespace vq
