// What every screen shows around it: the connection badge, errors, and announcements.
import { MSG } from "../protocol.js";
import { $, notice } from "../ui.js";

export function showConnection(state, retryMs) {
  const c = $("conn");
  c.dataset.state = state;
  if (state === "connected") c.textContent = "online";
  else if (state === "connecting") c.textContent = "connecting…";
  else c.textContent = `disconnected, retrying in ${Math.ceil(retryMs / 1000)} s`;
}

export const handlers = {
  [MSG.ERROR]: (p) => notice(p.message),
  [MSG.ANNOUNCEMENT]: (p) => {
    $("announcement").textContent = p.message;
    $("announcement").hidden = !p.message;
  },
  [MSG.STEALTH_STATUS]: (p) => {
    notice(p.stealth ? "You are hidden from the online list" : "You are visible in the online list", "info");
  },
};
