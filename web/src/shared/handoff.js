// Hands a file from one viewer to the other: the file waits in the pages' own IndexedDB and the
// other viewer, opened with "?open=handoff", takes it out once.
import { FILE_TYPES } from './contract.js';

const DATABASE = 'kestrane';
const STORE = 'handoff';
const KEY = 'file';

// The page that shows a file of this name, or null when neither viewer does.
export function viewer_for(file_name) {
  const dot = file_name.lastIndexOf('.');
  if (dot <= 0) return null;
  const extension = file_name.slice(dot + 1).toLowerCase();
  const type = FILE_TYPES.find((candidate) => candidate.extension === extension);
  return type ? `/${type.product}/` : null;
}

export function opened_by_handoff() {
  return new URLSearchParams(location.search).get('open') === 'handoff';
}

const request_done = (request) =>
  new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });

// Other parts of the pages keep stores of their own in the same database, so the database is opened
// at whatever version it has and raised by one only when the handoff store is missing.
async function open_database() {
  const opened = (version) =>
    new Promise((resolve, reject) => {
      const request = version ? indexedDB.open(DATABASE, version) : indexedDB.open(DATABASE);
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE);
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
      request.onblocked = () => reject(new Error('the pages\u2019 storage is busy in another window'));
    });
  const db = await opened();
  if (db.objectStoreNames.contains(STORE)) return db;
  const version = db.version + 1;
  db.close();
  return opened(version);
}

async function in_store(mode, work) {
  const db = await open_database();
  try {
    const transaction = db.transaction(STORE, mode);
    const done = new Promise((resolve, reject) => {
      transaction.oncomplete = resolve;
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () => reject(transaction.error || new Error('the pages\u2019 storage refused the file'));
    });
    const result = await work(transaction.objectStore(STORE));
    await done;
    return result;
  } finally {
    db.close();
  }
}

// Stores the file and opens the viewer for it; `bytes` is an ArrayBuffer or a typed array.
export async function hand_over(file_name, bytes, type = '') {
  const viewer = viewer_for(file_name);
  if (!viewer) throw new Error(`neither viewer opens ${file_name}`);
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const record = { name: file_name, type, bytes: view.slice().buffer };
  await in_store('readwrite', (store) => request_done(store.put(record, KEY)));
  location.assign(`${viewer}?open=handoff`);
}

// The file handed over, as {name, bytes: Uint8Array}, or null when there is none; it is taken once.
export async function take_handed_over() {
  const record = await in_store('readwrite', async (store) => {
    const found = await request_done(store.get(KEY));
    await request_done(store.delete(KEY));
    return found;
  });
  if (!record || typeof record.name !== 'string' || !(record.bytes instanceof ArrayBuffer)) return null;
  return { name: record.name, bytes: new Uint8Array(record.bytes) };
}
