// What every screen shows around it: the connection badge, errors, and announcements.
import { MSG } from "../protocol.js";
import { $, notice } from "../ui.js";

let countdown = null; // the timer that counts the seconds to the next try down

export function showConnection(state, retryMs) {
  const c = $("conn");
  c.dataset.state = state;
  clearInterval(countdown);
  countdown = null;
  if (state === "connected") c.textContent = "online";
  else if (state === "connecting") c.textContent = "connecting…";
  else {
    const retryAt = Date.now() + retryMs;
    const show = () => (c.textContent = `disconnected, retrying in ${Math.max(1, Math.ceil((retryAt - Date.now()) / 1000))} s`);
    show();
    countdown = setInterval(show, 250);
  }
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
