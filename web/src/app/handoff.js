// A file handed between the viewers: stored in the page's IndexedDB ("kestrane", store "handoff",
// key "file") and picked up by the other viewer opened with ?open=handoff.
const DATABASE = 'kestrane';
const STORE = 'handoff';
const KEY = 'file';

function request(r) {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

// Opens the database at whatever version it has, adding the store when it is missing, so pages
// that keep other stores in the same database are left alone.
async function openStore() {
  const open = (version) => {
    const r = version ? indexedDB.open(DATABASE, version) : indexedDB.open(DATABASE);
    r.onupgradeneeded = () => {
      if (!r.result.objectStoreNames.contains(STORE)) r.result.createObjectStore(STORE);
    };
    return request(r);
  };
  let db = await open();
  if (!db.objectStoreNames.contains(STORE)) {
    const next = db.version + 1;
    db.close();
    db = await open(next);
  }
  return db;
}

export async function handOff(file, bytes, viewer) {
  const db = await openStore();
  try {
    const tx = db.transaction(STORE, 'readwrite');
    tx.objectStore(STORE).put({ name: file.name, type: file.type || '', bytes: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) }, KEY);
    await new Promise((resolve, reject) => {
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
  } finally {
    db.close();
  }
  location.assign(`/${viewer}/?open=handoff`);
}

// The handed file, once: it is removed as it is taken.
export async function takeHandoff() {
  const db = await openStore();
  try {
    const tx = db.transaction(STORE, 'readwrite');
    const store = tx.objectStore(STORE);
    const value = await request(store.get(KEY));
    store.delete(KEY);
    return value && value.bytes ? { name: value.name || 'drawing', bytes: new Uint8Array(value.bytes) } : null;
  } finally {
    db.close();
  }
}

export function openedByHandoff() {
  return new URLSearchParams(location.search).get('open') === 'handoff';
}
