// Registration, login, logout, stealth and the online list.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "services/accounts_presence.h"
#include "services/core.h"

namespace vq {
namespace accounts {

bool name_held_by_other_user(const ServerCore& server, const std::string& name, const std::string& user_id) {
  const Session* holder = server.sessions.by_name(name);
  return holder && holder->is_authenticated && holder->user_id != user_id;
}

std::string choose_player_name(const ServerCore& server, const std::string& user_id, const std::string& display_name) {
  if (!name_held_by_other_user(server, display_name, user_id)) return display_name;
  const std::size_t id_length = utf8_length(user_id);
  for (std::size_t n = std::min<std::size_t>(4, id_length); n <= id_length; ++n) {
    std::string candidate = display_name + "#" + utf8_prefix(user_id, n);
    if (!name_held_by_other_user(server, candidate, user_id)) return candidate;
  }
  // Names are finite, so some counter is free.
  for (std::size_t counter = 2;; ++counter) {
    std::string candidate = display_name + "#" + user_id + "-" + std::to_string(counter);
    if (!name_held_by_other_user(server, candidate, user_id)) return candidate;
  }
}

void release_player_name(ServerCore& server, int fd) {
  Session* info = server.sessions.find(fd);
  if (info) server.sessions.release_name(*info);
}

bool get_flag(const Json& payload, const char* key) {
  const Json* v = member(payload, key);
  if (!v) return false;
  if (!v->is_boolean()) throw BadRequest(std::string("'") + key + "' is not a boolean");
  return v->get<bool>();
}

}  // namespace accounts

namespace {

// The refusal text when the client speaks another protocol version, none when it matches.
// An absent version counts as 0; a version that is not a number fails the request.
std::optional<std::string> protocol_mismatch(const Json& payload) {
  const Json* v = member(payload, "protocol_version");
  const Json version = v ? *v : Json(0);
  if (!version.is_number()) throw BadRequest("'protocol_version' is not a number");
  const bool same = version.is_number_float() ? version.get<double>() == static_cast<double>(PROTOCOL_VERSION)
                                              : version == PROTOCOL_VERSION;
  if (same) return std::nullopt;
  return "Protocol mismatch (server=" + std::to_string(PROTOCOL_VERSION) + ", client=" + dump_line(version) + ")";
}

// Equality of two secrets in time that does not depend on where they differ or on their lengths.
bool secrets_equal(const std::string& a, const std::string& b) {
  return UserStore::digests_match(UserStore::hash_password(a), UserStore::hash_password(b));
}

}  // namespace

namespace accounts {

std::string password_too_long() { return "Password too long (max " + std::to_string(MAX_PASSWORD_LENGTH) + ")"; }

bool user_id_too_long(const std::string& user_id) { return utf8_length(user_id) > MAX_USER_ID_LENGTH; }

}  // namespace accounts

void ServerCore::handle_register(Session& session, const Json& payload, const Json&) {
  const int fd = session.fd;
  auto fail = [&](const std::string& reason) { outbox.send(fd, "REGISTER_FAIL", Json{{"reason", reason}}); };

  if (auto mismatch = protocol_mismatch(payload)) return fail(*mismatch);
  const std::string user_id = trim(get_string(payload, "user_id"));
  const std::string password = get_string(payload, "password");
  std::string display_name = trim(get_string(payload, "display_name"));
  const bool password_hashed = accounts::get_flag(payload, "password_hashed");

  const std::size_t id_length = utf8_length(user_id);
  if (id_length < 3) return fail("User ID too short (min 3)");
  if (id_length > MAX_USER_ID_LENGTH) return fail("User ID too long (max 20)");
  if (!password_hashed && utf8_length(password) < 4) return fail("Password too short (min 4)");
  if (password_hashed && password.empty()) return fail("Password required");
  if (utf8_length(password) > MAX_PASSWORD_LENGTH) return fail(accounts::password_too_long());
  if (display_name.empty()) display_name = user_id;
  if (utf8_length(display_name) > MAX_DISPLAY_NAME_LENGTH) return fail("Display name too long (max 20)");

  // The password is sealed on the compute pool, then stored.
  auto sealed = std::make_shared<std::string>();
  await_compute(
      fd, "REGISTER", [sealed, password] { *sealed = UserStore::seal_password(UserStore::hash_password(password)); },
      [this, fd, sealed, user_id, display_name, password_hashed] {
        auto result = std::make_shared<StoreResult>();
        await_storage(
            fd, "REGISTER",
            [store = accounts, result, sealed, user_id, display_name, password_hashed]() mutable {
              *result = store->add_user(user_id, *sealed, display_name, password_hashed);
            },
            [this, fd, result, user_id, display_name] {
              if (!result->ok) {
                outbox.send(fd, "REGISTER_FAIL", Json{{"reason", result->message}});
                return;
              }
              Json reply = Json::object();
              reply["user_id"] = user_id;
              reply["display_name"] = display_name;
              reply["message"] = "Registration successful";
              outbox.send(fd, "REGISTER_OK", reply);
            });
      });
}

void ServerCore::handle_login(Session& session, const Json& payload, const Json&) {
  const int fd = session.fd;
  auto fail = [&](const std::string& reason) {
    ++metrics.login_failures;
    outbox.send(fd, "LOGIN_FAIL", Json{{"reason", reason}});
  };

  require_object(payload);
  if (!server_password.empty() && !secrets_equal(get_string(payload, "server_password"), server_password)) {
    return fail("Invalid server password. This server requires a password to join.");
  }
  std::string user_id = trim(get_string(payload, "user_id"));
  if (user_id.empty()) user_id = trim(get_string(payload, "player_name"));
  if (user_id.empty()) return fail("Empty user ID");
  if (auto mismatch = protocol_mismatch(payload)) return fail(*mismatch);
  const std::string password = get_string(payload, "password");
  if (password.empty()) return fail("Password required");
  // No account has a longer id, and no password of one is longer.
  if (utf8_length(user_id) > MAX_USER_ID_LENGTH) return fail("User ID too long (max 20)");
  if (utf8_length(password) > MAX_PASSWORD_LENGTH) return fail(accounts::password_too_long());
  // Read before the store is touched, so that a malformed request changes nothing.
  const bool stealth = accounts::get_flag(payload, "stealth");

  // The store gives the stored password, the compute pool checks it (and seals an old bare
  // digest anew), then the store records the login; the friend lists come in that last trip, so
  // the login's answers leave together and in their usual order.
  struct LoginRead {
    AuthResult auth;
    std::string stored;
    std::string upgrade;
    std::vector<FriendRow> friends;
    std::vector<std::string> friend_of;
  };
  auto read = std::make_shared<LoginRead>();
  auto answer_failure = [this, fd, read] { outbox.send(fd, "LOGIN_FAIL", Json{{"reason", read->auth.message}}); };
  auto record = [this, fd, read, user_id, stealth, answer_failure] {
    await_storage(
        fd, "LOGIN",
        [store = accounts, read, user_id]() mutable {
          read->auth = store->record_login(user_id, read->stored, read->upgrade);
          if (!read->auth.ok) return;
          read->friend_of = store->get_users_who_have_friend(user_id);
          read->friends = store->get_friends(user_id);
        },
        [this, fd, read, user_id, stealth, answer_failure] {
          if (!read->auth.ok) return answer_failure();
          complete_login(fd, user_id, read->auth.display_name, stealth, read->friends, read->friend_of);
        });
  };
  auto check = [this, fd, read, password, answer_failure, record] {
    await_compute(
        fd, "LOGIN",
        [read, password] {
          const std::string digest = UserStore::hash_password(password);
          if (!UserStore::password_matches(digest, read->stored)) {
            read->auth = AuthResult{false, "", "Wrong password"};
          } else if (!UserStore::is_sealed(read->stored)) {
            read->upgrade = UserStore::seal_password(digest);
          }
        },
        [read, answer_failure, record] {
          if (!read->auth.ok) return answer_failure();
          record();
        });
  };
  await_storage(
      fd, "LOGIN",
      [store = accounts, read, user_id]() mutable { read->auth = store->read_login(user_id, read->stored); },
      [read, answer_failure, check] {
        if (!read->auth.ok) return answer_failure();
        check();
      });
}

void ServerCore::complete_login(int fd, const std::string& user_id, const std::string& display_name, bool stealth,
                                const std::vector<FriendRow>& friends, const std::vector<std::string>& friend_of) {
  // A connection that logs in again starts over: out of its room, its earlier name released.
  // A matchmaking entry carries the earlier player's average and stages, so a login to another
  // account also takes the connection out of the queue.
  if (Session* info = sessions.find(fd); info && info->is_authenticated) {
    if (info->user_id != user_id) cleanup_matchmaking_on_disconnect(fd);
    if (!info->room_id.empty()) handle_room_leave(*info, Json(info->room_id));
    accounts::release_player_name(*this, fd);
    if (Session* again = sessions.find(fd)) again->player_name.clear();
  }
  if (!sessions.find(fd)) return;

  // At most one connection per user: an earlier session of this user is closed, without a word.
  for (const auto& [other_fd, other] : sessions) {
    if (other_fd != fd && other.is_authenticated && other.user_id == user_id) {
      log::info("Reconnect: disconnecting old session for user_id={} (fd={})", user_id, other_fd);
      disconnect_client(other_fd);
      break;
    }
  }

  Session* info = sessions.find(fd);
  if (!info) return;
  const std::string player_name = accounts::choose_player_name(*this, user_id, display_name);
  sessions.claim_name(*info, player_name);
  info->user_id = user_id;
  info->is_stealth = stealth;
  info->is_authenticated = true;
  info->last_ping = now();

  Json ok = Json::object();
  ok["player_name"] = player_name;
  ok["user_id"] = user_id;
  ok["display_name"] = display_name;
  ok["is_stealth"] = stealth;
  ok["server_version"] = std::string(SERVER_VERSION);
  ok["server_time"] = static_cast<long long>(std::floor(now() * 1000.0));
  outbox.send(fd, "LOGIN_OK", ok);
  ++metrics.logins;
  handle_room_list(*info);
  log::info("Player logged in: {} (user_id={}, stealth={})", player_name, user_id, log::py_bool(stealth));
  broadcast_lobby_state();
  if (!stealth) notify_friends_login(user_id, display_name, friend_of);
  outbox.send(fd, "FRIEND_LIST", Json{{"friends", friend_statuses(friends)}});
  if (!current_announcement.empty()) {
    outbox.send(fd, "ANNOUNCEMENT", Json{{"message", current_announcement}});
  }
}

void ServerCore::handle_logout(Session& session, const Json&, const Json&) { disconnect_client(session.fd); }

void ServerCore::handle_stealth_toggle(Session& session, const Json& payload, const Json&) {
  const int fd = session.fd;
  Session* info = &session;
  const bool stealth = member(payload, "stealth") ? accounts::get_flag(payload, "stealth") : !info->is_stealth;
  info->is_stealth = stealth;
  const std::string player_name = info->player_name;
  outbox.send(fd, "STEALTH_STATUS", Json{{"stealth", stealth}});
  broadcast_lobby_state();
  log::info("Stealth toggle: {} -> stealth={}", player_name, log::py_bool(stealth));
}

namespace {

// A LOBBY_STATE line written straight out: the online names sorted, and the names with their
// user ids in session order. It goes out at every login and logout.
std::shared_ptr<const std::string> lobby_state_line(std::vector<const Session*> sorted,
                                                    const std::vector<const Session*>& in_order) {
  // std::string orders by unsigned bytes, which is code point order for UTF-8.
  std::sort(sorted.begin(), sorted.end(),
            [](const Session* a, const Session* b) { return a->player_name < b->player_name; });
  auto line = std::make_shared<std::string>();
  line->reserve(96 + in_order.size() * 48);
  envelope::begin(*line, "LOBBY_STATE");
  *line += "{\"online_count\": ";
  append_unsigned(sorted.size(), *line);
  *line += ", \"online_users\": [";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) *line += ", ";
    append_string(sorted[i]->player_name, *line);
  }
  *line += "], \"online_user_details\": {";
  for (std::size_t i = 0; i < in_order.size(); ++i) {
    if (i > 0) *line += ", ";
    append_string(in_order[i]->player_name, *line);
    *line += ": ";
    append_string(in_order[i]->user_id, *line);
  }
  *line += "}}";
  envelope::finish(*line);
  return line;
}

}  // namespace

void ServerCore::broadcast_lobby_state() {
  std::vector<const Session*> shown;
  for (const auto& [_, c] : sessions) {
    if (c.is_authenticated && !c.player_name.empty() && !c.is_stealth) shown.push_back(&c);
  }
  const auto common = lobby_state_line(shown, shown);

  for (const auto& [fd, c] : sessions) {
    if (!c.is_authenticated) continue;
    if (c.is_stealth && !c.player_name.empty()) {
      // A hidden player still sees itself, last among the details.
      std::vector<const Session*> own = shown;
      own.push_back(&c);
      outbox.send_encoded(fd, lobby_state_line(own, own), SendKind::lobby_snapshot);
    } else {
      outbox.send_encoded(fd, common, SendKind::lobby_snapshot);
    }
  }
}

}  // namespace vq
