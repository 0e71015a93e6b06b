// The shared table of puzzle cases (tests/data/puzzle_cases.json) through the web client's
// puzzle model; the server's models answer the same table in tests/puzzle_cases_test.cpp.
//   node tests/web/puzzle_cases_test.mjs      (exits 77 when the npm package cubing is missing)
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

const cubing = await import("cubing/kpuzzle").catch(() => null);
if (!cubing) {
  console.log("puzzle case tests skipped: the npm package cubing is not installed");
  process.exit(77);
}
const { PuzzleModel } = await import("../../web/src/puzzle.js");
const table = JSON.parse(readFileSync(new URL("../data/puzzle_cases.json", import.meta.url), "utf8"));

const models = new Map();
async function model(code) {
  if (!models.has(code)) models.set(code, await PuzzleModel.load(code));
  return models.get(code);
}

test("every case of the table is solved or not as the table says", async () => {
  for (const c of table.cases) {
    const m = await model(c.code);
    const moves = c.moves.map((t) => t.replace(/\(\s*(-?\d+)\s*,\s*(-?\d+)\s*\)/g, "($1,$2)"));
    const scramble = c.scramble.replace(/\(\s*(-?\d+)\s*,\s*(-?\d+)\s*\)/g, "($1,$2)");
    assert.equal(m.isSolved(m.pattern(scramble, moves)), c.solved, `${c.code} ${c.note}: ${c.scramble} | ${c.moves.join(" ")}`);
  }
});

test("the models accept and refuse the same turns", async () => {
  for (const [code, { accepted, rejected }] of Object.entries(table.tokens)) {
    const m = await model(Number(code));
    for (const t of accepted) assert.equal(m.accepts(t), true, `${code} accepts ${t}`);
    for (const t of rejected) assert.equal(t !== "" && m.accepts(t), false, `${code} refuses ${t}`);
  }
});
