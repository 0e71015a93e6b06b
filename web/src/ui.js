// Small DOM helpers shared by the screens.

export const $ = (id) => document.getElementById(id);

export function clear(node) {
  node.replaceChildren();
}

// el("button", { class: "x", onclick: f, dataset: { a: "1" } }, "text", child, ...)
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "dataset") Object.assign(node.dataset, value);
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (key === "class") node.className = value;
    else if (value === true) node.setAttribute(key, "");
    else node.setAttribute(key, String(value));
  }
  for (const child of children) {
    if (child === "" || child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

// 83450 -> "1:23.45", 9120 -> "9.12"
export function formatTime(ms) {
  const cs = Math.max(0, Math.floor(Number(ms) / 10));
  const minutes = Math.floor(cs / 6000);
  const seconds = Math.floor((cs % 6000) / 100);
  const hundredths = String(cs % 100).padStart(2, "0");
  return minutes ? `${minutes}:${String(seconds).padStart(2, "0")}.${hundredths}` : `${seconds}.${hundredths}`;
}

const STATES = ["waiting", "countdown", "inspection", "solving", "results"];
export function roomStateName(state) {
  return STATES[state] ?? String(state);
}

// The rows of a results table: rank, player, time, moves and the outcome, draws included.
export function fillResults(body, results) {
  clear(body);
  for (const r of results) {
    body.append(
      el("tr", { dataset: { player: r.player, status: r.status } },
        el("td", {}, String(r.rank)),
        el("td", {}, r.player),
        el("td", {}, r.dnf ? "DNF" : formatTime(r.time_ms)),
        el("td", {}, String(r.move_count)),
        el("td", { class: `status ${r.status.toLowerCase()}` }, r.status === "DRAW" ? "Draw" : r.status === "WIN" ? "Win" : r.status === "LOSE" ? "Lose" : "DNF"),
      ),
    );
  }
}
