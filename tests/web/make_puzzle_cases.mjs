// Writes tests/data/puzzle_cases.json, the table of puzzle cases that both the server's puzzle
// models (tests/puzzle_cases_test.cpp) and the web client's (tests/web/puzzle_cases_test.mjs)
// must answer alike. Expected values come from the web client's model; run it again only to
// extend the table, and review what changed.
//   node tests/web/make_puzzle_cases.mjs
import { writeFileSync } from "node:fs";
import { Alg } from "cubing/alg";
import { PuzzleModel } from "../../web/src/puzzle.js";

// Scrambles in the notation of the server's scramblers and of the outside generator. The
// Square-1 ones are legal on a real puzzle (no slash cuts through a corner).
const SCRAMBLES = [
  [2, "R U' F2 R' U2 F R2 U F'"],
  [3, "D2 F' L U2 B R' D L2 F2 U' R2 B2"],
  [3, "L2 U' B2 R2 D F2 U' L2 U R2 B' L' D2 F' L U' B' R D' U2"],
  [4, "Rw U2 Fw' R D2 Uw L' Bw2 F U"],
  [4, "F' B2 R2 F2 R2 D' R2 F2 D' F2 U F2 D' B' L' B' R' F2 U2 Rw2 Fw2 B' D F Rw2 D Rw2 B D' L2 R2 Rw' U' Rw2 U' D' F2 Fw L' Uw' Rw2 D' L Uw2"],
  [5, "Rw2 Uw' F Lw D2 Bw R U' Dw2 L"],
  [6, "3Rw U 3Fw2 Lw' D B2 3Uw R'"],
  [7, "3Rw2 Uw 3Lw' F D2 3Bw R' Dw U2"],
  [7, "L' 3Lw2 3Bw2 Lw' Rw 3Bw L Fw' L2 Bw Rw' 3Uw2 B 3Bw2 Uw' Fw2 3Dw Lw' Dw Uw2 L U' 3Fw2 B2 Dw2 Lw' U' 3Lw' 3Dw' 3Uw 3Fw R2 Uw2 F Fw' 3Rw' 3Uw2 3Bw D 3Lw2 3Dw U' 3Rw D 3Rw' 3Bw' 3Rw' Dw 3Lw2 3Fw 3Rw' Bw' D Uw F2 3Rw' Bw2 R Fw2 3Rw2 3Dw' L2 3Uw2 F2 3Fw' 3Lw' 3Uw2 3Fw U' 3Bw2 U' L2 Dw 3Lw' Dw2 Rw2 3Dw2 Rw2 3Dw2 3Uw2 Dw2 R' Dw 3Rw 3Uw2 D Lw' 3Bw2 U2 3Lw2 3Dw' Lw 3Rw2 3Dw2 3Rw2 F Lw2 3Rw2 Dw' U'"],
  [-1, "(1,0) / (-3,3) / (2,-1) / (0,-3) / (-3,0) /"],
  [-1, "(0, 5) / (1, -5) / (0, -3) / (-1, 2) / (-3, 0) / (-5, 4) / (5, 0) / (0, 3) / (3, 0) / (-6, 2) / (2, -2) / (5, 2)"],
  [-2, "R L' U B' R U' L B"],
  [-2, "U L U R' U' L U B L B' L"],
  [-3, "U L' R B' U' L R' u l' b"],
  [-3, "L' B R' L R U R L' u l r' b"],
];

// Sequences whose outcome tells the puzzles' geometry apart: slices, wide turns and rotations
// against the outer turns, and the tips and rotations of Pyraminx and Skewb.
const RELATIONS = [
  [3, "Rw R' M"], [3, "r L' x'"], [3, "E U' D y"], [3, "S F' B z"], [3, "M E S M' E' S'"], [3, "x y z"],
  [3, "2R R Rw'"], [3, "u U' E"], [3, "M2 E2 S2 M2 E2 S2"],
  [4, "Rw Lw' x'"], [4, "r Rw'"], [4, "2R R Rw'"], [4, "m 2-3Lw'"], [4, "2-3Rw 2R' 3R'"], [4, "3Rw R' 2R' 3R'"],
  [4, "Uw U' 2U'"], [4, "3Fw 4B y"], [4, "3Fw 4B z'"], [4, "Rv x'"], [4, "e 2-3Dw'"], [4, "s 2-3Fw'"],
  [5, "M 3L'"], [5, "3Rw Lw' x'"], [5, "m 2-4Lw'"], [5, "E 3D'"], [5, "S 3F'"], [5, "3r 3Rw'"], [5, "4Rw 5L' x'"],
  [6, "3Rw 3Lw' x'"], [6, "3Uw 3Dw' y'"], [6, "5Rw L' x'"], [6, "2-5Rw L' R' x'"], [6, "4R 3L"],
  [7, "3Rw 4Lw' x'"], [7, "M 4L'"], [7, "4Rw 3Lw' x'"], [7, "3Bw 3Fw' z"], [7, "m 2-6Lw'"], [7, "7R L'"],
  [2, "R L' x'"], [2, "U D' y'"], [2, "F B' z'"], [2, "x y z"],
  [-2, "x y z"], [-2, "R R R"], [-2, "R2 R"], [-2, "x2 y2 z2"], [-2, "x y x' y'"],
  [-3, "U u' u' u'"], [-3, "y Uv'"], [-3, "U U U"], [-3, "u u u"], [-3, "R r'"], [-3, "Lv Lv Lv"],
  [-1, "/ /"], [-1, "(6,0) (6,0)"], [-1, "(3,0)"], [-1, "(0,-3) (0,3)"], [-1, "(1,0) / (-1,0)"],
  [-1, "(1,0) / / (-1,0)"], [-1, "/ (6,6) / (6,6)"], [-1, "/ (6,0) / (6,0)"], [-1, "(0,6) / (0,6) /"],
];

// Words whose order (the number of repetitions that first solves the puzzle) depends on how the
// turns sit relative to each other.
const WORDS = [
  [2, "R U"], [2, "R U' F"], [2, "x U"],
  [3, "R U"], [3, "R U' F"], [3, "M U"], [3, "Rw U"], [3, "R y"], [3, "S R"], [3, "E F"],
  [4, "Rw U"], [4, "2R U"], [4, "R Uw'"], [4, "3Rw F"], [4, "m U"],
  [5, "2R U"], [5, "3Rw F"], [5, "M U"],
  [6, "3R U"], [6, "3Uw R"],
  [7, "3R U"], [7, "M F"], [7, "3Fw U"],
  [-2, "R U"], [-2, "R L"], [-2, "R U L"], [-2, "R U B"], [-2, "R x"], [-2, "U B' L"], [-2, "L y"], [-2, "B z"],
  [-3, "U L"], [-3, "U L R"], [-3, "U r"], [-3, "U y"], [-3, "L R' B"], [-3, "u L"], [-3, "B Rv"],
  [-1, "(1,0) / (0,-1) /"], [-1, "(1,0) / (-1,-1) /"], [-1, "(3,0) / (3,0) /"], [-1, "(1,2) / (2,1) /"],
  [-1, "(1,0) / (-1,0) /"], [-1, "(0,-1) / (0,1) /"], [-1, "(1,0) / (3,0) /"], [-1, "(-2,1) / (3,3) /"],
];

// Tokens whose acceptance both models must agree on.
const TOKENS = {
  cube: ["R", "R'", "R2", "R2'", "R3", "R0", "R10", "Rw", "Rw2'", "r", "r'", "2R", "3R", "4R", "2r", "3r", "3Rw",
    "4Rw", "5Rw", "6Rw", "2-3Rw", "1-2Rw", "2-4Rw", "M", "M2", "E'", "S", "m", "e'", "s2", "x", "y'", "z2", "Uv",
    "Rv'", "u", "l2", "f'", "Q", "R'2", "Rww", "x2w", "2x", "RU", "", "(1,0)", "/", "w", "R''"],
  "-1": ["/", "(1,0)", "(1, 0)", "(-5,6)", "(12,0)", "R", "(1)", "(1,0,0)", "1,0", "(a,b)", "//"],
  "-2": ["R", "U'", "L2", "B", "x", "y'", "z2", "M", "Rw", "u", "r", "R'2", "Q"],
  "-3": ["U", "L'", "R2", "B", "u", "l'", "r", "b2", "y", "y'", "Uv", "Bv'", "x", "z", "M", "Rw", "Q", "U'2"],
};

const models = new Map();
async function model(code) {
  if (!models.has(code)) models.set(code, await PuzzleModel.load(code));
  return models.get(code);
}

function split(text) {
  return text.replace(/\(\s*(-?\d+)\s*,\s*(-?\d+)\s*\)/g, "($1,$2)").match(/\([^)]*\)|\/|[^\s/(]+/g) ?? [];
}

async function solved(code, scramble, moves) {
  const m = await model(code);
  return m.isSolved(m.pattern(scramble, moves));
}

function invert(code, scramble) {
  if (code !== -1) return new Alg(scramble).invert().toString();
  // Square-1: undo the pairs and slashes in reverse order.
  return split(scramble).reverse().map((t) => (t === "/" ? t : t.replace(/-?\d+/g, (n) => String(-Number(n)) ))).join(" ");
}

// True when no slash of the Square-1 sequence cuts through a corner on a real puzzle (the web
// client's model lets every slash through). Wedges 0-11 are the top, 12-23 the bottom; the
// corners are the wedge pairs below.
const CORNER_PAIRS = [[0, 1], [3, 4], [6, 7], [9, 10], [13, 14], [16, 17], [19, 20], [22, 23]];
function legalSquare1(tokens) {
  const partner = new Map(CORNER_PAIRS.flatMap(([a, b]) => [[a, b], [b, a]]));
  let st = [...Array(24).keys()];
  for (const tok of tokens) {
    if (tok === "/") {
      const cut = (x, y) => partner.get(st[x]) === st[y];
      if (cut(5, 6) || cut(11, 0) || cut(17, 18) || cut(23, 12)) return false;
      const n = st.slice();
      for (let i = 0; i < 6; i++) [n[6 + i], n[12 + i]] = [st[12 + i], st[6 + i]];
      st = n;
    } else {
      const [a, b] = tok.slice(1, -1).split(",").map(Number);
      st = st.map((_, i) => (i < 12 ? st[(((i - a) % 12) + 12) % 12] : st[12 + (((i - 12 - b) % 12) + 12) % 12]));
    }
  }
  return true;
}

const cases = [];
async function add(code, scramble, moves, note) {
  if (code === -1 && !legalSquare1([...split(scramble), ...moves])) throw new Error(`a slash is blocked: ${scramble} | ${moves.join(" ")}`);
  cases.push({ code, scramble, moves, solved: await solved(code, scramble, moves), note });
}

for (const [code, scramble] of SCRAMBLES) {
  const undo = split(invert(code, scramble));
  const m = await model(code);
  const turns = ["y", "x'", "z2"].filter((r) => m.accepts(r));
  await add(code, scramble, [], "scrambled");
  await add(code, scramble, undo, "undone");
  await add(code, scramble, [...undo, ...turns], "undone and turned");
  await add(code, scramble, [...undo, split(scramble)[0]], "one turn off");
  await add(code, scramble, undo.slice(0, -1), "last turn missing");
}
for (const [code, seq] of RELATIONS) await add(code, "", split(seq), "relation");
for (const [code, word] of WORDS) {
  const m = await model(code);
  let p = m.pattern("");
  let order = 0;
  do {
    p = p.applyAlg(new Alg(word.replace(/\(\s*(-?\d+)\s*,\s*(-?\d+)\s*\)/g, "($1,$2)")));
    ++order;
  } while (!m.isSolved(p) && order < 5000);
  if (order >= 5000) throw new Error(`${word} has no small order`);
  const repeat = (k) => Array.from({ length: k }, () => split(word)).flat();
  if (code === -1 && !legalSquare1(repeat(order))) continue;  // blocked on a real puzzle
  await add(code, "", repeat(order), `word order ${order}`);
  if (order > 1) await add(code, "", repeat(order - 1), `word order ${order}, one short`);
}
// A big cube's identical centres may trade places within their face: commutators of inner
// slices with face turns that, repeated, first look solved while centres have moved. A single
// centre 3-cycle across faces is not solved.
for (const [code, word, power] of [
  [4, "U2 2R' 2L U' 2L' 2R U2' U", 5], [5, "3U 2F F 3U' F' 2F'", 5],
  [6, "2L' 2R R U' R' 2R' 2L U", 6], [7, "R 2R 2L' U 2L 2R' R' U'", 6],
  [4, "2R U 2L' U' 2R' U 2L U'", 1], [5, "2R U 2L' U' 2R' U 2L U'", 1], [7, "3R U 3L' U' 3R' U 3L U'", 1],
]) {
  const m = await model(code);
  const repeat = (k) => Array.from({ length: k }, () => split(word)).flat();
  const p = m.pattern("", repeat(power));
  const moved = !p.isIdentical(m.kpuzzle.defaultPattern());
  if (!moved) throw new Error(`${word} moves no centre`);
  await add(code, "", repeat(power), power > 1 ? "centres swapped within faces" : "centres cycled across faces");
  if (power > 1) await add(code, "", repeat(power - 1), "centres swapped, one repetition short");
}

const tokens = {};
for (const [key, list] of Object.entries(TOKENS)) {
  for (const code of key === "cube" ? [2, 3, 4, 5, 6, 7] : [Number(key)]) {
    const m = await model(code);
    tokens[code] = { accepted: list.filter((t) => t !== "" && m.accepts(t)), rejected: list.filter((t) => t === "" || !m.accepts(t)) };
  }
}

const out = new URL("../data/puzzle_cases.json", import.meta.url);
const lines = cases.map((c) => "    " + JSON.stringify(c));
writeFileSync(out, `{\n  "cases": [\n${lines.join(",\n")}\n  ],\n  "tokens": ${JSON.stringify(tokens, null, 2).replace(/\n/g, "\n  ")}\n}\n`);
console.log(`${cases.length} cases written`);
process.exit(0);
