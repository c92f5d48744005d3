// The page reaches the desktop only over HTTP on its own origin; every call carries the token
// that the window put into the page global before any script ran.

export function desktopToken() {
  const desktop = window.__KESTRANE_DESKTOP__;
  return desktop && typeof desktop.token === 'string' ? desktop.token : '';
}

export function desktopFetch(path, init = {}) {
  const headers = new Headers(init.headers || {});
  headers.set('x-desktop-token', desktopToken());
  return fetch(path, { ...init, headers, cache: 'no-store' });
}

export async function readState() {
  const response = await desktopFetch('/__desktop/state');
  if (!response.ok) throw new Error(`the desktop answered ${response.status}`);
  return response.json();
}

export async function saveAssistant(changes) {
  const response = await desktopFetch('/__desktop/assistant', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(changes),
  });
  if (!response.ok) throw new Error(`the desktop answered ${response.status}`);
  return response.json();
}

// The request for the open file made by the page's first script, while the viewer's own script
// still loads; the viewer takes its answer once.
const EARLY_OPEN_FILE = '__kestraneOpenFile';
const requestOpenFile = () => desktopFetch('/__desktop/open-file');

export function requestOpenFileEarly() {
  if (openedByDesktop() && !window[EARLY_OPEN_FILE]) window[EARLY_OPEN_FILE] = requestOpenFile();
}

// The file the desktop was asked to open, once: the desktop forgets it after handing it over.
export async function takeOpenFile() {
  const early = window[EARLY_OPEN_FILE];
  delete window[EARLY_OPEN_FILE];
  const response = await (early || requestOpenFile());
  if (response.status === 404) return null;
  if (!response.ok) throw new Error(`the desktop answered ${response.status}`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  return { name: decodeFileName(response.headers.get('x-file-name') || ''), bytes };
}

export function decodeFileName(encoded) {
  try {
    return decodeURIComponent(encoded) || 'drawing';
  } catch {
    return encoded || 'drawing';
  }
}

// True when the page was opened by the desktop to show a file it holds.
export function openedByDesktop() {
  return new URLSearchParams(location.search).get('open') === 'desktop';
}
