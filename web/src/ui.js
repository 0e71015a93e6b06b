// Small DOM helpers shared by the screens.
import { formatTime } from "./format.js";

export { formatTime };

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

// A short notice under the header; errors in red, news in blue. It hides itself.
let noticeTimer = null;
export function notice(text, kind = "error") {
  const box = $("notice");
  box.textContent = text;
  box.dataset.kind = kind;
  box.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => (box.hidden = true), 8000);
}

// The phase line above the battle.
export function setPhase(phase, text) {
  const changed = $("phase").textContent !== text;
  $("phase").dataset.phase = phase;
  $("phase").textContent = text;
  if (changed) announce(text);
}

// Tells screen readers: politely (phases, final times) or at once (inspection calls).
export function announce(text, urgent = false) {
  const box = $(urgent ? "sr-alert" : "sr-status");
  // the same text again is announced again only when it changes
  box.textContent = box.textContent === text ? `${text}\u00a0` : text;
}
