// Which screen shows: the replays when the address asks for them, else sign-in, the lobby or
// the room, by whether this client is signed in and in a room.
import { currentRoom, player } from "../session.js";
import { $ } from "../ui.js";
import { showReplays } from "./replays.js";

const SCREENS = ["signin", "lobby", "room", "replays"];

export function showScreen() {
  const route = location.hash.replace(/^#\/?/, "");
  const onReplays = route.startsWith("replays");
  const screen = onReplays ? "replays" : !player() ? "signin" : currentRoom() ? "room" : "lobby";
  for (const id of SCREENS) $(id).hidden = id !== screen;
  document.body.dataset.screen = screen;
  if (onReplays) showReplays(decodeURIComponent(route.slice("replays".length).replace(/^\//, "")));
}
