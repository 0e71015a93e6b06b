// The two chat boxes: the global chat in the lobby (with direct and system messages) and the
// room chat. A line sent is shown at once; the server does not echo it.
import { CHANNEL, MSG, chatRequest } from "../protocol.js";
import { currentRoom, inMyRoom, playerName, send } from "../session.js";
import { $, el, notice } from "../ui.js";

const KEEP_LINES = 200;

function chatLine(box, p) {
  const time = new Date(p.timestamp ?? Date.now()).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  const who = p.channel === CHANNEL.DM ? `${p.player_name} → ${p.target}` : p.player_name;
  const line = el("div", { class: `line ${p.channel === CHANNEL.SYSTEM ? "system" : ""}` },
    el("span", { class: "muted" }, `${time} `),
    el("strong", {}, who ?? ""),
    p.channel && ![CHANNEL.GLOBAL, CHANNEL.ROOM].includes(p.channel) ? el("span", { class: "muted" }, ` [${p.channel}]`) : "",
    ": ",
    p.message,
  );
  box.append(line);
  while (box.childElementCount > KEEP_LINES) box.firstElementChild.remove();
  box.scrollTop = box.scrollHeight;
}

export const handlers = {
  [MSG.CHAT]: (p, msg) => {
    if (p.channel === CHANNEL.ROOM && msg.room_id) {
      if (inMyRoom(msg)) chatLine($("room-chat"), p);
      return;
    }
    chatLine($("global-chat"), p);
    if (p.channel === CHANNEL.SYSTEM || p.channel === CHANNEL.DM) notice(`${p.player_name ?? "System"}: ${p.message}`, "info");
  },
};

function wireForm(formId, inputId, boxId, channel) {
  $(formId).addEventListener("submit", (e) => {
    e.preventDefault();
    const text = $(inputId).value.trim();
    if (!text) return;
    if (channel === CHANNEL.ROOM && !currentRoom()) return;
    send(chatRequest(channel, text, currentRoom()?.room_id ?? null));
    chatLine($(boxId), { channel, message: text, player_name: playerName(), timestamp: Date.now() });
    $(inputId).value = "";
  });
}

export function wireChat() {
  wireForm("global-chat-form", "global-chat-input", "global-chat", CHANNEL.GLOBAL);
  wireForm("room-chat-form", "room-chat-input", "room-chat", CHANNEL.ROOM);
}
