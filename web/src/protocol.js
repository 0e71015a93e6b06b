// The server's protocol as the client speaks it: message type names, room states and roles,
// chat channels, and small builders of the requests the client sends. An envelope is
// { type, room_id, payload }; room_id is null for requests that are not about a room.

export const PROTOCOL_VERSION = 1;

const TYPE_NAMES = [
  "LOGIN", "LOGIN_OK", "LOGIN_FAIL", "LOGOUT", "PING", "PONG", "LOBBY_STATE",
  "ROOM_LIST", "ROOM_CREATE", "ROOM_JOIN", "ROOM_LEAVE", "ROOM_UPDATE", "ROOM_KICK",
  "CHAT", "READY", "UNREADY", "SEAT_TAKE", "SEAT_LEAVE",
  "BATTLE_COUNTDOWN", "BATTLE_INSPECTION", "BATTLE_START", "BATTLE_ABORT",
  "MOVE", "SOLVE_START", "FINISH", "DNF", "BATTLE_RESULT",
  "ERROR", "PLAYER_SETTINGS", "ANNOUNCEMENT", "ADMIN_STATUS", "FORCE_START",
  "MATCHMAKING_JOIN", "MATCHMAKING_CANCEL", "MATCHMAKING_FOUND", "MATCHMAKING_STATUS",
  "REGISTER", "REGISTER_OK", "REGISTER_FAIL", "UPDATE_PROFILE", "UPDATE_PROFILE_OK",
  "STEALTH_TOGGLE", "STEALTH_STATUS", "FRIEND_ADD", "FRIEND_REMOVE", "FRIEND_LIST",
  "FRIEND_NOTIFICATION", "CHANGE_PASSWORD", "CHANGE_PASSWORD_OK", "DELETE_ACCOUNT", "DELETE_ACCOUNT_OK",
];

// MSG.ROOM_JOIN === "ROOM_JOIN": the wire value of every type is its name.
export const MSG = Object.freeze(Object.fromEntries(TYPE_NAMES.map((name) => [name, name])));

// The phases of a room, as the wire form's `state` carries them.
export const ROOM_STATE = Object.freeze({ WAITING: 0, COUNTDOWN: 1, INSPECTION: 2, SOLVING: 3, RESULT: 4 });

const ROOM_STATE_NAMES = ["waiting", "countdown", "inspection", "solving", "results"];
export function roomStateName(state) {
  return ROOM_STATE_NAMES[state] ?? String(state);
}

export function battleRunning(state) {
  return state >= ROOM_STATE.COUNTDOWN && state <= ROOM_STATE.SOLVING;
}

// Battle messages move a room through its phases; the server sends no room update for them.
export const ROOM_STATE_AFTER = Object.freeze({
  [MSG.BATTLE_COUNTDOWN]: ROOM_STATE.COUNTDOWN,
  [MSG.BATTLE_INSPECTION]: ROOM_STATE.INSPECTION,
  [MSG.BATTLE_START]: ROOM_STATE.SOLVING,
  [MSG.SOLVE_START]: ROOM_STATE.SOLVING,
  [MSG.BATTLE_RESULT]: ROOM_STATE.RESULT,
});

// How a client joins a room.
export const ROLE = Object.freeze({ PLAYER: 0, SPECTATOR: 1 });

export const CHANNEL = Object.freeze({ GLOBAL: "Global", ROOM: "Room", DM: "DM", SYSTEM: "System" });

// A whole-puzzle rotation, as the server tells them apart: lower-cased, without trailing
// apostrophes and 2s, exactly x, y or z. A rotation does not start a solve.
export function isRotation(action) {
  return /^[xyz]$/.test(String(action).toLowerCase().replace(/['2]+$/, ""));
}

// ------------------------------------------------------------------ requests

export function request(type, payload = {}, roomId = null) {
  return { type, room_id: roomId, payload };
}

export function loginRequest({ user_id, password, stealth = false }) {
  return request(MSG.LOGIN, { user_id, password, stealth, protocol_version: PROTOCOL_VERSION });
}

export function registerRequest({ user_id, password, display_name = "" }) {
  return request(MSG.REGISTER, { user_id, password, display_name, protocol_version: PROTOCOL_VERSION });
}

export function roomCreateRequest({ room_name, password = "", max_players = 2, cube_size = 3, comment = "", allow_spectators = true }) {
  return request(MSG.ROOM_CREATE, { room_name, password, max_players, cube_size, comment, allow_spectators });
}

export function roomJoinRequest(roomId, { password = "", role = ROLE.PLAYER } = {}) {
  return request(MSG.ROOM_JOIN, { password, role }, roomId);
}

export function chatRequest(channel, message, roomId = null) {
  return request(MSG.CHAT, { channel, message }, channel === CHANNEL.ROOM ? roomId : null);
}

export function matchmakingJoinRequest(cubeSize, avgTimeMs) {
  return request(MSG.MATCHMAKING_JOIN, { cube_size: cubeSize, avg_time_ms: avgTimeMs });
}

export function friendRequest(type, friendUserId) {
  return request(type, { friend_user_id: friendUserId });
}

// A turn; the first turn of a solve also carries its start.
export function moveRequest(roomId, action, timestamp, solveStart = null) {
  const payload = { action, timestamp };
  if (solveStart !== null) payload.solve_start_timestamp = solveStart;
  return request(MSG.MOVE, payload, roomId);
}

export function finishRequest(roomId, timeMs, moveCount, localTimestamp) {
  return request(MSG.FINISH, { time_ms: timeMs, move_count: moveCount, local_timestamp: localTimestamp }, roomId);
}
