// Reads STEP files off the page's thread: the CAD kernel is large and a big model takes a while.
// Messages out: {progress: {stage: 'kernel', loaded, total}} while the kernel downloads,
// {progress: {stage: 'reading'}} once it reads the file, then {result} or {error}. The page stops
// a read by terminating the worker, so nothing here needs to be interruptible.
importScripts('/3d/occt/occt-import-js.js');

let kernel = null;

async function download_kernel() {
  const response = await fetch('/3d/occt/occt-import-js.wasm');
  if (!response.ok || !response.body) throw new Error(`the kernel answered ${response.status}`);
  const total = Number(response.headers.get('content-length')) || 0;
  const reader = response.body.getReader();
  const chunks = [];
  let loaded = 0;
  let told = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    loaded += value.length;
    if (loaded - told > 256 * 1024) {
      told = loaded;
      self.postMessage({ progress: { stage: 'kernel', loaded, total } });
    }
  }
  const bytes = new Uint8Array(loaded);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

async function start_kernel() {
  const wasmBinary = await download_kernel();
  return self.occtimportjs({ wasmBinary, locateFile: (name) => `/3d/occt/${name}` });
}

self.onmessage = async (event) => {
  let occt;
  try {
    kernel ??= start_kernel();
    occt = await kernel;
  } catch (error) {
    // A kernel that did not start is started afresh for the next file.
    kernel = null;
    self.postMessage({ error: 'kernel', detail: String(error?.message || error) });
    return;
  }
  self.postMessage({ progress: { stage: 'reading' } });
  try {
    const result = occt.ReadStepFile(new Uint8Array(event.data.buffer), {
      linearUnit: event.data.linearUnit || 'millimeter',
      linearDeflectionType: 'bounding_box_ratio',
      linearDeflection: 0.001,
      angularDeflection: 0.5,
    });
    self.postMessage({ result });
  } catch (error) {
    // The kernel may be left broken by a file it choked on; the next file gets a fresh one.
    kernel = null;
    self.postMessage({ error: 'read', detail: String(error?.message || error) });
  }
};
