// Reads STEP files off the page's thread: the CAD kernel is large and a big model takes a while.
// Messages out: {progress: {stage: 'kernel', loaded, total}} while the kernel downloads,
// {progress: {stage: 'reading'}} once it reads the file, then {result} or {error}. {warm: true} only
// starts the kernel, for a file to come. The page stops
// a read by terminating the worker, so nothing here needs to be interruptible.
importScripts('/3d/occt/occt-import-js.js');

let kernel = null;

// The kernel compiles while it downloads; the bytes are counted on the way for the progress bar.
async function compile_kernel(imports) {
  const response = await fetch('/3d/occt/occt-import-js.wasm');
  if (!response.ok || !response.body) throw new Error(`the kernel answered ${response.status}`);
  const total = Number(response.headers.get('content-length')) || 0;
  let loaded = 0;
  let told = 0;
  const counted = response.body.pipeThrough(
    new TransformStream({
      transform(chunk, controller) {
        loaded += chunk.length;
        if (loaded - told > 256 * 1024) {
          told = loaded;
          self.postMessage({ progress: { stage: 'kernel', loaded, total } });
        }
        controller.enqueue(chunk);
      },
    }),
  );
  return WebAssembly.instantiateStreaming(new Response(counted, { headers: { 'content-type': 'application/wasm' } }), imports);
}

function start_kernel() {
  return new Promise((resolve, reject) => {
    self
      .occtimportjs({
        locateFile: (name) => `/3d/occt/${name}`,
        instantiateWasm(imports, receive) {
          compile_kernel(imports).then(({ instance, module }) => receive(instance, module), reject);
          return {};
        },
      })
      .then(resolve, reject);
  });
}

self.onmessage = async (event) => {
  if (event.data.warm) {
    kernel ??= start_kernel();
    kernel.catch(() => {
      kernel = null;
    });
    return;
  }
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
