// One battle as this client sees it: its phases, the own solve with its clock and finish,
// and the opponents' cubes as the relayed moves build them. No DOM here: the battle screen
// draws what this holds, and times are given by the caller (milliseconds of one clock).
//
// The puzzle model (see puzzle.js: accepts, pattern, isSolved) arrives when it is loaded;
// own turns are refused until then.
import { formatTime } from "./format.js";
import { finishRequest, isRotation, moveRequest, request, MSG, ROOM_STATE } from "./protocol.js";

export const PHASE = Object.freeze({
  COUNTDOWN: "countdown",
  INSPECTION: "inspection",
  SOLVING: "solving",
  RESULT: "result",
  ABORTED: "aborted",
});

// The inspection as the regulations of speedcubing count it, in ms from its start: calls at
// 8 and 12 seconds; a start after 15 seconds costs two seconds, after 17 seconds the solve is
// a DNF. The server decides penalties; the page only warns.
export const INSPECTION_CALLS = Object.freeze([
  { at: 8000, call: "8s", text: "8 seconds" },
  { at: 12000, call: "12s", text: "12 seconds" },
  { at: 15000, call: "plus2", text: "Over 15 seconds: starting now is +2" },
  { at: 17000, call: "dnf", text: "Over 17 seconds: starting now is a DNF" },
]);

// How the own solve ended.
export const OUTCOME = Object.freeze({ SOLVED: "solved", GAVE_UP: "gave_up", TIME_UP: "time_up" });

export class Battle {
  // players: the seated players' names; me: this client's player name; t0: the local time
  // at which the countdown began.
  constructor({ roomId, me, players, countdownMs = 0, t0 = 0, model = null }) {
    this.roomId = roomId;
    this.me = me;
    this.players = [...players];
    this.seated = this.players.includes(me);
    this.t0 = t0;
    this.countdownMs = countdownMs;
    this.phase = PHASE.COUNTDOWN;
    this.scramble = "";
    this.inspectionStart = 0;
    this.inspectionMs = 0;
    this.model = model;
    this.watching = false; // joined while the battle ran; its earlier turns are unknown
    // the own solve
    this.moves = [];
    this.moveCount = 0; // turns without the rotations
    this.solving = false;
    this.solveStart = 0; // ms since t0
    this.finished = false;
    this.outcome = null;
    this.timeMs = null;
    this.lastCall = null; // the inspection call last handed out by takeCall()
    // name -> { moves, status: ready | inspecting | solving | finished | dnf, timeMs }
    this.opponents = new Map();
    for (const name of this.players) {
      if (name !== me) this.opponents.set(name, { moves: [], status: "ready", timeMs: null });
    }
  }

  // Milliseconds since the countdown began, as the battle's messages carry them.
  elapsed(now) {
    return Math.max(0, Math.round(now - this.t0));
  }

  inspect(scramble, inspectionMs, now) {
    this.#enter(PHASE.INSPECTION);
    this.scramble = scramble || "";
    this.inspectionStart = now;
    this.inspectionMs = inspectionMs;
    this.lastCall = null;
    this.moves = [];
    for (const o of this.opponents.values()) {
      o.moves = [];
      o.status = "inspecting";
    }
  }

  // The inspection ended without a turn of this player: the solving phase runs.
  forcedStart() {
    this.#enter(PHASE.SOLVING);
  }

  // Joining a room whose battle runs already (after inspect() with its scramble, when the
  // room has one): the room's phase, and the turns made before the join stay unknown.
  watchFrom(roomState) {
    if (roomState === ROOM_STATE.SOLVING) this.phase = PHASE.SOLVING;
    this.watching = true;
  }

  // The inspection call that holds at `now` ({ at, call, text }), or null: only while this
  // seated player inspects, including the time after the inspection phase ran out without a turn.
  inspectionCall(now) {
    if (!this.seated || this.solving || this.finished || this.watching) return null;
    if (this.phase !== PHASE.INSPECTION && this.phase !== PHASE.SOLVING) return null;
    const spent = now - this.inspectionStart;
    let found = null;
    for (const c of INSPECTION_CALLS) if (spent >= c.at) found = c;
    return found;
  }

  // The inspection call reached at `now` when it was not handed out before, else null; so each
  // call is announced once.
  takeCall(now) {
    const c = this.inspectionCall(now);
    if (!c || c.call === this.lastCall) return null;
    this.lastCall = c.call;
    return c;
  }

  // Whether an own turn would be taken now (the model may still refuse the move).
  get acceptsTurns() {
    return this.seated && !this.finished && this.model !== null &&
      (this.phase === PHASE.INSPECTION || this.phase === PHASE.SOLVING);
  }

  // An own turn. Returns the requests to send, in order (the move, then the finish when the
  // turn solved the puzzle), or null when the turn is not taken.
  turn(action, now) {
    if (!this.acceptsTurns || !this.model.accepts(action)) return null;
    const t = this.elapsed(now);
    const rotation = isRotation(action);
    let solveStart = null;
    if (!this.solving && !rotation) {
      this.solving = true;
      this.solveStart = t;
      solveStart = t;
      this.#enter(PHASE.SOLVING);
    }
    if (!rotation) this.moveCount += 1;
    this.moves.push(action);
    const out = [moveRequest(this.roomId, action, t, solveStart)];
    if (this.solving && this.model.isSolved(this.model.pattern(this.scramble, this.moves))) {
      this.#finish(OUTCOME.SOLVED, t - this.solveStart);
      out.push(finishRequest(this.roomId, this.timeMs, this.moveCount, t));
    }
    return out;
  }

  // The own DNF; returns its request, or null when there is nothing to give up.
  giveUp() {
    if (!this.seated || this.finished) return null;
    this.#finish(OUTCOME.GAVE_UP, null);
    return request(MSG.DNF, {}, this.roomId);
  }

  // A relayed event of a player; false when it is about no opponent shown here.
  // The server's DNF of this player (the solve time-out) ends the own solve.
  playerSolveStart(name) {
    return this.#opponentStatus(name, "solving");
  }

  playerMove(name, action) {
    const o = this.opponents.get(name);
    if (!o) return false;
    o.moves.push(String(action ?? ""));
    return true;
  }

  playerFinish(name, timeMs) {
    const o = this.opponents.get(name);
    if (!o) return false;
    o.timeMs = timeMs;
    o.status = timeMs < 0 ? "dnf" : "finished";
    return true;
  }

  playerDnf(name) {
    if (name === this.me) {
      if (!this.seated || this.finished) return false;
      this.#finish(OUTCOME.TIME_UP, null);
      return true;
    }
    return this.#opponentStatus(name, "dnf");
  }

  result() {
    this.#enter(PHASE.RESULT);
    this.finished = true;
  }

  abort() {
    this.#enter(PHASE.ABORTED);
    this.finished = true;
  }

  // The clock's text at `now`, or "" when it keeps what it shows.
  clock(now) {
    if (this.phase === PHASE.COUNTDOWN) return String(Math.max(0, Math.ceil((this.countdownMs - (now - this.t0)) / 1000)));
    if (this.finished) return this.outcome === OUTCOME.SOLVED ? formatTime(this.timeMs) : "";
    if (this.solving) return formatTime(now - this.t0 - this.solveStart);
    if (this.phase === PHASE.INSPECTION) return String(Math.max(0, Math.ceil((this.inspectionMs - (now - this.inspectionStart)) / 1000)));
    if (this.phase === PHASE.SOLVING && this.seated) return formatTime(0);
    return "";
  }

  // What the phase line shows: { phase, text }; phase is the name styled on the page.
  label() {
    if (this.phase === PHASE.RESULT) return { phase: "result", text: "Results" };
    if (this.phase === PHASE.ABORTED) return { phase: "waiting", text: "Aborted" };
    if (this.outcome === OUTCOME.SOLVED) {
      return { phase: "finished", text: `Solved in ${formatTime(this.timeMs)} with ${this.moveCount} moves` };
    }
    if (this.outcome === OUTCOME.GAVE_UP) return { phase: "finished", text: "You gave up (DNF)" };
    if (this.outcome === OUTCOME.TIME_UP) return { phase: "finished", text: "Time is up (DNF)" };
    if (this.watching) return { phase: this.phase, text: "Watching a battle in progress" };
    if (this.phase === PHASE.COUNTDOWN) return { phase: "countdown", text: "Get ready" };
    if (this.phase === PHASE.INSPECTION) {
      return { phase: "inspection", text: this.seated ? "Inspection: your first turn starts the clock" : "Inspection" };
    }
    if (this.solving || !this.seated) return { phase: "solving", text: "Solving" };
    return { phase: "solving", text: "Solve! The clock starts with your first turn" };
  }

  #enter(phase) {
    this.phase = phase;
    this.watching = false;
  }

  #finish(outcome, timeMs) {
    this.finished = true;
    this.outcome = outcome;
    this.timeMs = timeMs;
  }

  #opponentStatus(name, status) {
    const o = this.opponents.get(name);
    if (!o) return false;
    o.status = status;
    return true;
  }
}
