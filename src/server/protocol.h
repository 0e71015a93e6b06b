/*
 * The list is expanded twice, once into the enum and once into the name table, so each type's enum
 * value is its index into the table.
 */
#pragma once
// The catalogue of message type names. The wire value of each type is its name.
#include <array>
#include <string_view>

namespace vq {

#define VQ_MSG_TYPES(X)                                                                                    \
  X(LOGIN) X(LOGIN_OK) X(LOGIN_FAIL) X(LOGOUT) X(PING) X(PONG) X(LOBBY_STATE) X(ROOM_LIST) X(ROOM_CREATE)  \
  X(ROOM_JOIN) X(ROOM_LEAVE) X(ROOM_UPDATE) X(ROOM_KICK) X(CHAT) X(READY) X(UNREADY) X(SEAT_TAKE)          \
  X(SEAT_LEAVE) X(BATTLE_COUNTDOWN) X(BATTLE_INSPECTION) X(BATTLE_START) X(BATTLE_ABORT) X(MOVE)           \
  X(SOLVE_START) X(FINISH) X(DNF) X(BATTLE_RESULT) X(ERROR) X(PLAYER_SETTINGS) X(ANNOUNCEMENT)             \
  X(ADMIN_STATUS) X(FORCE_START) X(MATCHMAKING_JOIN) X(MATCHMAKING_CANCEL) X(MATCHMAKING_FOUND)            \
  X(MATCHMAKING_STATUS) X(REGISTER) X(REGISTER_OK) X(REGISTER_FAIL) X(UPDATE_PROFILE) X(UPDATE_PROFILE_OK) \
  X(STEALTH_TOGGLE) X(STEALTH_STATUS) X(FRIEND_ADD) X(FRIEND_REMOVE) X(FRIEND_LIST) X(FRIEND_NOTIFICATION) \
  X(CHANGE_PASSWORD) X(CHANGE_PASSWORD_OK) X(DELETE_ACCOUNT) X(DELETE_ACCOUNT_OK)

enum class MsgType {
#define VQ_ENUM(name) name,
  VQ_MSG_TYPES(VQ_ENUM)
#undef VQ_ENUM
};

// The count must match the list: more entries fail to compile, fewer would leave trailing empty
// names.
inline constexpr std::array<std::string_view, 51> MSG_TYPE_NAMES = {
#define VQ_NAME(name) #name,
    VQ_MSG_TYPES(VQ_NAME)
#undef VQ_NAME
};

// PONG is the sixth entry, value 5, so MSG_TYPE_NAMES[5] is "PONG", the stringized identifier.
constexpr std::string_view to_string(MsgType t) { return MSG_TYPE_NAMES[static_cast<std::size_t>(t)]; }

}  // namespace vq
