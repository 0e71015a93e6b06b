// The web client's settings and helpers that need no browser: the page's look, the sound
// setting and the stepping of a replay.
//   node tests/web/client_test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadLook, parseLook, resolveTheme, saveLook } from "../../web/src/look.js";
import { Sounds, TONES, soundOn } from "../../web/src/sound.js";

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
