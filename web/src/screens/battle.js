// The battle on the room screen: the own cube with its key map and clock, the opponents' cubes,
// and the DNF button. The state lives in a Battle; this draws it and feeds it the messages.
import { Battle, PHASE } from "../battle.js";
import { CubeView, modelFor } from "../cube.js";
import { isTextField, keyMapFor, moveForKey } from "../keymap.js";
import { MSG } from "../protocol.js";
import { sounds } from "../sound.js";
import { currentRoom, inMyRoom, playerName, send } from "../session.js";
import { cubeSettingsOf, loadSettings } from "../settings.js";
import { $, announce, clear, el, formatTime, notice, setPhase } from "../ui.js";

const now = () => performance.now();

let battle = null;
let view = null; // { cube: CubeView | null, others: Map(name -> CubeView), keyMap, frame }

export const battleShown = () => battle !== null;

function showLabel() {
  const { phase, text } = battle.label();
  setPhase(phase, text);
}

export function endBattle() {
  if (view) cancelAnimationFrame(view.frame);
  battle = null;
  view = null;
  $("my-cube").replaceChildren();
  $("opponents").replaceChildren();
  $("keymap").replaceChildren();
  $("scramble").textContent = "";
  $("clock").textContent = "";
  $("dnf").disabled = true;
  $("my-count").textContent = "";
  showCall(null);
  delete $("room").dataset.battle;
}

// The inspection call on the page; null hides it.
function showCall(c) {
  const box = $("inspection-call");
  box.hidden = !c;
  box.textContent = c?.text ?? "";
  if (c) box.dataset.call = c.call;
  else delete box.dataset.call;
}

function startBattle(p) {
  endBattle();
  const room = currentRoom();
  const me = playerName();
  const b = new Battle({ roomId: room.room_id, me, players: p.players, countdownMs: p.countdown_ms, t0: now() });
  battle = b;
  view = { cube: null, others: new Map(), keyMap: null, frame: 0, lastCount: null };
  $("results").hidden = true;
  // a player's battle or a spectator's: the page lays them out differently
  $("room").dataset.battle = b.seated ? "player" : "spectator";
  if (b.seated && matchMedia("(max-width: 760px)").matches) window.scrollTo({ top: 0 });
  if (b.seated) {
    view.cube = new CubeView(room.cube_size, me, loadSettings());
    view.cube.element.id = "own-cube";
    $("my-cube").append(view.cube.element);
    renderKeymap(b, view);
  }
  for (const name of b.opponents.keys()) {
    const cube = new CubeView(room.cube_size, name, cubeSettingsOf(name));
    cube.setStatus("ready");
    view.others.set(name, cube);
    $("opponents").append(cube.element);
  }
  showLabel();
  if (b.seated) leaveTextField();
  tick();
}

// Joining a room whose battle runs already: its seated players' cubes from the scramble on;
// the turns made before the join are not known.
export function watchRunningBattle(room) {
  startBattle({ countdown_ms: 0, players: room.seated_list });
  if (room.scramble) showInspection({ inspection_ms: 0, scramble: room.scramble });
  battle.watchFrom(room.state);
  showLabel();
}

function tick() {
  if (!battle) return;
  const t = now();
  const clock = battle.clock(t);
  if (battle.phase === PHASE.COUNTDOWN && clock !== view.lastCount) {
    if (clock !== "0") sounds.play("tick");
    view.lastCount = clock;
  }
  if (clock) $("clock").textContent = clock;
  const call = battle.takeCall(t);
  if (call) {
    sounds.play(call.call === "plus2" || call.call === "dnf" ? "warn" : "call");
    showCall(call);
    announce(call.text, true);
  } else if (!battle.inspectionCall(t) && !$("inspection-call").hidden) {
    showCall(null);
  }
  view.frame = requestAnimationFrame(tick);
}

function showInspection(p) {
  if (battle.seated && !battle.watching && p.inspection_ms > 0) sounds.play("go");
  battle.inspect(p.scramble, p.inspection_ms, now());
  $("scramble").textContent = p.scramble;
  view.cube?.setScramble(p.scramble);
  for (const cube of view.others.values()) {
    cube.setScramble(p.scramble);
    cube.setStatus("inspecting");
  }
  $("dnf").disabled = !battle.seated;
  showLabel();
  if (battle.seated) leaveTextField();
}

function showOwnEnd() {
  $("dnf").disabled = true;
  showCall(null);
  if (battle.timeMs !== null) {
    sounds.play("finish");
    $("clock").textContent = formatTime(battle.timeMs);
    view.cube?.setStatus(`solved ${formatTime(battle.timeMs)}`, "finished");
  } else {
    view.cube?.setStatus("DNF", "dnf");
  }
  showLabel();
}

function turn(action) {
  const b = battle;
  const out = b?.turn(action, now());
  if (!out) return;
  $("my-count").textContent = `${b.moveCount} moves`;
  showLabel();
  for (const msg of out) send(msg);
  view.cube.push(action);
  if (b.finished) showOwnEnd();
}

function giveUp() {
  const msg = battle?.giveUp();
  if (!msg) return;
  send(msg);
  showOwnEnd();
}

function renderKeymap(b, v) {
  const box = $("keymap");
  clear(box);
  v.cube.ready.then((model) => {
    if (battle !== b) return;
    b.model = model;
    v.keyMap = keyMapFor(model.id, (m) => model.accepts(m));
    for (const { move, keys } of v.keyMap.buttons) {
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

// Typing goes to a text field while one has the focus; the battle takes it away when the
// countdown and the inspection begin, so that turns are not typed into the chat.
function leaveTextField() {
  if (isTextField(document.activeElement)) document.activeElement.blur();
}

function onKey(event) {
  if (!view?.keyMap || isTextField(event.target) || isTextField(document.activeElement)) return;
  const move = moveForKey(view.keyMap, event);
  if (!move) return;
  event.preventDefault();
  turn(move);
}

// A relayed event about a player: drawn on that opponent's cube when it is shown here.
function opponentCube(name) {
  return view?.others.get(name) ?? null;
}

// Every battle message is about the room this client is in; others are dropped.
const inBattleRoom = (fn) => (p, msg) => {
  if (inMyRoom(msg)) fn(p, msg);
};
const inBattle = (fn) => inBattleRoom((p, msg) => {
  if (battle) fn(p, msg);
});

export const handlers = {
  [MSG.BATTLE_COUNTDOWN]: inBattleRoom(startBattle),
  [MSG.BATTLE_INSPECTION]: inBattle(showInspection),
  [MSG.BATTLE_START]: inBattle(() => {
    battle.forcedStart();
    showLabel();
  }),
  [MSG.SOLVE_START]: inBattle((p) => {
    if (battle.playerSolveStart(p.player_name)) opponentCube(p.player_name).setStatus("solving", "solving");
  }),
  [MSG.MOVE]: inBattle((p) => {
    if (battle.playerMove(p.player_name, p.action)) opponentCube(p.player_name).push(String(p.action ?? ""));
  }),
  [MSG.FINISH]: inBattle((p) => {
    if (battle.playerFinish(p.player_name, p.time_ms)) {
      opponentCube(p.player_name).setStatus(p.time_ms < 0 ? "DNF" : `finished ${formatTime(p.time_ms)}`, "finished");
    }
  }),
  [MSG.DNF]: inBattle((p) => {
    if (p.player_name === battle.me) {
      if (battle.playerDnf(p.player_name)) showOwnEnd();
    } else if (battle.playerDnf(p.player_name)) {
      opponentCube(p.player_name).setStatus("DNF", "dnf");
    }
  }),
  [MSG.BATTLE_ABORT]: inBattleRoom((p) => {
    notice(`Battle aborted: ${p.reason}`);
    endBattle();
    setPhase("waiting", `Aborted: ${p.reason}`);
  }),
  [MSG.BATTLE_RESULT]: inBattle(() => {
    battle.result();
    $("dnf").disabled = true;
  }),
};

export function wireBattle() {
  $("dnf").addEventListener("click", giveUp);
  document.addEventListener("keydown", onKey);
}
