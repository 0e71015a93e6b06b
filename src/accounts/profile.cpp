// Display name, password, account deletion, friend lists and friend statuses.
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/presence.h"
#include "server/log.h"
#include "server/text.h"
#include "server/velquar_server.h"

namespace vq {
namespace {

// Replaces a member's name in every list of a room record that holds player names.
void rename_member(RoomInfo& room, const std::string& from, const std::string& to) {
  // Both lists are scanned in full and edited in place through the pointer, so every entry equal
  // to from is renamed, duplicates included.
  for (auto* list : {&room.players, &room.spectators}) {
    for (auto& name : *list) {
      if (name == from) name = to;
    }
  }
  // The seated, ready and finished sets each get the same from/to pair, so they name the member
  // the same way the lists do.
  room.seated_set.rename(from, to);
  room.ready_set.rename(from, to);
  room.finished_set.rename(from, to);
  if (room.host_name == from) room.host_name = to;
  // The events of the battle under way name their player too; the replay matches them to the
  // player list by name.
  for (Json& event : room.battle_events) {
    // Only object events whose player field equals the old name are rewritten; other events, and
    // objects without that field, stay as they are.
    if (event.is_object() && event.contains("player") && event["player"] == from) event["player"] = to;
  }
}

// Countdown, inspection and solving read as battling; waiting, result and any other value fall
// through to in_room.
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
std::unordered_map<std::string, const ClientInfo*> first_sessions(const std::map<int, ClientInfo>& clients) {
  std::unordered_map<std::string, const ClientInfo*> out;
  for (const auto& [_, c] : clients) {
    if (c.is_authenticated) out.emplace(c.user_id, &c);
  }
  return out;
}

}  // namespace

// Validation comes first and the store is written before any in-memory change, so a refused name
// or a failed write leaves the session, the registries and the room untouched.
void VelquarServer::_handle_update_profile(int fd, const Json& payload, const Json&) {
  const std::string new_display_name = trim(get_string(payload, "display_name"));
  if (new_display_name.empty()) return _send_error(fd, "Empty display name");
  // The limit of 20 is measured with utf8_length, not with the byte size.
  if (utf8_length(new_display_name) > 20) return _send_error(fd, "Display name too long (max 20)");
  ClientInfo* info = client(fd);
  if (!info) return;

  const StoreResult result = users._update_display_name(info->user_id, new_display_name);
  if (!result.ok) return _send_error(fd, result.message);

  const std::string old_name = info->player_name;
  // The old name is released before the new one is chosen, and the new one is then written into
  // name_to_fd for this fd.
  accounts::release_player_name(*this, fd);
  // The plain new name, unless another user's connection is shown under it.
  const std::string new_name = accounts::choose_player_name(*this, info->user_id, new_display_name);
  info->player_name = new_name;
  name_to_fd[new_name] = fd;

  RoomInfo* member_of = info->room_id.empty() ? nullptr : room(info->room_id);
  // The room is rewritten only when the shown name actually changed; if choose_player_name returns
  // the same string as before, no member list is touched and no room update goes out.
  const bool room_renamed = member_of && old_name != new_name;
  if (room_renamed) rename_member(*member_of, old_name, new_name);
  const std::string room_id = info->room_id;

  Json ok = Json::object();
  ok["display_name"] = new_display_name;
  ok["message"] = "Display name updated";
  _send_to_client(fd, "UPDATE_PROFILE_OK", ok);
  _broadcast_lobby_state();
  if (room_renamed) {
    // The room is looked up again by id after the sends, rather than reusing member_of.
    if (RoomInfo* r = room(room_id)) {
      _broadcast_to_room(room_id, "ROOM_UPDATE", r->to_wire());
      // The room list shows the members' names as well.
      if (!r->is_hidden) _broadcast_room_list();
    }
  }
  // The log records the requested display name, which can differ from the player name chosen
  // above.
  log::info("Display name changed: {} -> {}", old_name, new_display_name);
}

void VelquarServer::_handle_change_password(int fd, const Json& payload, const Json&) {
  const std::string old_password = get_string(payload, "old_password");
  const std::string new_password = get_string(payload, "new_password");
  const bool password_hashed = accounts::get_flag(payload, "password_hashed");
  if (old_password.empty() || new_password.empty()) return _send_error(fd, "Old and new password required");
  ClientInfo* info = client(fd);
  if (!info) return;
  // Both passwords and the password_hashed flag go to the store; a refusal relays the store's
  // message unchanged.
  const StoreResult result = users._change_password(info->user_id, old_password, new_password, password_hashed);
  if (!result.ok) return _send_error(fd, result.message);
  _send_to_client(fd, "CHANGE_PASSWORD_OK", Json{{"message", "Password changed"}});
}

void VelquarServer::_handle_delete_account(int fd, const Json& payload, const Json&) {
  const std::string password = get_string(payload, "password");
  if (password.empty()) return _send_error(fd, "Password required for account deletion");
  ClientInfo* info = client(fd);
  if (!info) return;
  const std::string user_id = info->user_id;
  // A failed read is not answered here: the dispatcher reports it.
  const std::optional<std::string> stored = users._get_password_hash(user_id);
  // A missing hash and a mismatch both answer Wrong password; the given password is hashed and
  // compared against the stored digest.
  if (!stored || !UserStore::_digests_match(UserStore::_hash_password(password), *stored)) {
    return _send_error(fd, "Wrong password");
  }
  const StoreResult result = users._delete_user(user_id);
  if (!result.ok) return _send_error(fd, result.message);
  _send_to_client(fd, "DELETE_ACCOUNT_OK", Json{{"message", "Account deleted"}});
  // The reply is sent before the disconnect, while the fd is still a registered client.
  _disconnect_client(fd);
}

void VelquarServer::_handle_friend_add(int fd, const Json& payload, const Json&) {
  const std::string friend_user_id = trim(get_string(payload, "friend_user_id"));
  if (friend_user_id.empty()) return _send_error(fd, "Empty friend user ID");
  ClientInfo* info = client(fd);
  if (!info) return;
  const StoreResult result = users._add_friend(info->user_id, friend_user_id);
  if (!result.ok) return _send_error(fd, result.message);
  // On success the caller gets the refreshed friend list rather than a separate acknowledgement.
  _handle_friend_list(fd);
}

void VelquarServer::_handle_friend_remove(int fd, const Json& payload, const Json&) {
  const std::string friend_user_id = trim(get_string(payload, "friend_user_id"));
  if (friend_user_id.empty()) return _send_error(fd, "Empty friend user ID");
  ClientInfo* info = client(fd);
  if (!info) return;
  const StoreResult result = users._remove_friend(info->user_id, friend_user_id);
  if (!result.ok) return _send_error(fd, result.message);
  _handle_friend_list(fd);
}

void VelquarServer::_handle_friend_list(int fd) {
  ClientInfo* info = client(fd);
  if (!info) return;
  _send_to_client(fd, "FRIEND_LIST", Json{{"friends", _get_online_friend_statuses(info->user_id)}});
}

Json VelquarServer::_get_online_friend_statuses(const std::string& user_id) {
  Json entries = Json::array();
  const std::vector<std::string> friend_ids = users._get_friend_list(user_id);
  // With no friends, the empty array returns before any scan of the clients.
  if (friend_ids.empty()) return entries;
  const auto sessions = first_sessions(clients);
  for (const std::string& friend_id : friend_ids) {
    Json entry = Json::object();
    entry["user_id"] = friend_id;
    entry["display_name"] = users._get_friend_display_name(friend_id);
    // Each entry starts out offline with an empty room name; only a visible, logged-in session
    // changes it.
    entry["online"] = false;
    entry["status"] = "offline";
    entry["room_name"] = "";
    auto found = sessions.find(friend_id);
    const ClientInfo* session = found == sessions.end() ? nullptr : found->second;
    // A stealthy friend looks exactly like an offline one.
    if (session && !session->is_stealth) {
      entry["online"] = true;
      // A session whose room_id names no existing room reports lobby, the same as a session with
      // no room.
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

void VelquarServer::_notify_friends_login(const std::string& user_id, const std::string& display_name) {
  Json note = Json::object();
  note["user_id"] = user_id;
  note["display_name"] = display_name;
  note["event"] = "login";
  // Owners are the users who list this user as a friend; owners with no logged-in session are
  // skipped.
  const std::vector<std::string> owners = users._get_users_who_have_friend(user_id);
  if (owners.empty()) return;
  const auto sessions = first_sessions(clients);
  for (const std::string& owner : owners) {
    auto found = sessions.find(owner);
    if (found == sessions.end()) continue;
    // Delivery goes to whichever fd name_to_fd holds for the player name of the owner's first
    // session; if that name is absent, nothing is sent.
    auto target = name_to_fd.find(found->second->player_name);
    if (target != name_to_fd.end()) _send_to_client(target->second, "FRIEND_NOTIFICATION", note);
  }
}

}  // namespace vq
