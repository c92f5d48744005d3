// Light or dark, as the user chose on any page (kept in localStorage); with no choice the pages,
// the viewers' stages with them, follow the system's colours, also when the system's change.
// Printing always uses the light colours, on white paper.
const KEY = 'kestrane.theme';
const EVENT = 'kestrane-theme';
const root = document.documentElement;

export function chosen_theme() {
  try {
    const value = localStorage.getItem(KEY);
    return value === 'light' || value === 'dark' ? value : null;
  } catch {
    return null;
  }
}

// The theme in effect: the data-theme attribute, else the system's.
export function current_theme() {
  const set = root.dataset.theme;
  if (set === 'light' || set === 'dark') return set;
  return window.matchMedia?.('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

let colours = null;
// The stage's background and whether it is light (then drawings' light colours print dark).
export function stage_colors() {
  if (!colours) {
    const style = getComputedStyle(root);
    const background = style.getPropertyValue('--stage-bg').trim() || '#1b1f24';
    colours = { background, light: style.getPropertyValue('--stage-light').trim() === '1' };
  }
  return colours;
}

function set_attribute(theme) {
  if (theme) root.dataset.theme = theme;
  else delete root.dataset.theme;
  colours = null;
  window.dispatchEvent(new CustomEvent(EVENT, { detail: { theme: current_theme() } }));
}

export function apply_theme(theme = chosen_theme()) {
  set_attribute(theme);
}

export function choose_theme(theme) {
  try {
    localStorage.setItem(KEY, theme);
  } catch {
    // Not kept: it still holds for this page.
  }
  apply_theme(theme);
}

// Calls back now and whenever the theme changes (also for printing); the callback redraws at once,
// since the print is taken before the next frame.
export function on_theme(callback) {
  window.addEventListener(EVENT, () => callback(stage_colors()));
  callback(stage_colors());
}

// A button that switches between light and dark and names the theme it switches to.
export function theme_toggle(button) {
  const label = () => {
    const next = current_theme() === 'dark' ? 'light' : 'dark';
    button.textContent = next === 'light' ? 'Light' : 'Dark';
    button.title = `Use the ${next} colours`;
    button.dataset.next = next;
  };
  button.addEventListener('click', () => choose_theme(button.dataset.next));
  window.addEventListener(EVENT, label);
  label();
}

let before_print = null;
window.addEventListener('beforeprint', () => {
  before_print = root.dataset.theme ?? '';
  set_attribute('light');
});
window.addEventListener('afterprint', () => {
  if (before_print === null) return;
  set_attribute(before_print || null);
  before_print = null;
});
// With no choice, the stage follows the system's colours as the panels do.
window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', () => {
  if (!chosen_theme() && before_print === null) set_attribute(null);
});
// A choice made on another page of the window holds here too.
window.addEventListener('storage', (event) => {
  if (event.key === KEY) apply_theme();
});

apply_theme();
