// The web client's puzzle logic on cubing's puzzle models: the solved test that finishes a
// battle, the rotation rule of the solve start and the key map.
//   node tests/web/puzzle_test.mjs      (exits 77 when the npm packages are missing)
import assert from "node:assert/strict";
import { test } from "node:test";

const cubing = await Promise.all([import("cubing/alg"), import("cubing/kpuzzle")]).catch(() => null);
if (!cubing) {
  console.log("web unit tests skipped: the npm package cubing is not installed");
  process.exit(77);
}
const [{ Alg }, { KPattern }] = cubing;
const { PuzzleModel, isRotation } = await import("../../web/src/puzzle.js");
const { keyMapFor, moveForKey, CUBE_KEYS } = await import("../../web/src/keymap.js");

// Scrambles in the notation the server's scramblers write, one per puzzle it scrambles.
const SCRAMBLES = [
  [2, "R U' F2 R' U2 F R2 U F'"],
  [3, "D2 F' L U2 B R' D L2 F2 U' R2 B2"],
  [4, "Rw U2 Fw' R D2 Uw L' Bw2 F U"],
  [5, "Rw2 Uw' F Lw D2 Bw R U' Dw2 L"],
  [6, "3Rw U 3Fw2 Lw' D B2 3Uw R'"],
  [7, "3Rw2 Uw 3Lw' F D2 3Bw R' Dw U2"],
  [-1, "(1,0) / (-3,3) / (2,-1) / (0,-3) / (-1,2) /"],
  [-2, "R L' U B' R U' L B"],
  [-3, "U L' R B' U' L R' u l' b"],
];

test("a scramble is not solved; the scramble followed by its inverse is, however the puzzle is held", async () => {
  for (const [size, scramble] of SCRAMBLES) {
    const model = await PuzzleModel.load(size);
    const undo = new Alg(scramble).invert().toString();
    assert.equal(model.isSolved(model.pattern("")), true, `${model.id} solved state`);
    assert.equal(model.isSolved(model.pattern(scramble)), false, `${model.id} scrambled`);
    assert.equal(model.isSolved(model.pattern(scramble, [undo])), true, `${model.id} undone`);
    const turns = ["y", "x'", "z2"].filter((r) => model.accepts(r));
    if (size !== -1) assert.ok(turns.length > 0, `${model.id} has rotations`);
    assert.equal(model.isSolved(model.pattern(scramble, [undo, ...turns])), true, `${model.id} undone and turned`);
    assert.equal(model.isSolved(model.pattern(scramble, [undo, scramble.split(" ")[0]])), false, `${model.id} one turn off`);
  }
});

test("identical centres of a big cube may swap within their face, not across faces", async () => {
  for (const size of [4, 5, 7]) {
    const model = await PuzzleModel.load(size);
    const home = model.kpuzzle.defaultPattern().patternData;
    const classes = model.centres.get("CENTERS");
    const swapped = (i, j) => {
      const data = JSON.parse(JSON.stringify(home));
      const p = data.CENTERS.pieces;
      [p[i], p[j]] = [p[j], p[i]];
      return new KPattern(model.kpuzzle, data);
    };
    const sameFace = classes.findIndex((c, i) => i > 0 && c === classes[0]);
    const otherFace = classes.findIndex((c) => c !== classes[0]);
    assert.equal(model.isSolved(swapped(0, sameFace)), true, `${model.id} same face`);
    assert.equal(model.isSolved(swapped(0, otherFace)), false, `${model.id} other face`);
  }
});

test("only x, y and z with any apostrophes and 2s after them are rotations", () => {
  for (const a of ["x", "X", "y'", "z2", "x2'", "x''"]) assert.equal(isRotation(a), true, a);
  for (const a of ["R", "Rw", "M", "2x", "x3", "", "/", "(1,0)", "u"]) assert.equal(isRotation(a), false, a);
});

test("the key map turns the common keys into moves and keeps only moves the puzzle has", async () => {
  const cube = await PuzzleModel.load(3);
  const map = keyMapFor(cube.id, (m) => cube.accepts(m));
  const press = (key, extra = {}) => moveForKey(map, { key, ...extra });
  assert.deepEqual(["j", "f", "i", "k", "d", "e", "h", "g", "s", "l", "w", "o"].map((k) => press(k)),
    ["U", "U'", "R", "R'", "L", "L'", "F", "F'", "D", "D'", "B", "B'"]);
  assert.deepEqual([";", "a", "t", "y", "b", "n", "p", "q", "J"].map((k) => press(k)), ["y", "y'", "x", "x", "x'", "x'", "z", "z'", "U"]);
  assert.equal(press("j", { ctrlKey: true }), null);
  assert.equal(press("1"), null);
  const keys = CUBE_KEYS.map(([k]) => k);
  assert.equal(new Set(keys).size, keys.length, "a key is mapped twice");

  const small = await PuzzleModel.load(2);
  const smallMap = keyMapFor(small.id, (m) => small.accepts(m));
  assert.equal(moveForKey(smallMap, { key: "5" }), null, "2x2x2 has no slice");
  const big = await PuzzleModel.load(6);
  const bigMoves = keyMapFor(big.id, (m) => big.accepts(m)).buttons.map((b) => b.move);
  assert.ok(bigMoves.includes("3Rw") && bigMoves.includes("Uw'"), "6x6x6 buttons reach the inner layers");
  for (const [size, needed] of [[-1, ["/", "(1,0)"]], [-2, ["R", "B'"]], [-3, ["u", "B"]]]) {
    const model = await PuzzleModel.load(size);
    const moves = keyMapFor(model.id, (m) => model.accepts(m)).buttons.map((b) => b.move);
    for (const m of needed) assert.ok(moves.includes(m), `${model.id} lacks ${m}`);
    for (const m of moves) assert.ok(model.accepts(m), `${model.id} offers ${m}`);
  }
});

test("a held key turns once, and keys typed into a text field are never turns", async () => {
  const { isTextField } = await import("../../web/src/keymap.js");
  const map = keyMapFor("3x3x3");
  assert.equal(moveForKey(map, { key: "i" }), "R");
  assert.equal(moveForKey(map, { key: "i", repeat: true }), null, "a repeat of a held key");
  const node = (tagName, extra = {}) => ({ tagName, ...extra });
  const fields = [node("INPUT"), node("INPUT", { type: "password" }), node("input", { type: "search" }), node("TEXTAREA"), node("SELECT"), node("DIV", { isContentEditable: true })];
  for (const f of fields) assert.equal(isTextField(f), true, `${f.tagName} ${f.type ?? ""}`);
  const others = [node("INPUT", { type: "checkbox" }), node("INPUT", { type: "range" }), node("BUTTON"), node("BODY"), null, undefined];
  for (const f of others) assert.equal(isTextField(f), false, `${f?.tagName} ${f?.type ?? ""}`);
});
