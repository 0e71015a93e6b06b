// The lobby: the room list with joining and creating, the online list and the friends.
import { MSG, ROLE, ROOM_STATE, friendRequest, request, roomCreateRequest, roomJoinRequest, roomStateName } from "../protocol.js";
import { PUZZLES, puzzleName } from "../puzzle.js";
import { player, playerName, send } from "../session.js";
import { $, clear, el, notice } from "../ui.js";

let online = {}; // LOBBY_STATE payload
let friends = [];
let rooms = [];

function statusText(f) {
  if (!f.online) return "offline";
  if (f.status === "battling") return `battling in ${f.room_name}`;
  if (f.status === "in_room") return `in ${f.room_name}`;
  return "in the lobby";
}

const addFriend = (userId) => send(friendRequest(MSG.FRIEND_ADD, userId));

function renderOnline() {
  const friendIds = new Set(friends.map((f) => f.user_id));
  const list = $("online-list");
  clear(list);
  $("online-count").textContent = String(online.online_count ?? 0);
  const details = online.online_user_details ?? {};
  for (const name of online.online_users ?? []) {
    const uid = details[name];
    const isFriend = friendIds.has(uid);
    const isMe = name === playerName();
    const friendInfo = friends.find((f) => f.user_id === uid);
    list.append(
      el("li", { dataset: { name, friend: String(isFriend) } },
        el("span", { class: "who" }, name, isMe ? " (you)" : ""),
        isFriend ? el("span", { class: "tag friend" }, "friend") : "",
        friendInfo ? el("span", { class: "muted" }, ` ${statusText(friendInfo)}`) : "",
        !isMe && !isFriend && uid ? el("button", { type: "button", class: "small", onclick: () => addFriend(uid) }, "Add friend") : "",
      ),
    );
  }
}

function renderFriends() {
  const list = $("friend-list");
  clear(list);
  if (!friends.length) list.append(el("li", { class: "muted" }, "No friends yet."));
  for (const f of friends) {
    list.append(
      el("li", { dataset: { friend: f.user_id, status: f.status } },
        el("span", { class: `dot ${f.online ? "on" : "off"}` }),
        el("span", { class: "who" }, `${f.display_name} `),
        el("span", { class: "muted" }, `(${f.user_id}) ${statusText(f)} `),
        el("button", { type: "button", class: "small", onclick: () => send(friendRequest(MSG.FRIEND_REMOVE, f.user_id)) }, "Remove"),
      ),
    );
  }
  renderOnline();
}

// Friends' statuses are not pushed; a change of the rooms is the moment to ask again.
let friendRefresh = null;
function refreshFriendsSoon() {
  if (friendRefresh || !player() || !friends.length) return;
  friendRefresh = setTimeout(() => {
    friendRefresh = null;
    if (player()) send(request(MSG.FRIEND_LIST));
  }, 1500);
}

// A room with a password asks for it in the form under the room list.
let joining = null; // { room_id, role } waiting for its password

function closeJoinForm() {
  joining = null;
  $("join-pass").value = "";
  $("join-form").hidden = true;
}

function joinRoom(room, role) {
  if (!room.has_password) {
    closeJoinForm();
    send(roomJoinRequest(room.room_id, { password: "", role }));
    return;
  }
  joining = { room_id: room.room_id, role };
  $("join-room").textContent = room.room_name;
  $("join-pass").value = "";
  $("join-form").hidden = false;
  $("join-pass").focus();
}

function renderRooms() {
  const body = $("room-list");
  clear(body);
  if (!rooms.length) body.append(el("tr", {}, el("td", { colspan: 5, class: "muted" }, "No rooms yet.")));
  for (const r of rooms) {
    const waiting = r.state === ROOM_STATE.WAITING;
    body.append(
      el("tr", { dataset: { room: r.room_id } },
        el("td", {}, r.room_name, r.has_password ? el("span", { class: "tag" }, "password") : "", r.comment ? el("div", { class: "muted small" }, r.comment) : ""),
        el("td", {}, puzzleName(r.cube_size)),
        el("td", {}, `${r.seated_list.length}/${r.max_players}`, r.spectator_count ? el("span", { class: "muted" }, ` +${r.spectator_count} watching`) : ""),
        el("td", {}, roomStateName(r.state)),
        el("td", { class: "actions" },
          el("button", { type: "button", class: "small", disabled: !waiting, onclick: () => joinRoom(r, ROLE.PLAYER) }, "Join"),
          r.allow_spectators ? el("button", { type: "button", class: "small", onclick: () => joinRoom(r, ROLE.SPECTATOR) }, "Watch") : "",
        ),
      ),
    );
  }
}

export const handlers = {
  [MSG.LOBBY_STATE]: (p) => {
    online = p;
    renderOnline();
  },
  [MSG.FRIEND_LIST]: (p) => {
    friends = p.friends ?? [];
    renderFriends();
  },
  [MSG.FRIEND_NOTIFICATION]: (p) => {
    notice(`${p.display_name} (${p.user_id}) is online`, "info");
    send(request(MSG.FRIEND_LIST));
  },
  [MSG.ROOM_LIST]: (p) => {
    rooms = p.rooms ?? [];
    renderRooms();
    refreshFriendsSoon();
  },
};

function fillPuzzleSelects() {
  for (const select of document.querySelectorAll(".puzzle-select")) {
    for (const [code, { name }] of PUZZLES) select.append(el("option", { value: String(code), selected: code === 3 }, name));
  }
}

export function wireLobby() {
  fillPuzzleSelects();
  $("create-form").addEventListener("submit", (e) => {
    e.preventDefault();
    send(roomCreateRequest({
      room_name: $("create-name").value.trim(),
      password: $("create-pass").value,
      max_players: Number($("create-seats").value) || 2,
      cube_size: Number($("create-puzzle").value),
      comment: $("create-comment").value,
      allow_spectators: $("create-spectators").checked,
    }));
  });
  $("join-form").addEventListener("submit", (e) => {
    e.preventDefault();
    if (joining) send(roomJoinRequest(joining.room_id, { password: $("join-pass").value, role: joining.role }));
    closeJoinForm();
  });
  $("join-cancel").addEventListener("click", closeJoinForm);
  $("friend-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const id = $("friend-id").value.trim();
    if (id) addFriend(id);
    $("friend-id").value = "";
  });
}
