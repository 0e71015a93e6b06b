// The web client's settings and helpers that need no browser: the page's look, the sound
// setting and the stepping of a replay.
//   node tests/web/client_test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadLook, parseLook, resolveTheme, saveLook } from "../../web/src/look.js";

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
