// The meshes of the last few STEP files read, kept in the page's storage by the file's SHA-256,
// so that opening one of them again draws it at once instead of reading it anew. A model is kept
// as the helper streams it: its tree and its parts' arrays. Failing storage only means no cache.
const NAME = 'kestrane-3d';
const STORE = 'meshes';
const KEEP = 6;

let opening = null;
function database() {
  opening ??= new Promise((resolve, reject) => {
    const request = indexedDB.open(NAME, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('blocked'));
  }).catch((error) => {
    opening = null;
    throw error;
  });
  return opening;
}

const done = (request) =>
  new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });

export async function fileKey(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return `${bytes.length}:${Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

// {tree, parts} or null.
export async function cachedModel(key) {
  try {
    const db = await database();
    const entry = await done(db.transaction(STORE).objectStore(STORE).get(key));
    if (!entry) return null;
    const store = db.transaction(STORE, 'readwrite').objectStore(STORE);
    store.put({ ...entry, used: Date.now() }, key);
    return entry.model;
  } catch {
    return null;
  }
}

export async function keepModel(key, model) {
  try {
    const db = await database();
    const store = db.transaction(STORE, 'readwrite').objectStore(STORE);
    await done(store.put({ model, used: Date.now() }, key));
    const keys = await done(db.transaction(STORE).objectStore(STORE).getAllKeys());
    if (keys.length <= KEEP) return;
    const entries = await Promise.all(keys.map(async (k) => [k, (await done(db.transaction(STORE).objectStore(STORE).get(k)))?.used || 0]));
    entries.sort((a, b) => b[1] - a[1]);
    const removing = db.transaction(STORE, 'readwrite').objectStore(STORE);
    for (const [k] of entries.slice(KEEP)) removing.delete(k);
  } catch {
    // Not kept: the next opening reads the file again.
  }
}
