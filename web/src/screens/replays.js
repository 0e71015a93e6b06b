// The replays page: the saved battles listed by the server, and one battle played again
// with every player's cube side by side, driven by the recorded event times.
import { CubeView } from "../cube.js";
import { puzzleName } from "../puzzle.js";
import { SPEEDS, advance, moveTimes, sortedEvents, stepTime } from "../replay.js";
import { $, clear, el, fillResults, formatTime } from "../ui.js";

export const handlers = {}; // the replays come over HTTP, not as messages

let current = null; // the battle being shown
let listed = false;

async function loadList() {
  const body = $("replay-list");
  $("replay-msg").textContent = "Loading…";
  try {
    const res = await fetch("/replays/", { cache: "no-store" });
    if (!res.ok) throw new Error(`the server answered ${res.status}`);
    const files = await res.json();
    clear(body);
    $("replay-msg").textContent = files.length ? "" : "No saved battles yet.";
    for (const f of files) {
      const parts = f.path.split("/");
      body.append(
        el("tr", { dataset: { path: f.path } },
          el("td", {}, parts.at(-1).replace(/^battle_\d{8}_\d{6}_?/, "").replace(/\.json$/, "") || parts.at(-1), el("div", { class: "muted small" }, `${parts[0]?.replace("_", " ")} · ${parts[1]?.replace("_", " ")}`)),
          el("td", {}, parts[2] ?? ""),
          el("td", {}, new Date(f.modified).toLocaleString()),
          el("td", {}, el("a", { href: `#/replays/${encodeURIComponent(f.path)}`, class: "button small" }, "Watch")),
        ),
      );
    }
    listed = true;
  } catch (error) {
    $("replay-msg").textContent = `Could not load the replay list: ${error.message}`;
  }
}

export async function showReplays(path) {
  if (!listed || !path) loadList();
  stop();
  $("replay-view").hidden = !path;
  if (!path) return;
  try {
    const res = await fetch(`/replays/${path.split("/").map(encodeURIComponent).join("/")}`, { cache: "no-store" });
    if (!res.ok) throw new Error(`the server answered ${res.status}`);
    open(await res.json());
  } catch (error) {
    $("replay-msg").textContent = `Could not load the replay: ${error.message}`;
    $("replay-view").hidden = true;
  }
}

function open(file) {
  const replay = file.replay ?? {};
  const events = sortedEvents(replay.events);
  const duration = events.length ? Math.max(...events.map((e) => Number(e.t) || 0)) + 500 : 0;
  $("replay-title").textContent = `${file.room_name ?? replay.room_name ?? "Battle"} · ${puzzleName(file.cube_size ?? replay.cube_size)}`;
  $("replay-scramble").textContent = replay.scramble ?? "";
  const box = $("replay-cubes");
  clear(box);
  const players = (replay.players ?? []).map((p) => {
    const view = new CubeView(replay.cube_size, p.name);
    view.setScramble(replay.scramble);
    box.append(view.element);
    return { name: p.name, view, events: events.filter((e) => e.player === p.name), shown: -1 };
  });
  fillResults($("replay-results").querySelector("tbody"), file.results ?? []);
  current = { players, duration, times: moveTimes(events), t: 0, playing: false, frame: 0, last: 0 };
  const scrub = $("replay-scrub");
  scrub.max = String(duration);
  scrub.value = "0";
  seek(0, false);
}

function stop() {
  if (!current) return;
  current.playing = false;
  cancelAnimationFrame(current.frame);
  $("replay-play").textContent = "Play";
}

// Shows the battle at time t (ms since its start); animates when the moves only go forward.
function seek(t, animate) {
  const r = current;
  r.t = Math.max(0, Math.min(t, r.duration));
  $("replay-time").textContent = formatTime(r.t);
  $("replay-scrub").value = String(Math.round(r.t));
  $("replay-view").dataset.t = String(Math.round(r.t));
  for (const p of r.players) {
    const upTo = p.events.filter((e) => e.t <= r.t);
    const moves = upTo.filter((e) => e.type === "MOVE").map((e) => String(e.val ?? ""));
    if (animate && moves.length >= p.view.moves.length && moves.slice(0, p.view.moves.length).every((m, i) => m === p.view.moves[i])) {
      for (const m of moves.slice(p.view.moves.length)) p.view.push(m);
    } else if (moves.length !== p.view.moves.length || moves.some((m, i) => m !== p.view.moves[i])) {
      p.view.show(moves);
    }
    const last = upTo.at(-1);
    const started = upTo.find((e) => e.type === "SOLVE_START");
    if (last?.type === "FINISH") p.view.setStatus(`finished ${formatTime(last.time)}`, "finished");
    else if (last?.type === "DNF" || upTo.some((e) => e.type === "DNF")) p.view.setStatus("DNF", "dnf");
    else if (upTo.some((e) => e.type === "FINISH")) p.view.setStatus("finished", "finished");
    else if (started) p.view.setStatus(`solving ${formatTime(r.t - started.t)}`, "solving");
    else p.view.setStatus("inspecting");
    p.view.isSolved().then((solved) => (p.view.element.dataset.solved = String(solved)));
  }
  $("replay-view").dataset.ended = String(r.t >= r.duration);
}

function frame(stamp) {
  const r = current;
  if (!r?.playing) return;
  seek(advance(r.t, stamp - r.last, Number($("replay-speed").value) || 1, r.duration), true);
  r.last = stamp;
  if (r.t >= r.duration) {
    stop();
    return;
  }
  r.frame = requestAnimationFrame(frame);
}

function play() {
  const r = current;
  if (!r) return;
  if (r.playing) {
    stop();
    return;
  }
  if (r.t >= r.duration) seek(0, false);
  r.playing = true;
  r.last = performance.now();
  $("replay-play").textContent = "Pause";
  r.frame = requestAnimationFrame(frame);
}

// One move of any player back or on; a step forward animates the move.
function step(dir) {
  const r = current;
  if (!r) return;
  stop();
  seek(stepTime(r.times, r.t, dir, r.duration), dir > 0);
}

const FORM_FIELDS = new Set(["INPUT", "SELECT", "TEXTAREA", "BUTTON", "A"]);

// Space plays or pauses, the arrow keys step, while a replay is shown. A focused button or
// field keeps its own keys (space clicks a button, arrows move the position slider).
function onKey(event) {
  if (!current || $("replay-view").hidden || document.body.dataset.screen !== "replays") return;
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  const tag = event.target?.tagName?.toUpperCase() ?? "";
  if (event.key === " " && !FORM_FIELDS.has(tag)) {
    event.preventDefault();
    play();
  } else if ((event.key === "ArrowRight" || event.key === "ArrowLeft") && !["INPUT", "SELECT", "TEXTAREA"].includes(tag)) {
    event.preventDefault();
    step(event.key === "ArrowRight" ? 1 : -1);
  }
}

for (const speed of SPEEDS) $("replay-speed").append(el("option", { value: String(speed), selected: speed === 1 }, `${speed}×`));
$("replay-play").addEventListener("click", play);
$("replay-back").addEventListener("click", () => step(-1));
$("replay-step").addEventListener("click", () => step(1));
document.addEventListener("keydown", onKey);
$("replay-scrub").addEventListener("input", (e) => {
  if (!current) return;
  stop();
  seek(Number(e.target.value), false);
});

