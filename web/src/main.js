// The Velquar browser client: it connects to the server's web door and hands every message
// to the handlers of its type, which the screens export.
import { modelFor } from "./cube.js";
import { wireLook } from "./look.js";
import { sounds, wireSoundToggle } from "./sound.js";
import { Connection, socketUrl } from "./net.js";
import { currentRoom, player, useConnection } from "./session.js";
import * as battle from "./screens/battle.js";
import * as chat from "./screens/chat.js";
import * as lobby from "./screens/lobby.js";
import * as matchmaking from "./screens/matchmaking.js";
import { showScreen } from "./screens/nav.js";
import * as replays from "./screens/replays.js";
import * as results from "./screens/results.js";
import * as room from "./screens/room.js";
import * as shell from "./screens/shell.js";
import * as signin from "./screens/signin.js";

// In this order: the room follows a battle message to its phase before the battle draws it,
// and the results come after the battle ended.
const SCREENS = [shell, signin, lobby, chat, matchmaking, room, battle, results, replays];

// type -> the handlers of the screens, in the order above
function routes(screens) {
  const table = new Map();
  for (const screen of screens) {
    for (const [type, handler] of Object.entries(screen.handlers)) {
      if (!table.has(type)) table.set(type, []);
      table.get(type).push(handler);
    }
  }
  return table;
}

const table = routes(SCREENS);

function onMessage(msg) {
  const payload = msg.payload ?? {};
  for (const handler of table.get(msg.type) ?? []) handler(payload, msg);
}

function onState(state, retryMs) {
  shell.showConnection(state, retryMs);
  if (state === "disconnected") signin.onConnectionLost();
}

function start() {
  wireLook(document.getElementById("theme"), document.getElementById("scheme"));
  wireSoundToggle(document.getElementById("sound"));
  signin.wireSignIn();
  lobby.wireLobby();
  chat.wireChat();
  matchmaking.wireMatchmaking();
  room.wireRoom();
  battle.wireBattle();
  window.addEventListener("hashchange", showScreen);
  const conn = new Connection(socketUrl(), { onOpen: signin.onConnected, onMessage, onState });
  useConnection(conn);
  conn.connect();
  showScreen();
  signin.focusSignIn();
  modelFor(3); // warm the common puzzle model
  // for a look from the browser's console
  window.velquar = { get me() { return player(); }, get room() { return currentRoom(); }, conn, sounds };
}

start();
