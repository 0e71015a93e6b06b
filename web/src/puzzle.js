// Puzzles of the server by its size codes, and the "looks solved" test on the puzzle model.
import { Alg } from "cubing/alg";
import { KTransformation } from "cubing/kpuzzle";
import { puzzles } from "cubing/puzzles";

export const PUZZLES = new Map([
  [2, { id: "2x2x2", name: "2x2x2" }],
  [3, { id: "3x3x3", name: "3x3x3" }],
  [4, { id: "4x4x4", name: "4x4x4" }],
  [5, { id: "5x5x5", name: "5x5x5" }],
  [6, { id: "6x6x6", name: "6x6x6" }],
  [7, { id: "7x7x7", name: "7x7x7" }],
  [-1, { id: "square1", name: "Square-1" }],
  [-2, { id: "skewb", name: "Skewb" }],
  [-3, { id: "pyraminx", name: "Pyraminx" }],
]);

export function puzzleId(cubeSize) {
  return PUZZLES.get(Number(cubeSize))?.id ?? "3x3x3";
}

export function puzzleName(cubeSize) {
  return PUZZLES.get(Number(cubeSize))?.name ?? `${cubeSize}x${cubeSize}`;
}

// Whole-puzzle rotations are told apart as the server does it.
export { isRotation } from "./protocol.js";

// Moves of the puzzle model that turn the whole puzzle.
function rotationMoveNames(kpuzzle) {
  return Object.keys(kpuzzle.definition.moves).filter((name) => /^[xyz]$/.test(name) || /v$/.test(name));
}

// x, y and z as transformations where the puzzle knows them but does not define them as moves
// of its own (Skewb's own whole-puzzle moves turn it about its corners only).
function extraRotations(kpuzzle, own) {
  const out = [];
  for (const name of ["x", "y", "z"]) {
    if (own.includes(name)) continue;
    try {
      out.push(kpuzzle.moveToTransformation(name));
    } catch {
      // not a move of this puzzle
    }
  }
  return out;
}

// Each orbit position of a cube's centre orbits grouped by the face it lies on: the outer
// turn of a face cycles exactly the centres of that face.
function centreClasses(kpuzzle) {
  const classes = new Map();
  for (const orbit of kpuzzle.definition.orbits) {
    if (!orbit.orbitName.startsWith("CENTERS")) continue;
    const parent = [...Array(orbit.numPieces).keys()];
    const find = (i) => (parent[i] === i ? i : (parent[i] = find(parent[i])));
    for (const face of ["U", "D", "F", "B", "L", "R"]) {
      const move = kpuzzle.definition.moves[face];
      const perm = move?.[orbit.orbitName]?.permutation;
      if (!perm) continue;
      perm.forEach((from, to) => {
        if (from !== to) parent[find(from)] = find(to);
      });
    }
    classes.set(orbit.orbitName, parent.map((_, i) => find(i)));
  }
  return classes;
}

// The model of one puzzle with a solved test that ignores how the whole puzzle is held,
// how solid-coloured centres are turned and which of a face's identical centres sits where.
export class PuzzleModel {
  static async load(cubeSize) {
    const id = puzzleId(cubeSize);
    const kpuzzle = await puzzles[id].kpuzzle();
    return new PuzzleModel(id, kpuzzle);
  }

  constructor(id, kpuzzle) {
    this.id = id;
    this.kpuzzle = kpuzzle;
    this.bigCube = /^[4-7]x/.test(id);
    this.centres = this.bigCube ? centreClasses(kpuzzle) : new Map();
    this.rotations = this.#rotationGroup();
  }

  // Every distinct whole-puzzle rotation as a transformation, found by walking the rotation moves.
  #rotationGroup() {
    const own = rotationMoveNames(this.kpuzzle);
    const generators = own
      .map((name) => new KTransformation(this.kpuzzle, this.kpuzzle.definition.moves[name]))
      .concat(extraRotations(this.kpuzzle, own));
    const found = [this.kpuzzle.identityTransformation()];
    for (let i = 0; i < found.length && found.length < 64; ++i) {
      for (const g of generators) {
        const next = found[i].applyTransformation(g);
        if (!found.some((t) => t.isIdentical(next))) found.push(next);
      }
    }
    return found;
  }

  // The pattern after the scramble and the given moves; throws on a move the puzzle lacks.
  pattern(scramble, moves = []) {
    let p = this.kpuzzle.defaultPattern().applyAlg(new Alg(scramble || ""));
    for (const m of moves) p = p.applyAlg(new Alg(m));
    return p;
  }

  // True when the move (or short sequence) is valid on this puzzle.
  accepts(action) {
    try {
      this.kpuzzle.defaultPattern().applyAlg(new Alg(action));
      return true;
    } catch {
      return false;
    }
  }

  isSolved(pattern) {
    return this.rotations.some((r) => this.#looksDefault(pattern.applyTransformation(r)));
  }

  #looksDefault(pattern) {
    const data = pattern.patternData;
    const home = this.kpuzzle.defaultPattern().patternData;
    for (const orbit of this.kpuzzle.definition.orbits) {
      const name = orbit.orbitName;
      const cur = data[name];
      const ref = home[name];
      const classes = this.centres.get(name);
      const ignoreTurn = name.startsWith("CENTERS") && this.id !== "pyraminx";
      for (let i = 0; i < orbit.numPieces; ++i) {
        const same = classes ? classes[cur.pieces[i]] === classes[ref.pieces[i]] : cur.pieces[i] === ref.pieces[i];
        if (!same) return false;
        if (!ignoreTurn && orbit.numOrientations > 1 && cur.orientation[i] !== ref.orientation[i]) return false;
      }
    }
    return true;
  }
}
