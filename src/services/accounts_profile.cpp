// Display name, password, account deletion, friend lists and friend statuses.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "services/accounts_presence.h"
#include "services/core.h"

namespace vq {
namespace {

// Replaces a member's name in every list of a room record that holds player names.
void rename_member(RoomInfo& room, const std::string& from, const std::string& to) {
  // Each entry equal to `from` is replaced in both the players and the spectators list, so a name
  // listed more than once is renamed everywhere.
  for (auto* list : {&room.players, &room.spectators}) {
    for (auto& name : *list) {
      if (name == from) name = to;
    }
  }
  // The seated and ready sets are also renamed from the old name to the new one, and the host name
  // is switched when the renamed member is host.
  room.seated_set.rename(from, to);
  room.ready_set.rename(from, to);
  if (room.host_name == from) room.host_name = to;
  // The battle under way keeps the player's progress and events by name too; the replay matches
  // the events to the player list by name.
  room.battle.rename(from, to);
}

// Maps a room's state to a friend's status: COUNTDOWN, INSPECTION and SOLVING give "battling",
// while WAITING and RESULT break out of the switch and give "in_room".
const char* status_of(RoomState state) {
  switch (state) {
    case RoomState::COUNTDOWN:
    case RoomState::INSPECTION:
    case RoomState::SOLVING:
      return "battling";
    case RoomState::WAITING:
    case RoomState::RESULT:
      break;
  }
  return "in_room";
}

// The first logged-in connection of every user, in registry order.
std::unordered_map<std::string, const Session*> first_sessions(const Sessions& sessions) {
  // `emplace` does not overwrite, so if a user has two logged-in connections the one met first
  // stays. Connections that are not authenticated are skipped.
  std::unordered_map<std::string, const Session*> out;
  for (const auto& [_, c] : sessions) {
    if (c.is_authenticated) out.emplace(c.user_id, &c);
  }
  return out;
}

}  // namespace

// Checks the trimmed name before any storage trip, so an empty or overlong name never reaches the
// store. The store records it first, and the live session and rooms are changed only after the
// store reports success.
void ServerCore::handle_update_profile(Session& session, const Json& payload, const Json&) {
  const int fd = session.fd;
  const std::string new_display_name = trim(get_string(payload, "display_name"));
  if (new_display_name.empty()) return send_error(fd, "Empty display name");
  if (utf8_length(new_display_name) > MAX_DISPLAY_NAME_LENGTH) return send_error(fd, "Display name too long (max 20)");
  const Session* asking = &session;
  auto result = std::make_shared<StoreResult>();
  await_storage(
      fd, "UPDATE_PROFILE",
      [store = accounts, result, user_id = asking->user_id, new_display_name]() mutable {
        *result = store->update_display_name(user_id, new_display_name);
      },
      [this, fd, result, new_display_name] {
        // On a store failure only the error goes back; the session's name and any room stay as
        // they were.
        if (!result->ok) return send_error(fd, result->message);
        apply_display_name(fd, new_display_name);
      });
}

// Runs after a storage trip, so the connection is looked up again by fd and nothing happens if it
// has gone meanwhile.
void ServerCore::apply_display_name(int fd, const std::string& new_display_name) {
  Session* info = sessions.find(fd);
  if (!info) return;
  const std::string old_name = info->player_name;
  // The plain new name, unless another user's connection is shown under it (the connection's
  // own current name never stands in its way).
  const std::string new_name = accounts::choose_player_name(*this, info->user_id, new_display_name);
  sessions.rename(*info, new_name);

  // A connection with no room id, or whose room can no longer be found, has no room record to
  // rename.
  RoomInfo* member_of = info->room_id.empty() ? nullptr : room(info->room_id);
  // Nothing in the room is touched when choose_player_name returns the name already held, e.g.
  // when the new display name equals the current player name.
  const bool room_renamed = member_of && old_name != new_name;
  if (room_renamed) rename_member(*member_of, old_name, new_name);
  const std::string room_id = info->room_id;

  Json ok = Json::object();
  // The reply carries the plain display name, not the player name, which may have a "#" suffix.
  ok["display_name"] = new_display_name;
  ok["message"] = "Display name updated";
  outbox.send(fd, "UPDATE_PROFILE_OK", ok);
  broadcast_lobby_state();
  if (room_renamed) {
    // The room is found again by its saved id after the lobby broadcast, and its update is sent
    // only if it still exists.
    if (RoomInfo* r = room(room_id)) {
      broadcast_to_room(room_id, "ROOM_UPDATE", r->to_wire());
      // The room list shows the members' names as well.
      if (!r->is_hidden) broadcast_room_list();
    }
  }
  // The log pairs the old player name with the new display name.
  log::info("Display name changed: {} -> {}", old_name, new_display_name);
}

// Three trips share one Change record: a storage read of the stored password, a compute check and
// seal, and a storage replace. Each step moves on only while `result` is ok, and `answer` ends
// every path.
void ServerCore::handle_change_password(Session& session, const Json& payload, const Json&) {
  const int fd = session.fd;
  const std::string old_password = get_string(payload, "old_password");
  const std::string new_password = get_string(payload, "new_password");
  const bool password_hashed = accounts::get_flag(payload, "password_hashed");
  // Only emptiness and the upper length are checked here; the minimum length of a plain new
  // password is checked on the compute pool after the old password matches, so a wrong old
  // password is reported first.
  if (old_password.empty() || new_password.empty()) return send_error(fd, "Old and new password required");
  if (utf8_length(old_password) > MAX_PASSWORD_LENGTH || utf8_length(new_password) > MAX_PASSWORD_LENGTH)
    return send_error(fd, accounts::password_too_long());
  // The stored password is read, the old one checked and the new one sealed on the compute
  // pool, and the new one stored unless the stored one changed meanwhile.
  struct Change {
    StoreResult result;
    std::string stored;
    std::string sealed;
  };
  auto change = std::make_shared<Change>();
  auto answer = [this, fd, change] {
    if (!change->result.ok) return send_error(fd, change->result.message);
    outbox.send(fd, "CHANGE_PASSWORD_OK", Json{{"message", "Password changed"}});
  };
  auto store_new = [this, fd, change, user_id = session.user_id, answer] {
    await_storage(
        fd, "CHANGE_PASSWORD",
        [store = accounts, change, user_id]() mutable {
          // The password read in the first trip is passed along, so the store can compare it with
          // the current one before replacing it.
          change->result = store->replace_password(user_id, change->stored, change->sealed);
        },
        answer);
  };
  auto check = [this, fd, change, old_password, new_password, password_hashed, answer, store_new] {
    await_compute(
        fd, "CHANGE_PASSWORD",
        [change, old_password, new_password, password_hashed] {
          // The old password is hashed and compared with the stored value. A bare digest is not
          // sealed again here, since the new sealed password replaces it anyway.
          if (!UserStore::password_matches(UserStore::hash_password(old_password), change->stored)) {
            change->result = StoreResult{false, "Wrong current password"};
          } else if (!password_hashed && utf8_length(new_password) < 4) {
            change->result = StoreResult{false, "New password too short (min 4)"};
          } else {
            change->sealed = UserStore::seal_password(UserStore::hash_password(new_password));
          }
        },
        [change, answer, store_new] {
          // `result` still holds the successful read unless the check wrote a failure, so ok here
          // means `sealed` was filled.
          if (!change->result.ok) return answer();
          store_new();
        });
  };
  await_storage(
      fd, "CHANGE_PASSWORD",
      [store = accounts, change, user_id = session.user_id]() mutable {
        change->result = store->read_current_password(user_id, change->stored);
      },
      [change, answer, check] {
        if (!change->result.ok) return answer();
        check();
      });
}

// Same three-trip pattern as the password change, with an optional stored password: empty when the
// read found none.
void ServerCore::handle_delete_account(Session& session, const Json& payload, const Json&) {
  const int fd = session.fd;
  const std::string password = get_string(payload, "password");
  if (password.empty()) return send_error(fd, "Password required for account deletion");
  if (utf8_length(password) > MAX_PASSWORD_LENGTH) return send_error(fd, accounts::password_too_long());
  // The stored password is read, checked on the compute pool, and the account deleted unless
  // its password changed meanwhile. A failed read is answered like a failing handler.
  struct Outcome {
    std::optional<std::string> stored;
    bool password_ok = false;
    StoreResult result;
  };
  auto outcome = std::make_shared<Outcome>();
  auto answer = [this, fd, outcome] {
    // The password failure is answered before any store failure. A missing stored password also
    // leaves `password_ok` false and so reads as "Wrong password".
    if (!outcome->password_ok) return send_error(fd, "Wrong password");
    if (!outcome->result.ok) return send_error(fd, outcome->result.message);
    outbox.send(fd, "DELETE_ACCOUNT_OK", Json{{"message", "Account deleted"}});
    // The OK goes out before the connection is closed.
    disconnect_client(fd);
  };
  auto remove = [this, fd, outcome, user_id = session.user_id, answer] {
    await_storage(
        fd, "DELETE_ACCOUNT",
        [store = accounts, outcome, user_id]() mutable {
          // The stored password is read again and compared with the first read. If it changed
          // between the trips, `password_ok` turns false, nothing is deleted, and the answer is
          // "Wrong password".
          outcome->password_ok = store->get_password_hash(user_id) == outcome->stored;
          if (outcome->password_ok) outcome->result = store->delete_user(user_id);
        },
        answer);
  };
  auto check = [this, fd, outcome, password, answer, remove] {
    await_compute(
        fd, "DELETE_ACCOUNT",
        [outcome, password] {
          outcome->password_ok = UserStore::password_matches(UserStore::hash_password(password), *outcome->stored);
        },
        [outcome, answer, remove] {
          if (!outcome->password_ok) return answer();
          remove();
        });
  };
  await_storage(
      fd, "DELETE_ACCOUNT",
      [store = accounts, outcome, user_id = session.user_id]() mutable {
        outcome->stored = store->get_password_hash(user_id);
      },
      [outcome, answer, check] {
        // Reached only with a stored value, so the compute step can dereference it.
        if (!outcome->stored) return answer();
        check();
      });
}

// Adding and removing friends share change_friend and differ only in the AccountStore member they
// call.
void ServerCore::handle_friend_add(Session& session, const Json& payload, const Json&) {
  change_friend(session, payload, "FRIEND_ADD", &AccountStore::add_friend);
}

void ServerCore::handle_friend_remove(Session& session, const Json& payload, const Json&) {
  change_friend(session, payload, "FRIEND_REMOVE", &AccountStore::remove_friend);
}

void ServerCore::change_friend(Session& session, const Json& payload, std::string_view type, FriendChange change) {
  const int fd = session.fd;
  const std::string friend_user_id = trim(get_string(payload, "friend_user_id"));
  // An overlong friend id is refused before the storage trip.
  if (friend_user_id.empty()) return send_error(fd, "Empty friend user ID");
  if (accounts::user_id_too_long(friend_user_id)) return send_error(fd, "User ID too long (max 20)");
  const Session* info = &session;
  // The change and the fresh list are read in one trip.
  struct Outcome {
    StoreResult result;
    std::vector<FriendRow> friends;
  };
  auto outcome = std::make_shared<Outcome>();
  await_storage(
      fd, type,
      [store = accounts, outcome, change, user_id = info->user_id, friend_user_id]() mutable {
        // Calls the chosen AccountStore member through the member pointer on the store captured
        // for the storage lane.
        outcome->result = ((*store).*change)(user_id, friend_user_id);
        // The fresh list is read only after a successful change, so the client's list comes back
        // in the same trip.
        if (outcome->result.ok) outcome->friends = store->get_friends(user_id);
      },
      [this, fd, outcome] {
        if (!outcome->result.ok) return send_error(fd, outcome->result.message);
        outbox.send(fd, "FRIEND_LIST", Json{{"friends", friend_statuses(outcome->friends)}});
      });
}

// Reads the list on the storage lane, then builds statuses on reply from the sessions as they are
// at that moment.
void ServerCore::handle_friend_list(Session& session) {
  const int fd = session.fd;
  Session* info = &session;
  auto friends = std::make_shared<std::vector<FriendRow>>();
  await_storage(
      fd, "FRIEND_LIST",
      [store = accounts, friends, user_id = info->user_id]() mutable { *friends = store->get_friends(user_id); },
      [this, fd, friends] {
        outbox.send(fd, "FRIEND_LIST", Json{{"friends", friend_statuses(*friends)}});
      });
}

// Every entry starts as offline with an empty room name and is upgraded only for a visible
// session; the per-user session map is built once per call, and not at all for an empty list.
Json ServerCore::friend_statuses(const std::vector<FriendRow>& friends) const {
  Json entries = Json::array();
  if (friends.empty()) return entries;
  const auto first = first_sessions(sessions);
  for (const FriendRow& row : friends) {
    const std::string& friend_id = row.user_id;
    Json entry = Json::object();
    entry["user_id"] = friend_id;
    entry["display_name"] = row.display_name;
    entry["online"] = false;
    entry["status"] = "offline";
    entry["room_name"] = "";
    // Only the user's first logged-in connection is consulted, so a stealthy first connection
    // makes the friend offline even if another is visible.
    auto found = first.find(friend_id);
    const Session* session = found == first.end() ? nullptr : found->second;
    // A stealthy friend looks exactly like an offline one.
    if (session && !session->is_stealth) {
      entry["online"] = true;
      // A room id whose room is gone counts as being in the lobby.
      const RoomInfo* r = session->room_id.empty() ? nullptr : rooms.find(session->room_id);
      if (r) {
        entry["status"] = status_of(r->state);
        entry["room_name"] = r->room_name;
      } else {
        entry["status"] = "lobby";
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// `owners` are the users who have this user as a friend; each online owner gets one note.
void ServerCore::notify_friends_login(const std::string& user_id, const std::string& display_name,
                                      const std::vector<std::string>& owners) {
  Json note = Json::object();
  note["user_id"] = user_id;
  note["display_name"] = display_name;
  note["event"] = "login";
  if (owners.empty()) return;
  const auto first = first_sessions(sessions);
  for (const std::string& owner : owners) {
    auto found = first.find(owner);
    if (found == first.end()) continue;
    // The owner's connection is reached through its player name. A negative fd means no connection
    // holds that name, and that owner is skipped.
    const int target = sessions.fd_of(found->second->player_name);
    if (target >= 0) outbox.send(target, "FRIEND_NOTIFICATION", note);
  }
}

}  // namespace vq
