// Hands a file from one page to a viewer: the file waits in the pages' own database (store
// "handoff", key "file") and the viewer, opened with "?open=handoff", takes it out once.
import { FILE_TYPES } from './contract.js';
import { open_database, request_done, transaction_done } from './storage.js';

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

// Stores the file and opens the viewer for it (the one its name calls for unless one is given);
// `bytes` is an ArrayBuffer or a typed array.
export async function hand_over(file_name, bytes, type = '', viewer = viewer_for(file_name)) {
  if (!viewer) throw new Error(`neither viewer opens ${file_name}`);
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const db = await open_database();
  const transaction = db.transaction(STORE, 'readwrite');
  transaction.objectStore(STORE).put({ name: file_name, type, bytes: view.slice().buffer }, KEY);
  await transaction_done(transaction);
  location.assign(`${viewer}?open=handoff`);
}

// The file handed over, as {name, bytes: Uint8Array}, or null when there is none; it is taken once.
export async function take_handed_over() {
  const db = await open_database();
  const transaction = db.transaction(STORE, 'readwrite');
  const store = transaction.objectStore(STORE);
  const record = await request_done(store.get(KEY));
  store.delete(KEY);
  await transaction_done(transaction);
  if (!record || typeof record.name !== 'string' || !(record.bytes instanceof ArrayBuffer)) return null;
  return { name: record.name, bytes: new Uint8Array(record.bytes) };
}
