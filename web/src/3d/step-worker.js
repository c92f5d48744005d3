// Reads STEP files off the page's thread: the CAD kernel is large and a big model takes a while.
importScripts('/3d/occt/occt-import-js.js');

let kernel = null;

self.onmessage = async (event) => {
  let occt;
  try {
    kernel ??= self.occtimportjs({ locateFile: (name) => `/3d/occt/${name}` });
    occt = await kernel;
  } catch (error) {
    // A kernel that did not start is started afresh for the next file.
    kernel = null;
    self.postMessage({ error: `the STEP reader did not start (${error?.message || error})` });
    return;
  }
  try {
    const result = occt.ReadStepFile(new Uint8Array(event.data.buffer), {
      linearUnit: 'millimeter',
      linearDeflectionType: 'bounding_box_ratio',
      linearDeflection: 0.001,
      angularDeflection: 0.5,
    });
    self.postMessage({ result });
  } catch (error) {
    // The kernel may be left broken by a file it choked on; the next file gets a fresh one.
    kernel = null;
    self.postMessage({ error: String(error?.message || error) });
  }
};
