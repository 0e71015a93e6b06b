// The matchmaking panel of the lobby: join the queue, cancel, and what the queue says.
import { MSG, matchmakingJoinRequest, request } from "../protocol.js";
import { puzzleName } from "../puzzle.js";
import { send } from "../session.js";
import { $, notice } from "../ui.js";

let searching = false;

export const isSearching = () => searching;

function showStatus(status, text) {
  $("mm-status").textContent = text;
  $("mm-status").dataset.status = status;
}

// Entering a room ends any search.
export function resetSearch() {
  searching = false;
  showStatus("idle", "Not searching.");
}

const STATUS_TEXT = {
  timeout: () => "Nobody found within a minute. Try again.",
  cancelled: () => "Search cancelled.",
  queued: (p) => `Searching for a ${puzzleName(p.cube_size)} opponent… ${p.queue_count} waiting.`,
};

export const handlers = {
  [MSG.MATCHMAKING_STATUS]: (p) => {
    const text = STATUS_TEXT[p.status];
    // The server confirms a cancel even when nothing was searching; the page then keeps
    // saying that it is not searching.
    if (p.status === "cancelled" && !searching) {
      showStatus("idle", "Not searching.");
      return;
    }
    if (text) {
      searching = p.status === "queued";
      $("mm-status").textContent = text(p);
    }
    $("mm-status").dataset.status = p.status;
  },
  [MSG.MATCHMAKING_FOUND]: (p) => {
    showStatus("found", `Matched with ${p.opponent}!`);
    searching = false;
    notice(`Matched with ${p.opponent} on ${puzzleName(p.cube_size)}`, "info");
  },
};

export function wireMatchmaking() {
  $("mm-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const avg = Number($("mm-avg").value);
    send(matchmakingJoinRequest(Number($("mm-puzzle").value), avg > 0 ? Math.round(avg * 1000) : 0));
  });
  $("mm-cancel").addEventListener("click", () => send(request(MSG.MATCHMAKING_CANCEL)));
}
