// The files opened lately, kept in the pages' database so the start page can list them and a
// viewer can show its file again after a visit to the start page. The store "recent" holds one
// record "index" (what the list shows, newest first) and the bytes of each file under "file:" and
// its id, so the list is read without reading the files.
import { hand_over } from './handoff.js';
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
    // Noted before the commit is awaited: a page left at once (the start page clicked right after
    // the file showed) never runs what follows the commit, although the commit itself goes
    // through, and the viewer would come back empty.
    sessionStorage.setItem(session_key(page), id);
    await transaction_done(transaction);
    return true;
  } catch {
    try {
      sessionStorage.removeItem(session_key(page));
    } catch {
      // Storage refused as well: nothing is kept either way.
    }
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

// Opens a listed file in its viewer.
export async function reopen_recent(id) {
  const file = await read_recent(id);
  if (!file) return false;
  await hand_over(file.name, file.bytes, '', file.page);
  return true;
}

// The file a viewer showed before in this session, to show again when it starts with no other
// file to open; null when there is none, it is gone, or the page was asked to open another.
export async function take_kept_file(page) {
  if (new URLSearchParams(location.search).get('open')) return null;
  try {
    const id = sessionStorage.getItem(session_key(page));
    return id ? await read_recent(id) : null;
  } catch {
    return null;
  }
}
