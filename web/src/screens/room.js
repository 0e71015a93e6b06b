// The room screen: who is seated, ready or watching, the host's controls, and the settings
// this player shares with the room. The battle itself is drawn by battle.js.
import { keyMapFor } from "../keymap.js";
import { MSG, ROOM_STATE, ROOM_STATE_AFTER, battleRunning, roomStateName } from "../protocol.js";
import { puzzleId, puzzleName } from "../puzzle.js";
import { currentRoom, inMyRoom, playerName, roomSend, setRoom } from "../session.js";
import { forgetSharedSettings, loadSettings, rememberSharedSettings, saveSettings, sharedSettings } from "../settings.js";
import { $, clear, el, notice, setPhase } from "../ui.js";
import { battleShown, endBattle, watchRunningBattle } from "./battle.js";
import { resetSearch } from "./matchmaking.js";
import { showScreen } from "./nav.js";

// Leaves the room on this side (after a leave, a kick, a logout or a lost connection).
export function leaveRoom() {
  setRoom(null);
  endBattle();
  $("room-chat").replaceChildren();
  $("results").hidden = true;
  showScreen();
}

function kickButton(name) {
  return el("button", { type: "button", class: "small", onclick: () => roomSend(MSG.ROOM_KICK, { player_name: name }) }, "Kick");
}

function renderRoom() {
  const r = currentRoom();
  if (!r) return;
  const me = playerName();
  const isHost = r.host_name === me;
  const seated = new Set(r.seated_list);
  const ready = new Set(r.ready_list);
  const waiting = r.state === ROOM_STATE.WAITING;
  $("room-title").textContent = r.room_name;
  $("room-info").textContent = `${puzzleName(r.cube_size)} · ${seated.size}/${r.max_players} seats · host ${r.host_name}` +
    `${r.is_hidden ? " · hidden" : ""}${r.is_random_match ? " · random match" : ""} · ${roomStateName(r.state)}`;
  $("room").dataset.state = String(r.state);

  const seats = $("seat-list");
  clear(seats);
  for (const name of r.players) {
    seats.append(
      el("li", { dataset: { name, seated: String(seated.has(name)), ready: String(ready.has(name)) } },
        el("span", { class: "who" }, name, name === me ? " (you)" : ""),
        name === r.host_name ? el("span", { class: "tag" }, "host") : "",
        el("span", { class: "muted" }, seated.has(name) ? (ready.has(name) ? " ready" : " seated") : " standing"),
        isHost && name !== me && waiting ? kickButton(name) : "",
      ),
    );
  }
  const specs = $("spectator-list");
  clear(specs);
  if (!r.spectators.length) specs.append(el("li", { class: "muted" }, "none"));
  for (const name of r.spectators) {
    specs.append(el("li", { dataset: { name } }, name, isHost && name !== me ? kickButton(name) : ""));
  }

  const mine = seated.has(me);
  $("seat-take").disabled = !waiting || mine || seated.size >= r.max_players;
  $("seat-leave").disabled = !waiting || !mine;
  $("ready").disabled = !waiting || !mine || ready.has(me);
  $("unready").disabled = !waiting || !mine || !ready.has(me);
  $("force-start").hidden = !isHost;
  $("force-start").disabled = !waiting || !r.can_force_start;
  if (waiting && !battleShown()) setPhase("waiting", "Waiting for players");
}

function renderSettingsList() {
  const list = $("settings-list");
  clear(list);
  for (const [name, s] of sharedSettings()) {
    const hints = s.cube_colors?.hint_facelets ?? "none";
    list.append(el("li", {}, `${name}: hint stickers ${hints}`));
  }
}

function shareSettings() {
  const s = { hint_facelets: $("set-hints").value, show_keymap: $("set-keymap").checked };
  saveSettings(s);
  $("keymap").hidden = !s.show_keymap;
  const r = currentRoom();
  if (!r) return;
  const map = keyMapFor(puzzleId(r.cube_size));
  roomSend(MSG.PLAYER_SETTINGS, {
    cube_colors: { hint_facelets: s.hint_facelets },
    key_maps_by_size: { [String(r.cube_size)]: Object.fromEntries(map.keys) },
    shift_key_map: {},
  });
}

function shareSettingsIfSaved() {
  const s = loadSettings();
  $("set-hints").value = s.hint_facelets;
  $("set-keymap").checked = s.show_keymap !== false;
  if (s.saved) shareSettings();
}

function onRoomUpdate(p, msg) {
  const joined = !inMyRoom(msg);
  setRoom(p);
  if (joined) {
    forgetSharedSettings();
    renderSettingsList();
    endBattle();
    $("results").hidden = true;
    resetSearch();
    showScreen();
    shareSettingsIfSaved();
    if (battleRunning(p.state)) watchRunningBattle(p);
  }
  renderRoom();
}

// A battle message moves the room to the phase it begins.
function followBattle(type) {
  return (p, msg) => {
    const r = currentRoom();
    if (!inMyRoom(msg) || r.state === ROOM_STATE_AFTER[type]) return;
    r.state = ROOM_STATE_AFTER[type];
    renderRoom();
  };
}

export const handlers = {
  [MSG.ROOM_UPDATE]: onRoomUpdate,
  [MSG.ROOM_KICK]: (p) => {
    notice(p.reason ?? "Removed from the room");
    leaveRoom();
  },
  [MSG.PLAYER_SETTINGS]: (p, msg) => {
    if (!inMyRoom(msg)) return;
    rememberSharedSettings(p);
    renderSettingsList();
  },
  ...Object.fromEntries(Object.keys(ROOM_STATE_AFTER).map((type) => [type, followBattle(type)])),
};

export function wireRoom() {
  $("room-leave").addEventListener("click", () => {
    roomSend(MSG.ROOM_LEAVE);
    leaveRoom();
  });
  $("seat-take").addEventListener("click", () => roomSend(MSG.SEAT_TAKE));
  $("seat-leave").addEventListener("click", () => roomSend(MSG.SEAT_LEAVE));
  $("ready").addEventListener("click", () => roomSend(MSG.READY));
  $("unready").addEventListener("click", () => roomSend(MSG.UNREADY));
  $("force-start").addEventListener("click", () => roomSend(MSG.FORCE_START));
  $("settings-form").addEventListener("submit", (e) => {
    e.preventDefault();
    shareSettings();
  });
}
