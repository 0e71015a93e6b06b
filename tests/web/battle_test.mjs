// The web client's battle state machine without a browser: phases, the own solve with its
// requests and clock, the opponents' cubes, and the ends of a battle.
//   node tests/web/battle_test.mjs      (exits 77 when the npm packages are missing)
import assert from "node:assert/strict";
import { test } from "node:test";

const cubing = await import("cubing/alg").catch(() => null);
if (!cubing) {
  console.log("web battle tests skipped: the npm package cubing is not installed");
  process.exit(77);
}
const { Alg } = cubing;
const { Battle, OUTCOME, PHASE } = await import("../../web/src/battle.js");
const { PuzzleModel } = await import("../../web/src/puzzle.js");
const { MSG } = await import("../../web/src/protocol.js");

const SCRAMBLE = "R U R' F2 D";
const model3 = await PuzzleModel.load(3);

// A battle of "me" and "bob" on a 3x3x3, counted down from t=1000 for 3 s, inspected from
// t=4000 for 15 s.
function inspected({ me = "me", players = ["me", "bob"], model = model3 } = {}) {
  const b = new Battle({ roomId: "r1", me, players, countdownMs: 3000, t0: 1000, model });
  b.inspect(SCRAMBLE, 15000, 4000);
  return b;
}

const undo = (scramble) => new Alg(scramble).invert().toString().split(" ");

test("a battle runs from the countdown through the inspection to the solving phase", () => {
  const b = new Battle({ roomId: "r1", me: "me", players: ["me", "bob"], countdownMs: 3000, t0: 1000, model: model3 });
  assert.equal(b.phase, PHASE.COUNTDOWN);
  assert.deepEqual(b.label(), { phase: "countdown", text: "Get ready" });
  assert.deepEqual([1000, 2001, 3999, 4000, 9000].map((t) => b.clock(t)), ["3", "2", "1", "0", "0"]);
  assert.equal(b.turn("R", 2000), null, "a turn in the countdown");

  b.inspect(SCRAMBLE, 15000, 4000);
  assert.equal(b.phase, PHASE.INSPECTION);
  assert.equal(b.label().phase, "inspection");
  assert.deepEqual([4000, 4001, 18500, 19000, 25000].map((t) => b.clock(t)), ["15", "15", "1", "0", "0"]);
  assert.equal(b.opponents.get("bob").status, "inspecting");

  b.forcedStart();
  assert.equal(b.phase, PHASE.SOLVING);
  assert.deepEqual(b.label(), { phase: "solving", text: "Solve! The clock starts with your first turn" });
  assert.equal(b.clock(20000), "0.00", "no own turn yet");

  b.result();
  assert.equal(b.phase, PHASE.RESULT);
  assert.deepEqual(b.label(), { phase: "result", text: "Results" });
  assert.equal(b.turn("R", 21000), null, "a turn after the result");
});

test("the first turn that is not a rotation starts the solve; the solving turn sends the finish", () => {
  const b = inspected();
  const rot = b.turn("y", 5000);
  assert.deepEqual(rot, [{ type: MSG.MOVE, room_id: "r1", payload: { action: "y", timestamp: 4000 } }]);
  assert.equal(b.solving, false, "a rotation started the solve");
  assert.equal(b.phase, PHASE.INSPECTION);

  const moves = ["y'", ...undo(SCRAMBLE)];
  const [first, ...rest] = moves.slice(1);
  b.turn(moves[0], 5100);
  const out = b.turn(first, 6000);
  assert.deepEqual(out, [{ type: MSG.MOVE, room_id: "r1", payload: { action: first, timestamp: 5000, solve_start_timestamp: 5000 } }]);
  assert.equal(b.phase, PHASE.SOLVING);
  assert.equal(b.clock(7234.5), "1.23");
  assert.deepEqual(b.label(), { phase: "solving", text: "Solving" });

  let last = null;
  rest.forEach((m, i) => (last = b.turn(m, 7000 + 1000 * i)));
  const t = 7000 + 1000 * (rest.length - 1) - 1000;
  assert.equal(last.length, 2, "the solving turn sent no finish");
  assert.deepEqual(last[1], { type: MSG.FINISH, room_id: "r1", payload: { time_ms: t - 5000, move_count: 5, local_timestamp: t } });
  assert.equal(b.finished, true);
  assert.equal(b.outcome, OUTCOME.SOLVED);
  assert.equal(b.moveCount, 5, "rotations are not counted");
  assert.equal(b.clock(99999), "4.00", "the clock stops at the finish");
  assert.deepEqual(b.label(), { phase: "finished", text: "Solved in 4.00 with 5 moves" });
  assert.equal(b.turn("R", 20000), null, "a turn after the finish");
  assert.equal(b.giveUp(), null, "a DNF after the finish");
});

test("a solved-looking cube finishes only a started solve, however it is held", () => {
  // Turning the solved puzzle as a whole during the inspection never finishes it.
  const b = new Battle({ roomId: "r1", me: "me", players: ["me"], t0: 0, model: model3 });
  b.inspect("", 15000, 0);
  assert.equal(b.turn("x", 100).length, 1);
  assert.equal(b.finished, false);
  // A solve that ends in another orientation is solved.
  const c = inspected();
  for (const m of [...undo(SCRAMBLE), "z2"]) c.turn(m, 5000);
  assert.equal(c.finished, true);
});

test("turns are refused when they cannot be taken", () => {
  const cases = [
    ["a spectator", () => inspected({ me: "eve" })],
    ["before the puzzle model is loaded", () => inspected({ model: null })],
  ];
  for (const [what, make] of cases) {
    const b = make();
    assert.equal(b.turn("R", 5000), null, what);
    assert.equal(b.moves.length, 0, what);
  }
  const b = inspected();
  assert.equal(b.turn("Q", 5000), null, "a move the puzzle lacks");
  assert.equal(b.solving, false);
  assert.equal(inspected({ me: "eve" }).giveUp(), null, "a spectator gives up");
});

test("opponents' cubes follow the relayed events; unknown players are left alone", () => {
  const b = inspected({ players: ["me", "bob", "cat"] });
  assert.deepEqual([...b.opponents.keys()], ["bob", "cat"]);
  assert.equal(b.playerSolveStart("bob"), true);
  assert.equal(b.playerMove("bob", "R"), true);
  assert.equal(b.playerMove("bob", "U'"), true);
  assert.equal(b.playerFinish("bob", 8123), true);
  assert.equal(b.playerDnf("cat"), true);
  assert.equal(b.playerMove("zed", "R"), false);
  assert.equal(b.playerFinish("zed", 1), false);
  assert.deepEqual(b.opponents.get("bob"), { moves: ["R", "U'"], status: "finished", timeMs: 8123 });
  assert.equal(b.opponents.get("cat").status, "dnf");
  assert.equal(b.playerFinish("cat", -1), true);
  assert.equal(b.opponents.get("cat").status, "dnf", "a finish with a negative time is a DNF");
  assert.equal(b.finished, false, "the opponents' ends end no own solve");
});

test("the own solve ends by giving up or by the server's time-out", () => {
  const gave = inspected();
  gave.turn("R", 5000);
  assert.deepEqual(gave.giveUp(), { type: MSG.DNF, room_id: "r1", payload: {} });
  assert.equal(gave.giveUp(), null, "twice");
  assert.deepEqual(gave.label(), { phase: "finished", text: "You gave up (DNF)" });
  assert.equal(gave.clock(9000), "", "the clock keeps what it showed");

  const late = inspected();
  late.forcedStart();
  assert.equal(late.playerDnf("me"), true);
  assert.equal(late.outcome, OUTCOME.TIME_UP);
  assert.deepEqual(late.label(), { phase: "finished", text: "Time is up (DNF)" });
  assert.equal(late.playerDnf("me"), false);
  assert.equal(late.turn("R", 30000), null);
});

test("joining a running battle shows it from the scramble on until its next phase", () => {
  const b = new Battle({ roomId: "r1", me: "eve", players: ["bob", "cat"], t0: 0, model: model3 });
  b.inspect(SCRAMBLE, 0, 0);
  b.watchFrom(3);
  assert.equal(b.phase, PHASE.SOLVING);
  assert.deepEqual(b.label(), { phase: "solving", text: "Watching a battle in progress" });
  assert.equal(b.seated, false);
  b.result();
  assert.deepEqual(b.label(), { phase: "result", text: "Results" });
});

test("the inspection calls come at 8 and 12 seconds and warn of +2 and DNF after 15 and 17", () => {
  // inspected() starts the inspection at t=4000
  const b = inspected();
  const cases = [
    [4000, null], [11999, null], [12000, "8s"], [15999, "8s"], [16000, "12s"],
    [18999, "12s"], [19000, "plus2"], [20999, "plus2"], [21000, "dnf"], [60000, "dnf"],
  ];
  for (const [t, call] of cases) assert.equal(b.inspectionCall(t)?.call ?? null, call, `at ${t}`);
  // the server's forced start does not end the own inspection: the warnings go on
  b.forcedStart();
  assert.equal(b.inspectionCall(19500).call, "plus2");
  assert.match(b.inspectionCall(19500).text, /\+2/);
  assert.match(b.inspectionCall(21000).text, /DNF/);
  // the first turn ends them
  b.turn("R", 19500);
  assert.equal(b.inspectionCall(22000), null);

  // each call is handed out once, in order, even when frames skip one
  const c = inspected();
  const taken = [5000, 12001, 12500, 16100, 22000, 22100].map((t) => c.takeCall(t)?.call ?? null);
  assert.deepEqual(taken, [null, "8s", null, "12s", "dnf", null]);

  // no calls for a spectator, a rotation does not end them, a DNF does
  assert.equal(inspected({ me: "eve" }).inspectionCall(13000), null);
  const d = inspected();
  d.turn("y", 12500);
  assert.equal(d.inspectionCall(13000).call, "8s");
  d.giveUp();
  assert.equal(d.inspectionCall(13000), null);
});
