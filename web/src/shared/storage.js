// The pages' own database: the file handed from one viewer to the other ("handoff", key "file")
// and the recent files the start page lists ("recent"). Every page opens it through here, so the
// stores are made in one place.
const NAME = 'kestrane';
const VERSION = 1;
export const STORES = ['handoff', 'recent'];

let opening = null;

export function open_database() {
  if (!opening) {
    opening = new Promise((resolve, reject) => {
      const request = indexedDB.open(NAME, VERSION);
      request.onupgradeneeded = () => {
        const db = request.result;
        for (const store of STORES) if (!db.objectStoreNames.contains(store)) db.createObjectStore(store);
      };
      request.onsuccess = () => {
        const db = request.result;
        // Another page asking for a newer version gets it; this one opens again when it next asks.
        db.onversionchange = () => {
          db.close();
          opening = null;
        };
        resolve(db);
      };
      request.onerror = () => {
        opening = null;
        reject(request.error);
      };
      request.onblocked = () => {
        opening = null;
        reject(new Error('the page storage is held by an older page'));
      };
    });
  }
  return opening;
}

export function request_done(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export function transaction_done(transaction) {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error || new Error('the storage transaction was cut short'));
  });
}
