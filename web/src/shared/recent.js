// The files opened lately, kept in the pages' database so the start page can list them and a
// viewer can show its file again after a visit to the start page. The store "recent" holds one
// record "index" (what the list shows, newest first) and the bytes of each file under "file:" and
// its id, so the list is read without reading the files.
import { open_database, request_done, transaction_done } from './storage.js';

export const RECENT_LIMITS = { count: 8, bytes: 50 * 1024 * 1024 };
const INDEX = 'index';
const file_key = (id) => `file:${id}`;
// The file each viewer shows in this window's session, by its page.
const session_key = (page) => `kestrane.open:${page}`;

const as_bytes = (value) =>
  value instanceof Uint8Array ? value : value instanceof ArrayBuffer ? new Uint8Array(value) : null;

export function recent_id(page, name) {
  return `${page}|${name}`;
}

// Keeps a file a viewer has shown; the oldest ones go when the count or total size is over the
// limit. A file larger than the whole allowance is not kept. Never throws: the viewer shows its
// file whether or not it could be kept.
export async function remember_file(page, name, bytes, limits = RECENT_LIMITS) {
  const id = recent_id(page, name);
  try {
    if (bytes.byteLength > limits.bytes) {
      sessionStorage.removeItem(session_key(page));
      return false;
    }
    const db = await open_database();
    const transaction = db.transaction('recent', 'readwrite');
    const store = transaction.objectStore('recent');
    const index = ((await request_done(store.get(INDEX))) || []).filter((entry) => entry.id !== id);
    index.unshift({ id, name, page, size: bytes.byteLength, opened: Date.now() });
    let total = 0;
    const kept = [];
    for (const entry of index) {
      if (kept.length < limits.count && total + entry.size <= limits.bytes) {
        kept.push(entry);
        total += entry.size;
      } else {
        store.delete(file_key(entry.id));
      }
    }
    store.put(kept, INDEX);
    // A view into a larger buffer would keep the whole buffer.
    const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
    store.put(whole ? bytes : bytes.slice(), file_key(id));
    await transaction_done(transaction);
    sessionStorage.setItem(session_key(page), id);
    return true;
  } catch {
    return false;
  }
}

export async function list_recent() {
  const db = await open_database();
  const store = db.transaction('recent').objectStore('recent');
  return (await request_done(store.get(INDEX))) || [];
}

export async function read_recent(id) {
  const db = await open_database();
  const store = db.transaction('recent').objectStore('recent');
  const [index, bytes] = await Promise.all([request_done(store.get(INDEX)), request_done(store.get(file_key(id)))]);
  const entry = (index || []).find((e) => e.id === id);
  const data = as_bytes(bytes);
  return entry && data ? { name: entry.name, page: entry.page, bytes: data } : null;
}

export async function clear_recent() {
  const db = await open_database();
  const transaction = db.transaction('recent', 'readwrite');
  transaction.objectStore('recent').clear();
  await transaction_done(transaction);
}

// The file for the other page: the one handoff record, taken (read and removed) by the page that
// opens with ?open=handoff.
export async function hand_over(file) {
  const db = await open_database();
  const transaction = db.transaction('handoff', 'readwrite');
  transaction.objectStore('handoff').put(
    { name: file.name, type: file.type || 'application/octet-stream', bytes: file.bytes },
    'file',
  );
  await transaction_done(transaction);
}

export async function take_handoff() {
  const db = await open_database();
  const transaction = db.transaction('handoff', 'readwrite');
  const store = transaction.objectStore('handoff');
  const file = await request_done(store.get('file'));
  store.delete('file');
  await transaction_done(transaction);
  const bytes = as_bytes(file?.bytes);
  return bytes ? { name: file.name || 'drawing', bytes } : null;
}

// Opens a listed file in its viewer.
export async function reopen_recent(id) {
  const file = await read_recent(id);
  if (!file) return false;
  await hand_over(file);
  location.assign(`${file.page}?open=handoff`);
  return true;
}

// What a viewer shows when it starts without a file from the desktop: the file handed to it, or
// the one it showed before in this session. Nothing when there is neither or it is gone.
export async function take_kept_file(page) {
  const open = new URLSearchParams(location.search).get('open');
  try {
    if (open === 'handoff') {
      history.replaceState(null, '', page);
      return await take_handoff();
    }
    if (open) return null;
    const id = sessionStorage.getItem(session_key(page));
    return id ? await read_recent(id) : null;
  } catch {
    return null;
  }
}
