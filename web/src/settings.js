// The player's own settings, kept in the browser, and the settings that the other members of
// the current room shared.

const SETTINGS_KEY = "velquar.settings";
const DEFAULTS = { hint_facelets: "floating", show_keymap: true };

// The own settings, with the defaults for what was never saved.
export function loadSettings() {
  let saved = {};
  try {
    saved = JSON.parse(localStorage.getItem(SETTINGS_KEY)) ?? {};
  } catch {
    saved = {};
  }
  return { ...DEFAULTS, ...saved, saved: Boolean(saved.hint_facelets) };
}

export function saveSettings({ hint_facelets, show_keymap }) {
  localStorage.setItem(SETTINGS_KEY, JSON.stringify({ hint_facelets, show_keymap }));
}

const shared = new Map(); // player name -> PLAYER_SETTINGS payload

export const sharedSettings = () => shared;
export function rememberSharedSettings(payload) {
  shared.set(payload.player_name, payload);
}
export function forgetSharedSettings() {
  shared.clear();
}
// How another player's cube looks, as it shared.
export function cubeSettingsOf(name) {
  return shared.get(name)?.cube_colors ?? {};
}
