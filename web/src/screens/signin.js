// Signing in and out: the sign-in form (log in or register), and signing in again with the
// same credentials after a lost connection. The password is kept for this page only.
import { MSG, loginRequest, registerRequest, request } from "../protocol.js";
import { connected, player, reconnect, send, setPlayer } from "../session.js";
import { $, notice } from "../ui.js";
import { showScreen } from "./nav.js";
import { leaveRoom } from "./room.js";

const USER_KEY = "velquar.user_id";

let credentials = null; // { user_id, password, stealth } of this page's session; never stored
let pendingRegister = null; // { user_id, password } until REGISTER_OK

function login(c) {
  credentials = c;
  send(loginRequest(c));
}

function showMessage(text, kind) {
  $("signin-msg").textContent = text;
  $("signin-msg").dataset.kind = kind;
}

function signIn(register) {
  const userId = $("signin-user").value.trim();
  const password = $("signin-pass").value;
  $("signin-msg").textContent = "";
  if (!connected()) {
    $("signin-msg").textContent = "Not connected to the server yet.";
    return;
  }
  if (register) {
    pendingRegister = { user_id: userId, password };
    send(registerRequest({ user_id: userId, password, display_name: $("signin-display").value.trim() }));
  } else {
    login({ user_id: userId, password, stealth: $("signin-stealth").checked });
  }
}

function signOut() {
  setPlayer(null);
  leaveRoom();
  $("me").textContent = "";
  $("logout").hidden = true;
}

// A deliberate logout is no lost connection: the sign-in screen, without an error.
function logout() {
  send(request(MSG.LOGOUT));
  reconnect();
  credentials = null;
  signOut();
  showScreen();
}

// A reconnect signs in again with what this page was given.
export function onConnected() {
  if (credentials) login(credentials);
}

export function onConnectionLost() {
  const wasIn = Boolean(player());
  signOut();
  if (wasIn) notice("Lost the connection to the server. Reconnecting…");
  showScreen();
}

export const handlers = {
  [MSG.LOGIN_OK]: (p) => {
    setPlayer(p);
    localStorage.setItem(USER_KEY, p.user_id);
    $("me").textContent = p.player_name;
    $("me").title = `user id ${p.user_id}`;
    $("logout").hidden = false;
    $("signin-pass").value = "";
    showScreen();
  },
  [MSG.LOGIN_FAIL]: (p) => {
    credentials = null;
    showMessage(p.reason, "error");
    showScreen();
  },
  [MSG.REGISTER_OK]: (p) => {
    showMessage(`${p.message}. Logging in as ${p.user_id}…`, "ok");
    if (pendingRegister) login({ ...pendingRegister, stealth: $("signin-stealth").checked });
    pendingRegister = null;
  },
  [MSG.REGISTER_FAIL]: (p) => {
    pendingRegister = null;
    showMessage(p.reason, "error");
  },
};

export function wireSignIn() {
  $("signin-form").addEventListener("submit", (e) => {
    e.preventDefault();
    signIn(false);
  });
  $("register-btn").addEventListener("click", () => {
    if ($("signin-form").reportValidity()) signIn(true);
  });
  $("logout").addEventListener("click", logout);
  $("signin-user").value = localStorage.getItem(USER_KEY) ?? "";
}

// The field to type first, once the form shows: the password when the user id is known.
export function focusSignIn() {
  if (!player()) $($("signin-user").value ? "signin-pass" : "signin-user").focus();
}
