// Random-state scrambles from the `cubing` package for velquar_server.
//
// The server starts this script once as `node cubing_worker.mjs [NODE_MODULES_DIR]` and keeps it
// running. It speaks one JSON object per line on standard input and standard output:
//
//   {"id":1,"op":"puzzles"}             -> {"id":1,"puzzles":[2,3,4,5,6,7,-1,-2,-3]}
//   {"id":2,"op":"scramble","code":4}   -> {"id":2,"scramble":"Rw2 U' ..."}
//                                       or {"id":2,"error":"..."}
//
// Puzzles are named by the server's size codes (2 to 7 for the cubes, -1 Square-1, -2 Skewb,
// -3 Pyraminx). Answers carry the id of their request; a request that cannot be read is answered
// with "id": null. The puzzle list is answered as soon as the package is found and its declared
// Node.js versions include this runtime (otherwise with an error), before its scramble code is
// loaded, so that the server's start-up does not wait for the load. Standard
// output carries nothing but answers: anything the package prints goes to standard error. The
// script ends when its standard input ends.
//
// The `cubing` package is looked up from this script's directory upwards, or in
// NODE_MODULES_DIR when that is given.

import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";
import { format } from "node:util";

const writeAnswerText = process.stdout.write.bind(process.stdout);
const toErrorStream = (chunk, encoding, callback) => process.stderr.write(chunk, encoding, callback);
// The package's search threads print through this stream as well.
process.stdout.write = toErrorStream;
for (const name of ["log", "info", "debug", "dir", "dirxml", "table", "trace", "group", "groupCollapsed"]) {
  console[name] = (...args) => process.stderr.write(format(...args) + "\n");
}

const EVENTS = new Map([
  [2, "222"],
  [3, "333"],
  [4, "444"],
  [5, "555"],
  [6, "666"],
  [7, "777"],
  [-1, "sq1"],
  [-2, "skewb"],
  [-3, "pyram"],
]);

function answer(message) {
  writeAnswerText(JSON.stringify(message) + "\n");
}

function errorText(error) {
  if (error instanceof Error) return error.message.split("\n")[0];
  return String(error);
}

function readManifest(packageDir) {
  return JSON.parse(readFileSync(join(packageDir, "package.json"), "utf8"));
}

// The file URL of one of the package's entry points, such as "cubing/scramble".
function entryPoint(packageDir, manifest, subpath) {
  let target = manifest.exports?.[`./${subpath}`];
  if (target && typeof target === "object") target = target.import ?? target.default;
  if (typeof target !== "string") throw new Error(`${packageDir} has no entry point cubing/${subpath}`);
  return pathToFileURL(join(packageDir, target)).href;
}

// The package's directory: in the given node_modules directory, else the one Node.js resolves
// from this script's directory.
function packageDirectory() {
  const modulesDir = process.argv[2];
  if (modulesDir) return join(modulesDir, "cubing");
  let dir = dirname(fileURLToPath(import.meta.resolve("cubing/scramble")));
  for (;;) {
    try {
      if (readManifest(dir).name === "cubing") return dir;
    } catch {
      // no manifest here: look further up
    }
    const parent = dirname(dir);
    if (parent === dir) throw new Error("the cubing package has no package.json");
    dir = parent;
  }
}

// Whether a version such as "v20.20.2" meets a range of the simple forms packages declare
// (">=20.16.0", "^16.13 || >=18"). A range this cannot read counts as met.
function satisfies(version, range) {
  const parse = (text) => text.replace(/^v/, "").split(".").map((n) => Number.parseInt(n, 10) || 0);
  const compare = (a, b) => {
    for (let i = 0; i < 3; ++i) if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) - (b[i] ?? 0);
    return 0;
  };
  const have = parse(version);
  const meets = (comparator) => {
    const m = /^(>=|<=|>|<|=|\^|~)?\s*v?(\d+(?:\.\d+){0,2})(?:\.[xX*])?$/.exec(comparator);
    if (!m) return null;
    const want = parse(m[2]);
    const c = compare(have, want);
    switch (m[1] ?? "=") {
      case ">=": return c >= 0;
      case "<=": return c <= 0;
      case ">": return c > 0;
      case "<": return c < 0;
      case "^": return have[0] === want[0] && c >= 0;
      case "~": return have[0] === want[0] && have[1] === want[1] && c >= 0;
      default: return m[2].split(".").every((n, i) => Number(n) === have[i]);
    }
  };
  let readable = true;
  for (const alternative of String(range).split("||")) {
    const results = alternative.trim().split(/\s+/).filter(Boolean).map(meets);
    if (results.includes(null)) readable = false;
    else if (results.every(Boolean)) return true;
  }
  return !readable;
}

let entryPoints = null;  // {scramble, search} once found
let scrambleModule = null;  // a promise of the loaded scramble entry point

function findPackage() {
  if (!entryPoints) {
    const packageDir = packageDirectory();
    const manifest = readManifest(packageDir);
    const wanted = manifest.engines?.node;
    if (wanted && !satisfies(process.version, wanted))
      throw new Error(`cubing ${manifest.version} needs Node.js ${wanted}; this runtime is ${process.version}`);
    entryPoints = {
      scramble: entryPoint(packageDir, manifest, "scramble"),
      search: entryPoint(packageDir, manifest, "search"),
    };
  }
  return entryPoints;
}

function loadScrambleModule() {
  if (!scrambleModule) {
    const urls = findPackage();
    scrambleModule = (async () => {
      const search = await import(urls.search);
      // No timing lines, and no speculative searches: the server keeps its own pool.
      search.setSearchDebug?.({
        logPerf: false,
        scramblePrefetchLevel: "none",
        showWorkerInstantiationWarnings: false,
      });
      return import(urls.scramble);
    })();
    // A failed load is reported with each scramble request; it must not end the process here.
    scrambleModule.catch(() => {});
  }
  return scrambleModule;
}

function listPuzzles(id) {
  try {
    findPackage();
  } catch (error) {
    answer({ id, error: `cannot use the cubing package: ${errorText(error)}` });
    return;
  }
  answer({ id, puzzles: [...EVENTS.keys()] });
  loadScrambleModule();  // warm up while the server goes on with its start-up
}

async function scramble(id, code) {
  const event = EVENTS.get(code);
  if (event === undefined) {
    answer({ id, error: `no scrambler for puzzle code ${JSON.stringify(code)}` });
    return;
  }
  try {
    const { randomScrambleForEvent } = await loadScrambleModule();
    const alg = await randomScrambleForEvent(event);
    answer({ id, scramble: alg.toString() });
  } catch (error) {
    answer({ id, error: errorText(error) });
  }
}

function handle(line) {
  if (line.trim() === "") return;
  let request;
  try {
    request = JSON.parse(line);
  } catch (error) {
    answer({ id: null, error: `unreadable request: ${errorText(error)}` });
    return;
  }
  const id = request !== null && typeof request === "object" && "id" in request ? request.id : null;
  switch (request?.op) {
    case "puzzles":
      listPuzzles(id);
      break;
    case "scramble":
      scramble(id, request.code);
      break;
    default:
      answer({ id, error: `unknown request: ${JSON.stringify(request?.op ?? null)}` });
  }
}

const input = createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on("line", handle);
input.on("close", () => process.exit(0));
