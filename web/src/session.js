// What the screens share: the connection, the signed-in player and the room this client is in.
// The sign-in screen sets the player and the room screen the room; the others only read them.
import { request } from "./protocol.js";
import { notice } from "./ui.js";

let connection = null;
let me = null; // LOGIN_OK payload
let room = null; // wire form of the current room

export function useConnection(c) {
  connection = c;
}

export function connected() {
  return connection?.open ?? false;
}

// Sends one envelope (see protocol.js); a notice when the connection is down.
export function send(msg) {
  if (!connection?.send(msg.type, msg.payload, msg.room_id)) notice("Not connected to the server; reconnecting…");
}

// After a logout: the server ends the connection; a new one serves the next sign-in.
export function reconnect() {
  connection?.reopen();
}

// A request about the current room; nothing outside a room.
export function roomSend(type, payload = {}) {
  if (room) send(request(type, payload, room.room_id));
}

export const player = () => me;
export const playerName = () => me?.player_name ?? null;
export function setPlayer(p) {
  me = p;
}

export const currentRoom = () => room;
export function setRoom(r) {
  room = r;
}

export function inMyRoom(msg) {
  return room !== null && msg.room_id === room.room_id;
}
