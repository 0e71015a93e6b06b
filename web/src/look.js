// How the page looks: a light or dark theme (by default the system's) and an accent colour
// scheme, kept in the browser.

const LOOK_KEY = "velquar.look";
export const THEMES = ["auto", "light", "dark"];
export const SCHEMES = ["blue", "green", "purple"];

// The saved look, with the defaults for what is missing or unknown.
export function parseLook(text) {
  let saved = {};
  try {
    saved = JSON.parse(text) ?? {};
  } catch {
    saved = {};
  }
  return {
    theme: THEMES.includes(saved.theme) ? saved.theme : "auto",
    scheme: SCHEMES.includes(saved.scheme) ? saved.scheme : "blue",
  };
}

// The theme shown: "auto" follows the system's preference.
export function resolveTheme(theme, prefersDark) {
  if (theme === "light" || theme === "dark") return theme;
  return prefersDark ? "dark" : "light";
}

export function loadLook(storage = globalThis.localStorage) {
  return parseLook(storage?.getItem(LOOK_KEY) ?? null);
}

export function saveLook(look, storage = globalThis.localStorage) {
  storage.setItem(LOOK_KEY, JSON.stringify(parseLook(JSON.stringify(look))));
}

// Applies the saved look to the page and keeps following the system while it is "auto".
export function wireLook(themeSelect, schemeSelect) {
  const dark = matchMedia("(prefers-color-scheme: dark)");
  const apply = () => {
    const look = loadLook();
    const root = document.documentElement;
    root.dataset.theme = resolveTheme(look.theme, dark.matches);
    root.dataset.scheme = look.scheme;
    themeSelect.value = look.theme;
    schemeSelect.value = look.scheme;
    document.querySelector('meta[name="theme-color"]')?.setAttribute("content", root.dataset.theme === "dark" ? "#0b0e14" : "#1d2330");
  };
  const changed = () => {
    saveLook({ theme: themeSelect.value, scheme: schemeSelect.value });
    apply();
  };
  themeSelect.addEventListener("change", changed);
  schemeSelect.addEventListener("change", changed);
  dark.addEventListener("change", apply);
  apply();
}
