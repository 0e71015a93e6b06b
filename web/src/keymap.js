// Keyboard turning: the common speedcubing key map, per puzzle family.
// Keys are KeyboardEvent.key values in lower case.

// Cubes (2x2x2 to 7x7x7): both hands turn the faces, the middle of the keyboard rotates.
export const CUBE_KEYS = [
  ["j", "U"], ["f", "U'"],
  ["i", "R"], ["k", "R'"],
  ["d", "L"], ["e", "L'"],
  ["h", "F"], ["g", "F'"],
  ["s", "D"], ["l", "D'"],
  ["w", "B"], ["o", "B'"],
  ["u", "Rw"], ["m", "Rw'"],
  ["v", "Lw"], ["r", "Lw'"],
  ["5", "M"], ["6", "M"], ["x", "M'"], [".", "M'"],
  [";", "y"], ["a", "y'"],
  ["t", "x"], ["y", "x"], ["b", "x'"], ["n", "x'"],
  ["p", "z"], ["q", "z'"],
];

// Pyraminx and Skewb: the same hands on their four faces, the same rotation keys.
const CORNER_KEYS = [
  ["j", "U"], ["f", "U'"],
  ["i", "R"], ["k", "R'"],
  ["d", "L"], ["e", "L'"],
  ["w", "B"], ["o", "B'"],
  [";", "y"], ["a", "y'"],
  ["t", "x"], ["b", "x'"],
  ["p", "z"], ["q", "z'"],
];

const PYRAMINX_TIPS = [["u", "u"], ["m", "u'"], ["v", "l"], ["r", "l'"], ["y", "r"], ["n", "r'"], ["h", "b"], ["g", "b'"]];

// Square-1: the top and bottom layers by one twelfth, and the slash.
const SQUARE1_KEYS = [
  ["j", "(1,0)"], ["f", "(-1,0)"],
  ["s", "(0,1)"], ["l", "(0,-1)"],
  ["i", "(3,0)"], ["e", "(-3,0)"],
  ["k", "(0,3)"], ["d", "(0,-3)"],
  ["/", "/"],
];

function keysFor(puzzleId) {
  if (puzzleId === "square1") return SQUARE1_KEYS;
  if (puzzleId === "pyraminx") return [...CORNER_KEYS, ...PYRAMINX_TIPS];
  if (puzzleId === "skewb") return CORNER_KEYS;
  return CUBE_KEYS;
}

// Extra buttons for turns that have no key: the inner and wide layers of the bigger cubes.
function extraButtons(puzzleId) {
  const n = Number(puzzleId[0]);
  if (!(n >= 4)) return [];
  const out = [];
  for (const face of ["U", "D", "F", "B"]) out.push(`${face}w`, `${face}w'`);
  for (let depth = 3; depth <= Math.floor(n / 2); ++depth) {
    for (const face of ["R", "L", "U", "D", "F", "B"]) out.push(`${depth}${face}w`, `${depth}${face}w'`);
  }
  return out;
}

// The key map of a puzzle, keeping only moves that the puzzle model accepts.
// Returns { keys: Map(key -> move), buttons: [{ move, keys: [...] }] }.
export function keyMapFor(puzzleId, accepts = () => true) {
  const keys = new Map();
  const byMove = new Map();
  for (const [key, move] of keysFor(puzzleId)) {
    if (!accepts(move)) continue;
    keys.set(key, move);
    if (!byMove.has(move)) byMove.set(move, []);
    byMove.get(move).push(key);
  }
  for (const move of extraButtons(puzzleId)) {
    if (accepts(move) && !byMove.has(move)) byMove.set(move, []);
  }
  const buttons = [...byMove.entries()].map(([move, k]) => ({ move, keys: k }));
  return { keys, buttons };
}

// The move of a key press, or null. Presses with Ctrl, Alt or Meta are left to the browser,
// and a held key turns once: its repeats are no turns.
export function moveForKey(keyMap, event) {
  if (event.ctrlKey || event.altKey || event.metaKey || event.repeat) return null;
  return keyMap.keys.get(String(event.key).toLowerCase()) ?? null;
}

const TEXT_INPUTS = new Set(["text", "password", "search", "email", "number", "tel", "url"]);

// Whether typing into this element writes text (then keys are never turns).
export function isTextField(node) {
  if (!node?.tagName) return false;
  const tag = node.tagName.toUpperCase();
  if (tag === "TEXTAREA" || tag === "SELECT" || node.isContentEditable) return true;
  return tag === "INPUT" && TEXT_INPUTS.has(String(node.type || "text").toLowerCase());
}
