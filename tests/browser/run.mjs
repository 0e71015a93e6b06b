// Browser stories of the web client in headless Chromium against a real server.
//   node tests/browser/run.mjs SERVER_BINARY BUILD_DIR
// Exits 77 (skipped) when Chromium, the npm packages or the bundled client are missing.
// Screenshots go to BUILD_DIR/web-shots/.
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, openSync, rmSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const SKIP = 77;
const CHROMIUM = process.env.VELQUAR_CHROMIUM ?? "/usr/bin/chromium";
const [binaryArg, buildArg] = process.argv.slice(2);
const binary = resolve(binaryArg ?? "build/velquar_server");
const buildDir = resolve(buildArg ?? "build");
const webDir = join(buildDir, "web");
const shotDir = join(buildDir, "web-shots");
const STORY_LIMIT_MS = 90000;
const WAIT_MS = 15000;

function skip(why) {
  console.log(`browser tests skipped: ${why}`);
  process.exit(SKIP);
}

if (!existsSync(CHROMIUM)) skip(`no Chromium at ${CHROMIUM} (scripts/bootstrap installs it)`);
if (!existsSync(binary)) skip(`no server binary at ${binary}`);
if (!existsSync(join(webDir, "index.html")) || !existsSync(join(webDir, "app.js"))) skip(`no bundled client in ${webDir}`);
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  skip("the npm package playwright-core is not installed (run scripts/bootstrap)");
}

// ------------------------------------------------------------------ server

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once("error", rej);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForPort(port, limitMs) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    const ok = await new Promise((r) => {
      const s = connect(port, "127.0.0.1");
      s.once("connect", () => (s.destroy(), r(true)));
      s.once("error", () => r(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error(`nothing listens on port ${port} after ${limitMs} ms`);
}

// The server runs from a temporary copy, so its server_data is fresh; the bundled client
// is copied beside it, where the door looks for it.
async function startServer() {
  const dir = mkdtempSync(join(tmpdir(), "velquar_web_"));
  const exe = join(dir, "velquar_server");
  copyFileSync(binary, exe);
  chmodSync(exe, 0o755);
  cpSync(webDir, join(dir, "web"), { recursive: true });
  const tcpPort = await freePort();
  const webPort = await freePort();
  // The inspection is long enough for both pages of a story to see it on a busy machine; no
  // story waits for its end.
  const args = ["--host", "127.0.0.1", "--port", String(tcpPort), "--web-port", String(webPort),
    "--countdown", "500", "--inspection", "10000", "--scrambler", "random"];
  const child = spawn(exe, args, { cwd: dir, stdio: ["ignore", openSync(join(dir, "server.out"), "w"), openSync(join(dir, "server.err"), "w")] });
  const server = { dir, tcpPort, webPort, child, base: `http://127.0.0.1:${webPort}/` };
  await waitForPort(tcpPort, 10000);
  await waitForPort(webPort, 10000);
  return server;
}

async function stopServer(server) {
  if (server.child.exitCode === null) {
    server.child.kill("SIGTERM");
    const ended = await Promise.race([new Promise((r) => server.child.once("exit", () => r(true))), sleep(5000).then(() => false)]);
    if (!ended) server.child.kill("SIGKILL");
  }
  rmSync(server.dir, { recursive: true, force: true });
}

// ------------------------------------------------------------------ a TCP player

class TcpPlayer {
  constructor(port) {
    this.messages = [];
    this.waiters = [];
    this.socket = connect(port, "127.0.0.1");
    this.socket.setEncoding("utf8");
    let buffer = "";
    this.socket.on("data", (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        if (!line.trim()) continue;
        this.messages.push(JSON.parse(line));
        this.#check();
      }
    });
    this.socket.on("error", () => {});
  }

  send(type, payload = {}, roomId = null) {
    this.socket.write(`${JSON.stringify({ type, room_id: roomId, payload })}\n`);
  }

  // The first message, from the position `from` on, that matches; bounded by `limitMs`.
  waitFor(pred, limitMs = WAIT_MS, from = 0) {
    const found = this.messages.slice(from).find(pred);
    if (found) return Promise.resolve(found);
    return new Promise((res, rej) => {
      const w = { pred, from, res, timer: null };
      w.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        rej(new Error(`TCP player: no matching message within ${limitMs} ms`));
      }, limitMs);
      this.waiters.push(w);
    });
  }

  #check() {
    for (const w of [...this.waiters]) {
      const found = this.messages.slice(w.from).find(w.pred);
      if (found) {
        clearTimeout(w.timer);
        this.waiters.splice(this.waiters.indexOf(w), 1);
        w.res(found);
      }
    }
  }

  close() {
    this.socket.destroy();
  }
}

// ------------------------------------------------------------------ browser helpers

function check(cond, what) {
  if (!cond) throw new Error(what);
}

async function openPage(browser, server, viewport = { width: 1280, height: 900 }, options = {}) {
  const context = await browser.newContext({ viewport, ...options });
  const page = await context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  await page.goto(server.base);
  await page.waitForSelector('#conn[data-state="connected"]');
  return page;
}

async function register(page, userId, password) {
  await page.fill("#signin-user", userId);
  await page.fill("#signin-pass", password);
  await page.click("#register-btn");
  await page.waitForSelector('body[data-screen="lobby"]');
  await page.waitForFunction((id) => document.querySelector("#me").title.endsWith(id), userId);
}

async function createRoom(page, { name, puzzle, seats = 2 }) {
  await page.fill("#create-name", name);
  await page.selectOption("#create-puzzle", String(puzzle));
  await page.fill("#create-seats", String(seats));
  await page.click('#create-form button[type="submit"]');
  await page.waitForSelector('body[data-screen="room"]');
  return page.evaluate(() => window.velquar.room.room_id);
}

// An axe-core scan of the page as it stands; returns the serious and critical findings as text,
// and those of the rules named here whatever their impact.
const AXE_ALWAYS = new Set(["page-has-heading-one", "empty-table-header"]);
const rootRequire = createRequire(join(dirname(dirname(dirname(fileURLToPath(import.meta.url)))), "package.json"));
let axePath = null;
try {
  axePath = rootRequire.resolve("axe-core/axe.min.js");
} catch {
  axePath = null;
}

async function axeFindings(page, where) {
  check(axePath, "the npm package axe-core is not installed (run scripts/bootstrap)");
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ path: axePath });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 3).map((n) => n.target.join(" ")) }));
  });
  return violations.filter((v) => v.impact === "serious" || v.impact === "critical" || AXE_ALWAYS.has(v.id))
    .map((v) => `${where}: ${v.id} (${v.impact}) at ${v.nodes.join(", ")}`);
}

async function shot(page, name) {
  await page.screenshot({ path: join(shotDir, `${name}.png`) });
}

// The turns that undo a scramble, in order.
function inverse(scramble) {
  return scramble.trim().split(/\s+/).reverse().map((m) => {
    if (m.endsWith("2")) return m;
    if (m.endsWith("'")) return m.slice(0, -1);
    return `${m}'`;
  });
}

// Types one turn through the key map shown on the page (a half turn is two quarter turns);
// a turn without a key is clicked on its button.
async function typeTurn(page, move) {
  const half = /2'?$/.test(move);
  const quarter = half ? move.replace(/2'?$/, "") : move;
  const key = await page.evaluate((m) => {
    const b = document.querySelector(`#keymap button[data-move="${CSS.escape(m)}"] kbd`);
    return b ? b.textContent.split(" ")[0] : null;
  }, quarter);
  for (let i = 0; i < (half ? 2 : 1); ++i) {
    if (key) await page.keyboard.press(key === "SPACE" ? " " : key.toLowerCase());
    else await page.click(`#keymap button[data-move="${quarter}"]`);
  }
}

// ------------------------------------------------------------------ stories

const stories = [];
const story = (name, fn) => stories.push({ name, fn });
const shared = {};

story("two pages battle on 3x3x3; the solver wins and the other saw its cube move", async ({ browser, server }) => {
  const a = await openPage(browser, server);
  const b = await openPage(browser, server);
  await register(a, "alice01", "secret-a");
  await register(b, "bobby02", "secret-b");
  const roomId = await createRoom(a, { name: "Story One", puzzle: 3 });
  await b.click('#online-list li[data-name="alice01"] button:has-text("Add friend")');
  await b.waitForSelector('#friend-list li[data-friend="alice01"][data-status="in_room"]');
  await b.waitForSelector('#online-list li[data-name="alice01"][data-friend="true"]');
  await b.waitForSelector(`#room-list tr[data-room="${roomId}"]`);
  await shot(b, "1-lobby");
  await b.click(`#room-list tr[data-room="${roomId}"] button:has-text("Join")`);
  await b.waitForSelector('body[data-screen="room"]');
  await a.fill("#room-chat-input", "good luck");
  await a.press("#room-chat-input", "Enter");
  await b.waitForSelector('#room-chat .line:has-text("good luck")');
  await b.click("#seat-take");
  await a.waitForSelector('#seat-list li[data-name="bobby02"][data-seated="true"]');
  await a.click("#ready");
  await b.waitForSelector('#seat-list li[data-name="alice01"][data-ready="true"]');
  await b.click("#ready");
  for (const p of [a, b]) await p.waitForSelector('#phase[data-phase="inspection"]');
  check(await a.isDisabled("#ready"), "readiness can change during the battle");
  const scramble = (await a.textContent("#scramble")).trim();
  check(scramble.length > 0, "no scramble shown");
  check((await b.textContent("#scramble")).trim() === scramble, "the pages show different scrambles");
  const solution = inverse(scramble);
  let typed = 0;
  for (const move of solution) {
    await typeTurn(a, move);
    typed += /2'?$/.test(move) ? 2 : 1;
    if (typed >= 8 && !shared.battleShot) {
      await b.waitForFunction((n) => Number(document.querySelector('#opponents .cube[data-player="alice01"]').dataset.moves) >= n, typed);
      await a.waitForTimeout(300);
      await shot(a, "1-battle-in-progress");
      shared.battleShot = join(shotDir, "1-battle-in-progress.png");
    }
  }
  await a.waitForSelector('#phase[data-phase="finished"]');
  await b.waitForFunction((n) => Number(document.querySelector('#opponents .cube[data-player="alice01"]').dataset.moves) === n, typed);
  await b.waitForSelector('#opponents .cube[data-player="alice01"][data-state="finished"]');
  await b.click("#dnf");
  for (const p of [a, b]) {
    await p.waitForSelector("#results:not([hidden]) tbody tr");
    const first = await p.$eval("#results tbody tr", (tr) => [tr.dataset.player, tr.dataset.status]);
    check(first[0] === "alice01" && first[1] === "WIN", `results lead with ${first}`);
    const second = await p.$eval("#results tbody tr:nth-child(2)", (tr) => tr.dataset.status);
    check(second === "DNF", `the second result is ${second}`);
  }
  await shot(b, "1-results");
  shared.solver = { page: a, moves: typed };
  await b.context().close();
});

story("the replay page plays the saved battle to the solved state, steps move by move by keys and plays faster", async ({ server }) => {
  check(shared.solver, "needs the battle of the first story");
  const a = shared.solver.page;
  await a.goto(`${server.base}#/replays`);
  await a.waitForSelector('#replay-list tr[data-path*="custom_room/spectators_on/3x3/"]');
  await a.click('#replay-list tr[data-path*="custom_room/spectators_on/3x3/"] a');
  await a.waitForSelector('#replay-cubes .cube[data-player="alice01"]');
  const before = await a.$eval('#replay-cubes .cube[data-player="alice01"]', (c) => c.dataset.solved);
  check(before !== "true", "the replay starts solved");
  await a.click("#replay-play");
  await a.waitForSelector('#replay-view[data-ended="true"]', { timeout: 60000 });
  await a.waitForSelector('#replay-cubes .cube[data-player="alice01"][data-solved="true"]');
  const moves = await a.$eval('#replay-cubes .cube[data-player="alice01"]', (c) => Number(c.dataset.moves));
  check(moves === shared.solver.moves, `the replay shows ${moves} moves, the solve had ${shared.solver.moves}`);
  await a.fill("#replay-scrub", "0");
  await a.waitForSelector('#replay-cubes .cube[data-player="alice01"][data-moves="0"]');
  // the keys step move by move and play at the chosen speed
  const shownMoves = () => a.$eval('#replay-cubes .cube[data-player="alice01"]', (c) => Number(c.dataset.moves));
  await a.evaluate(() => document.activeElement?.blur());
  for (const [key, want] of [["ArrowRight", 1], ["ArrowRight", 2], ["ArrowLeft", 1]]) {
    await a.keyboard.press(key);
    await a.waitForFunction((n) => Number(document.querySelector('#replay-cubes .cube[data-player="alice01"]').dataset.moves) === n, want);
  }
  await a.click("#replay-step");
  check((await shownMoves()) === 2, `a click on the step button shows ${await shownMoves()} moves`);
  await a.selectOption("#replay-speed", "4");
  await a.evaluate(() => document.activeElement?.blur());
  await a.keyboard.press(" ");
  check((await a.textContent("#replay-play")) === "Pause", "space does not play");
  await a.waitForSelector('#replay-view[data-ended="true"]', { timeout: 30000 });
  check((await shownMoves()) === shared.solver.moves, "the fast playback does not reach the end");
  await shot(a, "4-replay");
});

story("reload keeps the user id, never the password; a wrong password shows the refusal", async ({ server }) => {
  const a = shared.solver?.page;
  check(a, "needs the page of the first story");
  await a.goto(server.base);
  await a.reload();
  await a.waitForSelector('#conn[data-state="connected"]');
  await a.waitForSelector('body[data-screen="signin"]');
  check((await a.inputValue("#signin-user")) === "alice01", "the user id is not kept");
  const stored = await a.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  check(!stored.includes("secret-a"), "the password was stored");
  await a.fill("#signin-pass", "not-her-password");
  await a.click("#login-btn");
  await a.waitForFunction(() => document.querySelector("#signin-msg").textContent === "Wrong password");
  await shot(a, "5-wrong-password");
  await a.fill("#signin-pass", "secret-a");
  await a.click("#login-btn");
  await a.waitForSelector('body[data-screen="lobby"]');
  await a.context().close();
});

story("a browser player battles a TCP player on Pyraminx and sees its moves", async ({ browser, server }) => {
  const c = await openPage(browser, server);
  await register(c, "carol03", "secret-c");
  const roomId = await createRoom(c, { name: "Pyra Duel", puzzle: -3 });
  const t = new TcpPlayer(server.tcpPort);
  t.send("REGISTER", { user_id: "tcpdave", password: "secret-t", protocol_version: 1 });
  await t.waitFor((m) => m.type === "REGISTER_OK");
  t.send("LOGIN", { user_id: "tcpdave", password: "secret-t", protocol_version: 1 });
  await t.waitFor((m) => m.type === "LOGIN_OK");
  t.send("ROOM_JOIN", { password: "" }, roomId);
  await t.waitFor((m) => m.type === "ROOM_UPDATE" && m.room_id === roomId);
  t.send("SEAT_TAKE", {}, roomId);
  t.send("READY", {}, roomId);
  await c.waitForSelector('#seat-list li[data-name="tcpdave"][data-ready="true"]');
  await c.click("#ready");
  const inspection = await t.waitFor((m) => m.type === "BATTLE_INSPECTION");
  await c.waitForSelector('#phase[data-phase="inspection"]');
  check(inspection.payload.scramble === (await c.textContent("#scramble")).trim(), "the browser shows another scramble");
  await c.waitForSelector('#keymap button[data-move="u"]');
  const tcpMoves = ["U", "R'", "l", "B"];
  tcpMoves.forEach((action, i) => t.send("MOVE", { action, timestamp: 100 * (i + 1), solve_start_timestamp: i === 0 ? 100 : 0 }, roomId));
  await c.waitForSelector('#opponents .cube[data-player="tcpdave"][data-moves="4"]');
  const shown = (await c.textContent('#opponents .cube[data-player="tcpdave"] .cube-moves')).trim();
  check(shown === tcpMoves.join(" "), `the opponent cube shows "${shown}"`);
  const mark = t.messages.length;
  await c.keyboard.press("i"); // R
  await c.click('#keymap button[data-move="u"]'); // a tip, by click
  const relayed = await t.waitFor((m) => m.type === "MOVE" && m.payload.player_name === "carol03" && m.payload.action === "u", WAIT_MS, mark);
  check(relayed.payload.timestamp > 0, "the browser's move carries no time");
  check(t.messages.slice(mark).some((m) => m.type === "SOLVE_START" && m.payload.player_name === "carol03"), "the browser's first turn started no solve");
  await shot(c, "2-pyraminx-vs-tcp");
  t.send("DNF", {}, roomId);
  await c.waitForSelector('#opponents .cube[data-player="tcpdave"][data-state="dnf"]');
  await c.click("#dnf");
  await c.waitForSelector("#results:not([hidden]) tbody tr");
  const result = await t.waitFor((m) => m.type === "BATTLE_RESULT");
  check(result.payload.results.every((r) => r.status === "DNF"), "both gave up, yet someone won");
  t.close();
  await c.context().close();
});

story("matchmaking pairs two pages into a hidden room (one at phone width)", async ({ browser, server }) => {
  const d = await openPage(browser, server);
  const e = await openPage(browser, server, { width: 390, height: 844 });
  await register(d, "erin004", "secret-d");
  await register(e, "frank05", "secret-e");
  for (const p of [d, e]) {
    await p.selectOption("#mm-puzzle", "2");
    await p.fill("#mm-avg", "20");
  }
  await d.click("#mm-cancel"); // nothing is searching yet: the server's answer changes no text
  await d.waitForSelector('#mm-status[data-status="idle"]');
  const idle = await d.textContent("#mm-status");
  check(idle === "Not searching.", `a cancel without a search shows "${idle}"`);
  await d.click("#mm-join");
  await d.waitForSelector('#mm-status[data-status="queued"]');
  await e.click("#mm-join");
  for (const [p, other] of [[d, "frank05"], [e, "erin004"]]) {
    await p.waitForSelector('body[data-screen="room"]');
    const room = await p.evaluate(() => window.velquar.room);
    check(room.is_hidden && room.is_random_match && room.room_id.startsWith("rm_"), "not a hidden matchmaking room");
    check(room.players.includes(other), `the room lacks ${other}`);
    check(room.cube_size === 2, "the room is not for the 2x2x2");
  }
  check(!(await d.$(`#room-list tr[data-room^="rm_"]`)), "the hidden room is listed");
  const width = await e.evaluate(() => document.documentElement.scrollWidth);
  check(width <= 400, `the page is ${width} px wide on a 390 px phone`);
  await shot(e, "3-matchmaking-phone");
  await d.context().close();
  await e.context().close();
});

story("the sign-in form has the focus, the icon and manifest load, and a logout is no error", async ({ browser, server }) => {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
  page.on("response", (r) => r.status() >= 400 && problems.push(`${r.status()} ${r.url()}`));
  await page.goto(server.base);
  await page.waitForSelector('#conn[data-state="connected"]');
  check((await page.evaluate(() => document.activeElement?.id)) === "signin-user", "the user id field has no focus");
  const files = await page.evaluate(async () => {
    const out = {};
    for (const href of [document.querySelector('link[rel="icon"]').href, document.querySelector('link[rel="manifest"]').href]) {
      const r = await fetch(href);
      out[new URL(href).pathname] = { status: r.status, type: r.headers.get("content-type"), text: await r.text() };
    }
    return out;
  });
  check(files["/favicon.svg"]?.status === 200 && files["/favicon.svg"].type.startsWith("image/svg+xml"), "no icon");
  const manifest = JSON.parse(files["/manifest.webmanifest"]?.text ?? "{}");
  check(files["/manifest.webmanifest"].status === 200 && manifest.icons?.length, "no manifest with icons");

  await register(page, "gwen006", "secret-g");
  await page.evaluate(() => {
    window.connStates = [];
    new MutationObserver(() => window.connStates.push(document.querySelector("#conn").dataset.state))
      .observe(document.querySelector("#conn"), { attributes: true, attributeFilter: ["data-state"] });
  });
  await page.click("#logout");
  await page.waitForSelector('body[data-screen="signin"]');
  await page.waitForFunction(() => window.connStates.length > 0 && document.querySelector("#conn").dataset.state === "connected");
  await page.waitForTimeout(300);
  const states = await page.evaluate(() => window.connStates);
  check(!states.includes("disconnected"), `the logout showed a lost connection: ${states}`);
  check(await page.isHidden("#notice"), `the logout showed a notice: ${await page.textContent("#notice")}`);
  await page.fill("#signin-pass", "secret-g");
  await page.click("#login-btn");
  await page.waitForSelector('body[data-screen="lobby"]');
  check(problems.length === 0, `errors on the page: ${problems.join(" | ")}`);
  await context.close();
});

story("a password room asks for its password on the page, never in a prompt", async ({ browser, server }) => {
  const a = await openPage(browser, server);
  const b = await openPage(browser, server);
  const dialogs = [];
  for (const p of [a, b]) p.on("dialog", (d) => (dialogs.push(d.message()), d.dismiss()));
  await register(a, "henry07", "secret-h");
  await register(b, "irene08", "secret-i");
  check((await a.getAttribute("#create-pass", "type")) === "password", "the room password is shown in clear");
  await a.fill("#create-pass", "door-key");
  const roomId = await createRoom(a, { name: "Locked", puzzle: 2 });
  await b.waitForSelector(`#room-list tr[data-room="${roomId}"] .tag:has-text("password")`);
  await b.click(`#room-list tr[data-room="${roomId}"] button:has-text("Join")`);
  await b.waitForSelector("#join-form:not([hidden])");
  check((await b.getAttribute("#join-pass", "type")) === "password", "the join password is shown in clear");
  check((await b.evaluate(() => document.activeElement?.id)) === "join-pass", "the password field has no focus");
  await b.fill("#join-pass", "wrong-key");
  await b.press("#join-pass", "Enter");
  await b.waitForSelector("#notice:not([hidden])");
  check(await b.isHidden("#join-form"), "the form stays after sending");
  await b.click(`#room-list tr[data-room="${roomId}"] button:has-text("Join")`);
  await b.fill("#join-pass", "door-key");
  await b.click('#join-form button[type="submit"]');
  await b.waitForSelector('body[data-screen="room"]');
  check((await b.evaluate(() => window.velquar.room.room_id)) === roomId, "joined another room");
  check(dialogs.length === 0, `a browser dialog asked: ${dialogs.join(" | ")}`);
  await a.context().close();
  await b.context().close();
});

story("turns typed after a chat line turn the cube, and a held key turns once", async ({ browser, server }) => {
  const a = await openPage(browser, server);
  const b = await openPage(browser, server);
  await register(a, "jack009", "secret-j");
  await register(b, "kate010", "secret-k");
  const roomId = await createRoom(a, { name: "Focus", puzzle: 3 });
  check((await a.inputValue("#set-hints")) === "floating", "hint stickers are off by default");
  await b.waitForSelector(`#room-list tr[data-room="${roomId}"]`);
  await b.click(`#room-list tr[data-room="${roomId}"] button:has-text("Join")`);
  await b.waitForSelector('body[data-screen="room"]');
  await b.click("#seat-take");
  await a.waitForSelector('#seat-list li[data-name="kate010"][data-seated="true"]');
  await a.click("#ready");
  await a.fill("#room-chat-input", "ready when you are");
  await a.press("#room-chat-input", "Enter");
  check((await a.evaluate(() => document.activeElement?.id)) === "room-chat-input", "the chat box lost the focus early");
  await b.click("#ready");
  await a.waitForSelector('#phase[data-phase="inspection"]');
  await a.waitForSelector('#keymap button[data-move="R"]');
  check((await a.evaluate(() => document.activeElement?.id)) !== "room-chat-input", "the chat box keeps the focus in the battle");
  await a.keyboard.press("i"); // R
  await a.waitForSelector('#own-cube[data-moves="1"]');
  await a.keyboard.down("j"); // U, held: the repeats are no turns
  await a.keyboard.down("j");
  await a.keyboard.down("j");
  await a.keyboard.up("j");
  await a.waitForSelector('#own-cube[data-moves="2"]');
  await a.focus("#room-chat-input");
  await a.keyboard.type("kik");
  await a.waitForTimeout(300);
  check((await a.inputValue("#room-chat-input")) === "kik", "keys typed into the chat went elsewhere");
  const moves = await a.$eval("#own-cube", (c) => c.dataset.moves);
  check(moves === "2", `the cube shows ${moves} moves, not 2`);
  await b.waitForSelector('#opponents .cube[data-player="jack009"][data-moves="2"]');
  await a.click("#dnf");
  await b.click("#dnf");
  for (const p of [a, b]) await p.waitForSelector("#results:not([hidden]) tbody tr");
  await a.context().close();
  await b.context().close();
});

story("a lost connection counts the seconds to the next try down", async ({ browser }) => {
  const lonely = await startServer();
  let stopped = false;
  try {
    const page = await openPage(browser, lonely);
    await stopServer(lonely);
    stopped = true;
    const seconds = () => page.evaluate(() => {
      const m = /retrying in (\d+) s/.exec(document.querySelector("#conn").textContent);
      return m ? Number(m[1]) : null;
    });
    await page.waitForFunction(() => Number((/retrying in (\d+) s/.exec(document.querySelector("#conn").textContent) ?? [])[1]) >= 2, null, { timeout: 30000 });
    const first = await seconds();
    await page.waitForFunction((n) => {
      const m = /retrying in (\d+) s/.exec(document.querySelector("#conn").textContent);
      return m && Number(m[1]) < n;
    }, first, { timeout: 5000 });
    await page.context().close();
  } finally {
    if (!stopped) await stopServer(lonely);
  }
});

story("no screen has a serious accessibility finding; sounds turn on and a drag turns the view", async ({ browser, server }) => {
  const page = await openPage(browser, server);
  const findings = [];
  findings.push(...await axeFindings(page, "sign-in"));
  await register(page, "lena011", "secret-l");
  await page.waitForSelector("#online-list li");
  findings.push(...await axeFindings(page, "lobby"));
  const roomId = await createRoom(page, { name: "Access", puzzle: 3 });
  findings.push(...await axeFindings(page, "room"));
  const t = new TcpPlayer(server.tcpPort);
  t.send("REGISTER", { user_id: "tcpmona", password: "secret-m", protocol_version: 1 });
  await t.waitFor((m) => m.type === "REGISTER_OK");
  t.send("LOGIN", { user_id: "tcpmona", password: "secret-m", protocol_version: 1 });
  await t.waitFor((m) => m.type === "LOGIN_OK");
  t.send("ROOM_JOIN", { password: "" }, roomId);
  t.send("SEAT_TAKE", {}, roomId);
  t.send("READY", {}, roomId);
  await page.waitForSelector('#seat-list li[data-name="tcpmona"][data-ready="true"]');
  check(!(await page.isChecked("#sound")), "sounds are on in a test browser");
  await page.check("#sound");
  check(await page.evaluate(() => window.velquar.sounds.on && localStorage.getItem("velquar.sound") === "on"), "the sound toggle does not turn sounds on");
  await page.click("#ready");
  await page.waitForSelector('#phase[data-phase="inspection"]');
  await page.waitForSelector('#keymap button[data-move="R"]');
  const played = await page.evaluate(() => [window.velquar.sounds.played, window.velquar.sounds.context?.state ?? "none"]);
  check(played[0].includes("tick") && played[0].includes("go"), `the countdown and the inspection sounded ${played[0]}`);
  check(page.errors.length === 0, `errors on the page: ${page.errors.join(" | ")}`);
  // a drag across the own cube turns the view around it
  const orbit = () => page.evaluate(async () => {
    const c = await document.querySelector("#own-cube twisty-player").experimentalModel.twistySceneModel.orbitCoordinates.get();
    return [c.latitude, c.longitude];
  });
  const before = await orbit();
  const box = await page.locator("#own-cube twisty-player").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i) await page.mouse.move(box.x + box.width / 2 + 20 * i, box.y + box.height / 2 + 8 * i);
  await page.mouse.up();
  let after = await orbit();
  for (let i = 0; i < 20 && String(after) === String(before); ++i) {
    await page.waitForTimeout(100);
    after = await orbit();
  }
  check(String(after) !== String(before), `a drag left the view at ${after}`);
  check((await page.$eval("#own-cube", (c) => c.dataset.moves)) === "0", "a drag turned the puzzle");
  findings.push(...await axeFindings(page, "battle"));
  const announced = await page.textContent("#sr-status");
  check(announced.includes("Inspection"), `the inspection was not announced: "${announced}"`);
  await page.click("#dnf");
  t.send("DNF", {}, roomId);
  await page.waitForSelector("#results:not([hidden]) tbody tr");
  findings.push(...await axeFindings(page, "results"));
  t.close();
  await page.goto(`${server.base}#/replays`);
  await page.waitForSelector("#replay-list tr[data-path]");
  findings.push(...await axeFindings(page, "replay list"));
  await page.click("#replay-list tr[data-path] a");
  await page.waitForSelector("#replay-cubes .cube");
  findings.push(...await axeFindings(page, "replay"));
  check(findings.length === 0, findings.join(" | "));
  await page.context().close();
});

story("the theme follows a dark system, passes the scan in the dark, and a chosen theme stays", async ({ browser, server }) => {
  const page = await openPage(browser, server, undefined, { colorScheme: "dark" });
  const theme = () => page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.scheme]);
  check((await theme())[0] === "dark", "a dark system shows the light theme");
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  check(bg !== "rgb(244, 245, 247)", `the dark theme keeps the light background ${bg}`);
  const findings = await axeFindings(page, "dark sign-in");
  await register(page, "nora012", "secret-n");
  await page.waitForSelector("#online-list li");
  findings.push(...await axeFindings(page, "dark lobby"));
  await page.selectOption("#scheme", "purple");
  findings.push(...await axeFindings(page, "dark purple lobby"));
  await shot(page, "7-dark-lobby");
  check(findings.length === 0, findings.join(" | "));
  await page.selectOption("#theme", "light");
  check(String(await theme()) === "light,purple", `chose light and purple, shows ${await theme()}`);
  await page.reload();
  await page.waitForSelector('#conn[data-state="connected"]');
  check(String(await theme()) === "light,purple", `after a reload the page shows ${await theme()}`);
  check((await page.inputValue("#theme")) === "light", "the theme setting is not shown");
  await page.context().close();
});

story("a phone shows the clock, the own cube and a keypad on one screen; a spectator's phone has its own layout", async ({ browser, server }) => {
  const PHONE = { width: 390, height: 844 };
  const p = await openPage(browser, server, PHONE, { hasTouch: true, isMobile: true });
  const s = await openPage(browser, server, PHONE, { hasTouch: true, isMobile: true });
  await register(p, "olga013", "secret-o");
  await register(s, "pete014", "secret-p");
  const roomId = await createRoom(p, { name: "Pocket", puzzle: 7 }); // the most move buttons and the longest scramble
  await s.waitForSelector(`#room-list tr[data-room="${roomId}"]`);
  await s.click(`#room-list tr[data-room="${roomId}"] button:has-text("Watch")`);
  await s.waitForSelector('body[data-screen="room"]');
  const t = new TcpPlayer(server.tcpPort);
  t.send("REGISTER", { user_id: "tcpquin", password: "secret-q", protocol_version: 1 });
  await t.waitFor((m) => m.type === "REGISTER_OK");
  t.send("LOGIN", { user_id: "tcpquin", password: "secret-q", protocol_version: 1 });
  await t.waitFor((m) => m.type === "LOGIN_OK");
  t.send("ROOM_JOIN", { password: "" }, roomId);
  t.send("SEAT_TAKE", {}, roomId);
  t.send("READY", {}, roomId);
  await p.waitForSelector('#seat-list li[data-name="tcpquin"][data-ready="true"]');
  await p.evaluate(() => window.scrollTo(0, document.body.scrollHeight)); // the battle brings the cube back
  await p.click("#ready");
  await p.waitForSelector('#keymap button[data-move="R"]');
  // the 8-second call shows (and is announced) while the player still inspects
  await p.waitForSelector('#inspection-call[data-call="8s"]', { timeout: 12000 });
  check((await p.textContent("#sr-alert")).startsWith("8 seconds"), "the 8-second call is not announced");
  await shot(p, "6-phone-battle");
  const layout = await p.evaluate(() => {
    const rect = (node) => {
      const r = node.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
    };
    return {
      height: innerHeight,
      width: document.documentElement.scrollWidth,
      clock: rect(document.querySelector("#clock")),
      cube: rect(document.querySelector("#own-cube twisty-player")),
      buttons: [...document.querySelectorAll("#keymap button")].map(rect),
      keysShown: [...document.querySelectorAll("#keymap kbd")].some((k) => k.getBoundingClientRect().width > 0),
    };
  });
  check(layout.width <= PHONE.width, `the battle is ${layout.width} px wide`);
  for (const [what, r] of [["the clock", layout.clock], ["the own cube", layout.cube], ...layout.buttons.map((b, i) => [`move button ${i + 1}`, b])]) {
    check(r.height > 0 && r.top >= 0 && r.bottom <= layout.height && r.right <= PHONE.width, `${what} is off the screen: ${JSON.stringify(r)}`);
  }
  check(layout.cube.height >= 180, `the own cube is ${layout.cube.height} px high`);
  check(layout.buttons.every((b) => b.height >= 40), "a move button is too small to tap");
  check(!layout.keysShown, "the keypad shows keyboard letters");
  await p.tap('#keymap button[data-move="R"]');
  await p.waitForSelector('#own-cube[data-moves="1"]');

  await s.waitForSelector('#opponents .cube[data-player="olga013"][data-moves="1"]');
  await shot(s, "6-phone-spectator");
  const watch = await s.evaluate(() => {
    const panel = document.querySelector(".battle-panel").getBoundingClientRect();
    const cubes = [...document.querySelectorAll("#opponents .cube")].map((c) => c.getBoundingClientRect());
    const visible = (sel) => { const r = document.querySelector(sel).getBoundingClientRect(); return r.width > 0 && r.height > 0; };
    return { panel: panel.width, cubes: cubes.map((c) => c.width), own: visible("#my-cube"), dnf: visible("#dnf"), width: document.documentElement.scrollWidth };
  });
  check(!watch.own && !watch.dnf, "a spectator sees an own cube or a DNF button");
  check(watch.cubes.length === 2 && watch.cubes.every((w) => w >= watch.panel * 0.8), `the players' cubes do not fill the spectator's screen: ${watch.cubes} of ${watch.panel}`);
  check(watch.width <= PHONE.width, `the spectator's page is ${watch.width} px wide`);
  await p.tap("#dnf");
  t.send("DNF", {}, roomId);
  for (const page of [p, s]) await page.waitForSelector("#results:not([hidden]) tbody tr");
  await shot(p, "6-phone-results");
  t.close();
  await p.context().close();
  await s.context().close();
});

// ------------------------------------------------------------------ run

mkdirSync(shotDir, { recursive: true });
const started = Date.now();
let server;
let browser;
let passed = 0;
let failed = 0;
try {
  server = await startServer();
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  console.log(`server on 127.0.0.1:${server.tcpPort}, web on ${server.base} (the server's door)`);
  // VELQUAR_STORIES=pattern runs only the stories whose names match the regular expression
  const only = process.env.VELQUAR_STORIES;
  for (const [i, s] of stories.entries()) {
    if (only && !new RegExp(only).test(s.name)) continue;
    const t0 = Date.now();
    let timer;
    try {
      await Promise.race([
        s.fn({ browser, server }),
        new Promise((_, rej) => (timer = setTimeout(() => rej(new Error(`took longer than ${STORY_LIMIT_MS} ms`)), STORY_LIMIT_MS))),
      ]);
      passed += 1;
      console.log(`ok ${i + 1} - ${s.name} (${Date.now() - t0} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`not ok ${i + 1} - ${s.name}: ${error.message.split("\n")[0]}`);
      for (const ctx of browser.contexts()) {
        for (const [n, p] of ctx.pages().entries()) {
          if (p.errors?.length) console.log(`  page errors: ${p.errors.join(" | ")}`);
          await p.screenshot({ path: join(shotDir, `failed-${i + 1}-${n}.png`) }).catch(() => {});
        }
      }
    } finally {
      clearTimeout(timer);
    }
  }
} finally {
  await browser?.close().catch(() => {});
  if (server) await stopServer(server);
}
console.log(`browser stories took ${Math.round((Date.now() - started) / 1000)} s`);
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
