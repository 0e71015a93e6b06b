// The web client's settings and helpers that need no browser: the page's look, the sound
// setting and the stepping of a replay.
//   node tests/web/client_test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadLook, parseLook, resolveTheme, saveLook } from "../../web/src/look.js";
import { Sounds, TONES, soundOn } from "../../web/src/sound.js";
import { SPEEDS, advance, moveTimes, stepTime } from "../../web/src/replay.js";

// A localStorage stand-in.
function memoryStorage() {
  const items = new Map();
  return { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => items.set(k, String(v)) };
}

test("the theme follows the system unless one is chosen; the look is remembered", () => {
  const cases = [
    ["auto", false, "light"], ["auto", true, "dark"],
    ["light", true, "light"], ["dark", false, "dark"],
  ];
  for (const [theme, prefersDark, shown] of cases) assert.equal(resolveTheme(theme, prefersDark), shown, `${theme}/${prefersDark}`);

  for (const text of [null, "", "not json", "[]", '{"theme":"neon","scheme":7}']) {
    assert.deepEqual(parseLook(text), { theme: "auto", scheme: "blue" }, String(text));
  }
  const storage = memoryStorage();
  assert.deepEqual(loadLook(storage), { theme: "auto", scheme: "blue" });
  saveLook({ theme: "dark", scheme: "purple", extra: 1 }, storage);
  assert.deepEqual(loadLook(storage), { theme: "dark", scheme: "purple" });
  saveLook({ theme: "sepia", scheme: "green" }, storage);
  assert.deepEqual(loadLook(storage), { theme: "auto", scheme: "green" }, "an unknown theme is not kept");
});

test("sounds are off under automation unless turned on, and the choice is remembered", () => {
  const cases = [
    [null, false, true], [null, true, false],
    ["on", true, true], ["off", false, false], ["garbage", false, true],
  ];
  for (const [saved, automated, on] of cases) assert.equal(soundOn(saved, automated), on, `${saved}/${automated}`);

  const storage = memoryStorage();
  const s = new Sounds({ storage, automated: true });
  assert.equal(s.on, false);
  assert.equal(s.play("tick"), false);
  assert.deepEqual(s.played, [], "a muted page asks for no sound");
  s.setOn(true); // no AudioContext in Node: nothing sounds, nothing fails
  assert.equal(new Sounds({ storage, automated: true }).on, true, "the choice is not kept");
  s.play("tick");
  s.play("nonsense");
  assert.deepEqual(s.played, ["tick"]);
  for (const [name, tones] of Object.entries(TONES)) {
    assert.ok(tones.length > 0 && tones.every((t) => t.ms > 0 && t.ms <= 400), `${name} is no short sound`);
  }
});

test("a replay steps from move to move of any player and plays at the chosen speed", () => {
  const events = [
    { t: 0, type: "COUNTDOWN_START" },
    { t: 3000, type: "INSPECTION_START" },
    { t: 5200, type: "MOVE", player: "b", val: "U" },
    { t: 5000, type: "SOLVE_START", player: "a" },
    { t: 5000, type: "MOVE", player: "a", val: "R" },
    { t: 5200, type: "MOVE", player: "a", val: "U" },
    { t: 6100, type: "MOVE", player: "a", val: "R'" },
    { t: 6100, type: "FINISH", player: "a", time: 1100 },
  ];
  const times = moveTimes(events);
  assert.deepEqual(times, [5000, 5200, 6100], "moves at one moment are one step");
  const duration = 6600;
  const cases = [
    [0, 1, 5000], [5000, 1, 5200], [5100, 1, 5200], [6100, 1, duration], [duration, 1, duration],
    [duration, -1, 6100], [5200, -1, 5000], [5100, -1, 5000], [5000, -1, 0], [0, -1, 0],
  ];
  for (const [t, dir, want] of cases) assert.equal(stepTime(times, t, dir, duration), want, `from ${t} by ${dir}`);
  assert.deepEqual(moveTimes([]), []);

  assert.ok(SPEEDS.includes(1) && SPEEDS.some((s) => s < 1) && SPEEDS.some((s) => s > 1));
  assert.equal(advance(1000, 100, 1, duration), 1100);
  assert.equal(advance(1000, 100, 4, duration), 1400);
  assert.equal(advance(1000, 100, 0.25, duration), 1025);
  assert.equal(advance(6500, 1000, 2, duration), duration, "it stops at the end");
  assert.equal(advance(1000, -50, 2, duration), 1000, "a clock that went back does not rewind");
});
