// The Velquar browser client: sign in, lobby, rooms, battles and replays over the web door.
import { CubeView, modelFor } from "./cube.js";
import { keyMapFor, moveForKey } from "./keymap.js";
import { Connection, socketUrl } from "./net.js";
import { PUZZLES, isRotation, puzzleId, puzzleName } from "./puzzle.js";
import { showReplays } from "./replays.js";
import { $, clear, el, fillResults, formatTime, roomStateName } from "./ui.js";

const PROTOCOL_VERSION = 1;
const USER_KEY = "velquar.user_id";
const SETTINGS_KEY = "velquar.settings";

const app = {
  conn: null,
  credentials: null, // { user_id, password, stealth } of this page's session; never stored
  me: null, // LOGIN_OK payload
  online: [],
  friends: [],
  rooms: [],
  room: null, // wire form of the current room
  settings: new Map(), // player name -> settings record
  battle: null,
  mmSearching: false,
  pendingRegister: null,
};

// ---------------------------------------------------------------- notices and screens

let noticeTimer = null;
function notice(text, kind = "error") {
  const box = $("notice");
  box.textContent = text;
  box.dataset.kind = kind;
  box.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => (box.hidden = true), 8000);
}

function showScreen() {
  const route = location.hash.replace(/^#\/?/, "");
  const onReplays = route.startsWith("replays");
  const screen = onReplays ? "replays" : !app.me ? "signin" : app.room ? "room" : "lobby";
  for (const id of ["signin", "lobby", "room", "replays"]) $(id).hidden = id !== screen;
  document.body.dataset.screen = screen;
  if (onReplays) showReplays(decodeURIComponent(route.slice("replays".length).replace(/^\//, "")));
}

function send(type, payload = {}, roomId = null) {
  if (!app.conn.send(type, payload, roomId)) notice("Not connected to the server; reconnecting…");
}

function roomSend(type, payload = {}) {
  if (app.room) send(type, payload, app.room.room_id);
}

// ---------------------------------------------------------------- sign in

function signIn(register) {
  const userId = $("signin-user").value.trim();
  const password = $("signin-pass").value;
  $("signin-msg").textContent = "";
  if (!app.conn.open) {
    $("signin-msg").textContent = "Not connected to the server yet.";
    return;
  }
  if (register) {
    app.pendingRegister = { user_id: userId, password };
    send("REGISTER", {
      user_id: userId,
      password,
      display_name: $("signin-display").value.trim(),
      protocol_version: PROTOCOL_VERSION,
    });
  } else {
    login({ user_id: userId, password, stealth: $("signin-stealth").checked });
  }
}

function login(credentials) {
  app.credentials = credentials;
  send("LOGIN", { ...credentials, protocol_version: PROTOCOL_VERSION });
}

function onLoginOk(p) {
  app.me = p;
  localStorage.setItem(USER_KEY, p.user_id);
  $("me").textContent = p.player_name;
  $("me").title = `user id ${p.user_id}`;
  $("logout").hidden = false;
  $("signin-pass").value = "";
  showScreen();
}

function logout() {
  send("LOGOUT");
  app.credentials = null;
  app.me = null;
  leaveRoomLocally();
  $("me").textContent = "";
  $("logout").hidden = true;
  showScreen();
}

// ---------------------------------------------------------------- lobby

function fillPuzzleSelects() {
  for (const select of document.querySelectorAll(".puzzle-select")) {
    for (const [code, { name }] of PUZZLES) select.append(el("option", { value: String(code), selected: code === 3 }, name));
  }
}

function friendIds() {
  return new Set(app.friends.map((f) => f.user_id));
}

function renderOnline() {
  const friends = friendIds();
  const list = $("online-list");
  clear(list);
  $("online-count").textContent = String(app.online.online_count ?? 0);
  const details = app.online.online_user_details ?? {};
  for (const name of app.online.online_users ?? []) {
    const uid = details[name];
    const isFriend = friends.has(uid);
    const isMe = name === app.me?.player_name;
    const friendInfo = app.friends.find((f) => f.user_id === uid);
    list.append(
      el("li", { dataset: { name, friend: String(isFriend) } },
        el("span", { class: "who" }, name, isMe ? " (you)" : ""),
        isFriend ? el("span", { class: "tag friend" }, "friend") : "",
        friendInfo ? el("span", { class: "muted" }, ` ${statusText(friendInfo)}`) : "",
        !isMe && !isFriend && uid ? el("button", { type: "button", class: "small", onclick: () => send("FRIEND_ADD", { friend_user_id: uid }) }, "Add friend") : "",
      ),
    );
  }
}

function statusText(f) {
  if (!f.online) return "offline";
  if (f.status === "battling") return `battling in ${f.room_name}`;
  if (f.status === "in_room") return `in ${f.room_name}`;
  return "in the lobby";
}

function renderFriends() {
  const list = $("friend-list");
  clear(list);
  if (!app.friends.length) list.append(el("li", { class: "muted" }, "No friends yet."));
  for (const f of app.friends) {
    list.append(
      el("li", { dataset: { friend: f.user_id, status: f.status } },
        el("span", { class: `dot ${f.online ? "on" : "off"}` }),
        el("span", { class: "who" }, `${f.display_name} `),
        el("span", { class: "muted" }, `(${f.user_id}) ${statusText(f)} `),
        el("button", { type: "button", class: "small", onclick: () => send("FRIEND_REMOVE", { friend_user_id: f.user_id }) }, "Remove"),
      ),
    );
  }
  renderOnline();
}

// Friends' statuses are not pushed; a change of the rooms is the moment to ask again.
let friendRefresh = null;
function refreshFriendsSoon() {
  if (friendRefresh || !app.me || !app.friends.length) return;
  friendRefresh = setTimeout(() => {
    friendRefresh = null;
    if (app.me) send("FRIEND_LIST");
  }, 1500);
}

function renderRooms() {
  const body = $("room-list");
  clear(body);
  if (!app.rooms.length) body.append(el("tr", {}, el("td", { colspan: 5, class: "muted" }, "No rooms yet.")));
  for (const r of app.rooms) {
    const waiting = r.state === 0;
    body.append(
      el("tr", { dataset: { room: r.room_id } },
        el("td", {}, r.room_name, r.has_password ? el("span", { class: "tag" }, "password") : "", r.comment ? el("div", { class: "muted small" }, r.comment) : ""),
        el("td", {}, puzzleName(r.cube_size)),
        el("td", {}, `${r.seated_list.length}/${r.max_players}`, r.spectator_count ? el("span", { class: "muted" }, ` +${r.spectator_count} watching`) : ""),
        el("td", {}, roomStateName(r.state)),
        el("td", { class: "actions" },
          el("button", { type: "button", class: "small", disabled: !waiting, onclick: () => joinRoom(r, 0) }, "Join"),
          r.allow_spectators ? el("button", { type: "button", class: "small", onclick: () => joinRoom(r, 1) }, "Watch") : "",
        ),
      ),
    );
  }
}

function joinRoom(room, role) {
  let password = "";
  if (room.has_password) {
    password = prompt(`Password of ${room.room_name}`) ?? null;
    if (password === null) return;
  }
  send("ROOM_JOIN", { password, role }, room.room_id);
}

function chatLine(box, p) {
  const time = new Date(p.timestamp ?? Date.now()).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  const who = p.channel === "DM" ? `${p.player_name} → ${p.target}` : p.player_name;
  const line = el("div", { class: `line ${p.channel === "System" ? "system" : ""}` },
    el("span", { class: "muted" }, `${time} `),
    el("strong", {}, who ?? ""),
    p.channel && !["Global", "Room"].includes(p.channel) ? el("span", { class: "muted" }, ` [${p.channel}]`) : "",
    ": ",
    p.message,
  );
  box.append(line);
  while (box.childElementCount > 200) box.firstElementChild.remove();
  box.scrollTop = box.scrollHeight;
}

function onMatchmakingStatus(p) {
  const status = $("mm-status");
  if (p.status === "queued") {
    app.mmSearching = true;
    status.textContent = `Searching for a ${puzzleName(p.cube_size)} opponent… ${p.queue_count} waiting.`;
  } else if (p.status === "timeout") {
    app.mmSearching = false;
    status.textContent = "Nobody found within a minute. Try again.";
  } else if (p.status === "cancelled") {
    app.mmSearching = false;
    status.textContent = "Search cancelled.";
  }
  status.dataset.status = p.status;
}

// ---------------------------------------------------------------- room

function leaveRoomLocally() {
  app.room = null;
  endBattleView();
  $("room-chat").replaceChildren();
  $("results").hidden = true;
  showScreen();
}

function renderRoom() {
  const r = app.room;
  if (!r) return;
  const me = app.me.player_name;
  const isHost = r.host_name === me;
  const seated = new Set(r.seated_list);
  const ready = new Set(r.ready_list);
  $("room-title").textContent = r.room_name;
  $("room-info").textContent = `${puzzleName(r.cube_size)} · ${seated.size}/${r.max_players} seats · host ${r.host_name}` +
    `${r.is_hidden ? " · hidden" : ""}${r.is_random_match ? " · random match" : ""} · ${roomStateName(r.state)}`;
  $("room").dataset.state = String(r.state);

  const seats = $("seat-list");
  clear(seats);
  for (const name of r.players) {
    const kick = isHost && name !== me && r.state === 0
      ? el("button", { type: "button", class: "small", onclick: () => roomSend("ROOM_KICK", { player_name: name }) }, "Kick")
      : "";
    seats.append(
      el("li", { dataset: { name, seated: String(seated.has(name)), ready: String(ready.has(name)) } },
        el("span", { class: "who" }, name, name === me ? " (you)" : ""),
        name === r.host_name ? el("span", { class: "tag" }, "host") : "",
        el("span", { class: "muted" }, seated.has(name) ? (ready.has(name) ? " ready" : " seated") : " standing"),
        kick,
      ),
    );
  }
  const specs = $("spectator-list");
  clear(specs);
  if (!r.spectators.length) specs.append(el("li", { class: "muted" }, "none"));
  for (const name of r.spectators) {
    specs.append(el("li", { dataset: { name } }, name, isHost && name !== me ? el("button", { type: "button", class: "small", onclick: () => roomSend("ROOM_KICK", { player_name: name }) }, "Kick") : ""));
  }

  const waiting = r.state === 0;
  const mine = seated.has(me);
  $("seat-take").disabled = !waiting || mine || seated.size >= r.max_players;
  $("seat-leave").disabled = !waiting || !mine;
  $("ready").disabled = !waiting || !mine || ready.has(me);
  $("unready").disabled = !waiting || !mine || !ready.has(me);
  $("force-start").hidden = !isHost;
  $("force-start").disabled = !waiting || !r.can_force_start;
  if (waiting && !app.battle) setPhase("waiting", "Waiting for players");
}

function renderSettingsList() {
  const list = $("settings-list");
  clear(list);
  for (const [name, s] of app.settings) {
    const hints = s.cube_colors?.hint_facelets ?? "none";
    list.append(el("li", {}, `${name}: hint stickers ${hints}`));
  }
}

function loadSettings() {
  try {
    return JSON.parse(localStorage.getItem(SETTINGS_KEY)) ?? {};
  } catch {
    return {};
  }
}

function shareSettings() {
  const s = { hint_facelets: $("set-hints").value, show_keymap: $("set-keymap").checked };
  localStorage.setItem(SETTINGS_KEY, JSON.stringify(s));
  $("keymap").hidden = !s.show_keymap;
  if (!app.room) return;
  const size = String(app.room.cube_size);
  const map = keyMapFor(puzzleId(app.room.cube_size));
  roomSend("PLAYER_SETTINGS", {
    cube_colors: { hint_facelets: s.hint_facelets },
    key_maps_by_size: { [size]: Object.fromEntries(map.keys) },
    shift_key_map: {},
  });
}

// ---------------------------------------------------------------- battle

const now = () => performance.now();

function setPhase(phase, text) {
  $("phase").dataset.phase = phase;
  $("phase").textContent = text;
}

function endBattleView() {
  if (app.battle) cancelAnimationFrame(app.battle.frame);
  app.battle = null;
  $("my-cube").replaceChildren();
  $("opponents").replaceChildren();
  $("keymap").replaceChildren();
  $("scramble").textContent = "";
  $("clock").textContent = "";
  $("dnf").disabled = true;
  $("my-count").textContent = "";
}

function startBattle(p) {
  endBattleView();
  const r = app.room;
  const me = app.me.player_name;
  const seatedMe = p.players.includes(me);
  const settings = loadSettings();
  const b = {
    t0: now(),
    countdownMs: p.countdown_ms,
    phase: "countdown",
    players: p.players,
    seated: seatedMe,
    cube: null,
    others: new Map(),
    solving: false,
    solveStart: 0,
    finished: false,
    moveCount: 0,
    inspectionStart: 0,
    inspectionMs: 0,
    frame: 0,
    cubeSize: r.cube_size,
  };
  app.battle = b;
  $("results").hidden = true;
  if (seatedMe) {
    b.cube = new CubeView(r.cube_size, me, settings);
    b.cube.element.id = "own-cube";
    $("my-cube").append(b.cube.element);
    renderKeymap();
  }
  for (const name of p.players) {
    if (name === me) continue;
    const view = new CubeView(r.cube_size, name, app.settings.get(name)?.cube_colors ?? {});
    view.setStatus("ready");
    b.others.set(name, view);
    $("opponents").append(view.element);
  }
  setPhase("countdown", "Get ready");
  tick();
}

// Joining a room whose battle runs already: its seated players' cubes from the scramble on;
// the turns made before the join are not known.
function watchRunningBattle(room) {
  startBattle({ countdown_ms: 0, players: room.seated_list });
  if (room.scramble) onInspection({ inspection_ms: 0, scramble: room.scramble });
  app.battle.phase = room.state === 3 ? "solving" : app.battle.phase;
  setPhase(app.battle.phase, "Watching a battle in progress");
}

function elapsed() {
  return Math.max(0, Math.round(now() - app.battle.t0));
}

function tick() {
  const b = app.battle;
  if (!b) return;
  const t = now();
  let clock = "";
  if (b.phase === "countdown") clock = String(Math.max(0, Math.ceil((b.countdownMs - (t - b.t0)) / 1000)));
  else if (b.solving && !b.finished) clock = formatTime(t - b.solveStartLocal);
  else if (b.phase === "inspection" && !b.finished) clock = String(Math.max(0, Math.ceil((b.inspectionMs - (t - b.inspectionStart)) / 1000)));
  else if (b.phase === "solving" && !b.finished && b.seated) clock = formatTime(0);
  if (clock) $("clock").textContent = clock;
  b.frame = requestAnimationFrame(tick);
}

function onInspection(p) {
  const b = app.battle;
  if (!b) return;
  b.phase = "inspection";
  b.inspectionStart = now();
  b.inspectionMs = p.inspection_ms;
  $("scramble").textContent = p.scramble;
  b.cube?.setScramble(p.scramble);
  for (const view of b.others.values()) {
    view.setScramble(p.scramble);
    view.setStatus("inspecting");
  }
  $("dnf").disabled = !b.seated;
  setPhase("inspection", b.seated ? "Inspection: your first turn starts the clock" : "Inspection");
}

function onForcedStart() {
  const b = app.battle;
  if (!b) return;
  b.phase = "solving";
  if (!b.finished) setPhase("solving", b.seated ? "Solve! The clock starts with your first turn" : "Solving");
}

async function turn(action) {
  const b = app.battle;
  if (!b || !b.cube || b.finished || (b.phase !== "inspection" && b.phase !== "solving")) return;
  const model = await b.cube.ready;
  if (!model.accepts(action)) return;
  const t = elapsed();
  const payload = { action, timestamp: t };
  if (!b.solving && !isRotation(action)) {
    b.solving = true;
    b.solveStart = t;
    b.solveStartLocal = b.t0 + t;
    b.phase = "solving";
    payload.solve_start_timestamp = t;
    setPhase("solving", "Solving");
  }
  if (!isRotation(action)) b.moveCount += 1;
  $("my-count").textContent = `${b.moveCount} moves`;
  roomSend("MOVE", payload);
  await b.cube.push(action);
  if (b.solving && !b.finished && (await b.cube.isSolved())) {
    b.finished = true;
    const time = t - b.solveStart;
    roomSend("FINISH", { time_ms: time, move_count: b.moveCount, local_timestamp: t });
    $("clock").textContent = formatTime(time);
    $("dnf").disabled = true;
    b.cube.setStatus(`solved ${formatTime(time)}`, "finished");
    setPhase("finished", `Solved in ${formatTime(time)} with ${b.moveCount} moves`);
  }
}

function giveUp() {
  const b = app.battle;
  if (!b || !b.seated || b.finished) return;
  b.finished = true;
  roomSend("DNF");
  $("dnf").disabled = true;
  b.cube?.setStatus("DNF", "dnf");
  setPhase("finished", "You gave up (DNF)");
}

function renderKeymap() {
  const box = $("keymap");
  clear(box);
  const b = app.battle;
  if (!b?.cube) return;
  b.cube.ready.then((model) => {
    const map = keyMapFor(model.id, (m) => model.accepts(m));
    b.keyMap = map;
    for (const { move, keys } of map.buttons) {
      box.append(
        el("button", { type: "button", class: "move", dataset: { move }, onclick: () => turn(move), title: keys.length ? `keys ${keys.join(" ")}` : "" },
          el("span", { class: "mv" }, move),
          keys.length ? el("kbd", {}, keys.map((k) => (k === " " ? "space" : k.toUpperCase())).join(" ")) : "",
        ),
      );
    }
  });
  box.hidden = loadSettings().show_keymap === false;
}

function onKey(event) {
  const b = app.battle;
  if (!b?.keyMap || event.target.closest("input, textarea, select")) return;
  const move = moveForKey(b.keyMap, event);
  if (!move) return;
  event.preventDefault();
  turn(move);
}

function opponent(name) {
  return app.battle?.others.get(name);
}

function onResult(p) {
  const b = app.battle;
  if (b) {
    b.phase = "result";
    b.finished = true;
    $("dnf").disabled = true;
  }
  setPhase("result", "Results");
  fillResults($("results").querySelector("tbody"), p.results);
  $("results").hidden = false;
}

// ---------------------------------------------------------------- messages

// Battle messages move the room through its phases; the server sends no room update for them.
const PHASE_OF = { BATTLE_COUNTDOWN: 1, BATTLE_INSPECTION: 2, BATTLE_START: 3, SOLVE_START: 3, BATTLE_RESULT: 4 };

function onMessage(msg) {
  const p = msg.payload ?? {};
  const inMyRoom = app.room && msg.room_id === app.room.room_id;
  if (inMyRoom && PHASE_OF[msg.type] && app.room.state !== PHASE_OF[msg.type]) {
    app.room.state = PHASE_OF[msg.type];
    renderRoom();
  }
  switch (msg.type) {
    case "LOGIN_OK":
      onLoginOk(p);
      break;
    case "LOGIN_FAIL":
      app.credentials = null;
      $("signin-msg").textContent = p.reason;
      $("signin-msg").dataset.kind = "error";
      showScreen();
      break;
    case "REGISTER_OK":
      $("signin-msg").textContent = `${p.message}. Logging in as ${p.user_id}…`;
      $("signin-msg").dataset.kind = "ok";
      if (app.pendingRegister) login({ ...app.pendingRegister, stealth: $("signin-stealth").checked });
      app.pendingRegister = null;
      break;
    case "REGISTER_FAIL":
      app.pendingRegister = null;
      $("signin-msg").textContent = p.reason;
      $("signin-msg").dataset.kind = "error";
      break;
    case "LOBBY_STATE":
      app.online = p;
      renderOnline();
      break;
    case "FRIEND_LIST":
      app.friends = p.friends ?? [];
      renderFriends();
      break;
    case "FRIEND_NOTIFICATION":
      notice(`${p.display_name} (${p.user_id}) is online`, "info");
      send("FRIEND_LIST");
      break;
    case "ROOM_LIST":
      app.rooms = p.rooms ?? [];
      renderRooms();
      refreshFriendsSoon();
      break;
    case "ROOM_UPDATE": {
      const joined = !app.room || app.room.room_id !== msg.room_id;
      app.room = p;
      if (joined) {
        app.settings.clear();
        renderSettingsList();
        endBattleView();
        $("results").hidden = true;
        $("mm-status").textContent = "Not searching.";
        app.mmSearching = false;
        showScreen();
        shareSettingsIfSaved();
        if (p.state >= 1 && p.state <= 3) watchRunningBattle(p);
      }
      renderRoom();
      break;
    }
    case "ROOM_KICK":
      notice(p.reason ?? "Removed from the room");
      leaveRoomLocally();
      break;
    case "PLAYER_SETTINGS":
      if (!inMyRoom) break;
      app.settings.set(p.player_name, p);
      renderSettingsList();
      break;
    case "CHAT":
      if (p.channel === "Room" && msg.room_id) {
        if (inMyRoom) chatLine($("room-chat"), p);
      } else {
        chatLine($("global-chat"), p);
        if (p.channel === "System" || p.channel === "DM") notice(`${p.player_name ?? "System"}: ${p.message}`, "info");
      }
      break;
    case "BATTLE_COUNTDOWN":
      if (inMyRoom) startBattle(p);
      break;
    case "BATTLE_INSPECTION":
      if (inMyRoom) onInspection(p);
      break;
    case "BATTLE_START":
      if (inMyRoom) onForcedStart();
      break;
    case "SOLVE_START":
      if (inMyRoom) opponent(p.player_name)?.setStatus("solving", "solving");
      break;
    case "MOVE":
      if (inMyRoom) opponent(p.player_name)?.push(String(p.action ?? ""));
      break;
    case "FINISH":
      if (inMyRoom) opponent(p.player_name)?.setStatus(p.time_ms < 0 ? "DNF" : `finished ${formatTime(p.time_ms)}`, "finished");
      break;
    case "DNF":
      if (inMyRoom) {
        if (p.player_name === app.me.player_name) giveUpShown();
        else opponent(p.player_name)?.setStatus("DNF", "dnf");
      }
      break;
    case "BATTLE_ABORT":
      if (inMyRoom) {
        notice(`Battle aborted: ${p.reason}`);
        endBattleView();
        setPhase("waiting", `Aborted: ${p.reason}`);
      }
      break;
    case "BATTLE_RESULT":
      if (inMyRoom) onResult(p);
      break;
    case "MATCHMAKING_STATUS":
      onMatchmakingStatus(p);
      break;
    case "MATCHMAKING_FOUND":
      $("mm-status").textContent = `Matched with ${p.opponent}!`;
      $("mm-status").dataset.status = "found";
      app.mmSearching = false;
      notice(`Matched with ${p.opponent} on ${puzzleName(p.cube_size)}`, "info");
      break;
    case "ANNOUNCEMENT":
      $("announcement").textContent = p.message;
      $("announcement").hidden = !p.message;
      break;
    case "STEALTH_STATUS":
      notice(p.stealth ? "You are hidden from the online list" : "You are visible in the online list", "info");
      break;
    case "ERROR":
      notice(p.message);
      break;
    default:
      break;
  }
}

// A time-out DNF of the own solve.
function giveUpShown() {
  const b = app.battle;
  if (!b || b.finished) return;
  b.finished = true;
  $("dnf").disabled = true;
  b.cube?.setStatus("DNF", "dnf");
  setPhase("finished", "Time is up (DNF)");
}

function shareSettingsIfSaved() {
  const s = loadSettings();
  $("set-hints").value = s.hint_facelets ?? "none";
  $("set-keymap").checked = s.show_keymap !== false;
  if (s.hint_facelets) shareSettings();
}

// ---------------------------------------------------------------- start

function onConnState(state, retryMs) {
  const c = $("conn");
  c.dataset.state = state;
  if (state === "connected") c.textContent = "online";
  else if (state === "connecting") c.textContent = "connecting…";
  else {
    c.textContent = `disconnected, retrying in ${Math.ceil(retryMs / 1000)} s`;
    const wasIn = Boolean(app.me);
    app.me = null;
    app.room = null;
    endBattleView();
    if (wasIn) notice("Lost the connection to the server. Reconnecting…");
    showScreen();
  }
}

function onOpen() {
  // A reconnect signs in again with what this page was given; the password is never stored.
  if (app.credentials) login(app.credentials);
}

function wire() {
  $("signin-form").addEventListener("submit", (e) => {
    e.preventDefault();
    signIn(false);
  });
  $("register-btn").addEventListener("click", () => {
    if ($("signin-form").reportValidity()) signIn(true);
  });
  $("logout").addEventListener("click", logout);
  $("create-form").addEventListener("submit", (e) => {
    e.preventDefault();
    send("ROOM_CREATE", {
      room_name: $("create-name").value.trim(),
      password: $("create-pass").value,
      max_players: Number($("create-seats").value) || 2,
      cube_size: Number($("create-puzzle").value),
      comment: $("create-comment").value,
      allow_spectators: $("create-spectators").checked,
    });
  });
  $("mm-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const avg = Number($("mm-avg").value);
    send("MATCHMAKING_JOIN", { cube_size: Number($("mm-puzzle").value), avg_time_ms: avg > 0 ? Math.round(avg * 1000) : 0 });
  });
  $("mm-cancel").addEventListener("click", () => send("MATCHMAKING_CANCEL"));
  $("friend-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const id = $("friend-id").value.trim();
    if (id) send("FRIEND_ADD", { friend_user_id: id });
    $("friend-id").value = "";
  });
  $("global-chat-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const text = $("global-chat-input").value.trim();
    if (!text) return;
    send("CHAT", { channel: "Global", message: text });
    chatLine($("global-chat"), { channel: "Global", message: text, player_name: app.me?.player_name, timestamp: Date.now() });
    $("global-chat-input").value = "";
  });
  $("room-chat-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const text = $("room-chat-input").value.trim();
    if (!text) return;
    roomSend("CHAT", { channel: "Room", message: text });
    chatLine($("room-chat"), { channel: "Room", message: text, player_name: app.me?.player_name, timestamp: Date.now() });
    $("room-chat-input").value = "";
  });
  $("room-leave").addEventListener("click", () => {
    roomSend("ROOM_LEAVE");
    leaveRoomLocally();
  });
  $("seat-take").addEventListener("click", () => roomSend("SEAT_TAKE"));
  $("seat-leave").addEventListener("click", () => roomSend("SEAT_LEAVE"));
  $("ready").addEventListener("click", () => roomSend("READY"));
  $("unready").addEventListener("click", () => roomSend("UNREADY"));
  $("force-start").addEventListener("click", () => roomSend("FORCE_START"));
  $("dnf").addEventListener("click", giveUp);
  $("settings-form").addEventListener("submit", (e) => {
    e.preventDefault();
    shareSettings();
  });
  document.addEventListener("keydown", onKey);
  window.addEventListener("hashchange", showScreen);
}

function start() {
  fillPuzzleSelects();
  wire();
  $("signin-user").value = localStorage.getItem(USER_KEY) ?? "";
  if ($("signin-user").value) $("signin-pass").focus();
  app.conn = new Connection(socketUrl(), { onOpen, onMessage, onState: onConnState });
  app.conn.connect();
  showScreen();
  modelFor(3); // warm the common puzzle model
  window.velquar = app; // for a look from the browser's console
}

start();
