// Reads STEP files off the page's thread: the CAD kernel is large and a big model takes a while.
importScripts('/3d/occt/occt-import-js.js');

let kernel = null;

self.onmessage = async (event) => {
  try {
    kernel ??= self.occtimportjs({ locateFile: (name) => `/3d/occt/${name}` });
    const occt = await kernel;
    const result = occt.ReadStepFile(new Uint8Array(event.data.buffer), {
      linearUnit: 'millimeter',
      linearDeflectionType: 'bounding_box_ratio',
      linearDeflection: 0.001,
      angularDeflection: 0.5,
    });
    self.postMessage({ result });
  } catch (error) {
    self.postMessage({ error: String(error?.message || error) });
  }
};
