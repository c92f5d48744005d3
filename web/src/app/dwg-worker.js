// Reads a DWG file with the DWG reader's WebAssembly, loaded from the package the first time a
// DWG is opened, and answers with the drawing in the DXF reading's entity forms.
import { LibreDwg } from '@mlightcad/libredwg-web';
import { convertDatabase } from './dwg-convert.js';

// Errors from this bit on mean the reader could not make sense of the file.
const CRITICAL_ERROR = 128;

let reader = null;

self.onmessage = async ({ data }) => {
  try {
    reader ??= await LibreDwg.create('/app/dwg');
    const wasm = reader.wasmInstance;
    const file = 'drawing.dwg';
    wasm.FS.writeFile(file, new Uint8Array(data.bytes));
    let result;
    try {
      result = wasm.dwg_read_file(file);
    } finally {
      wasm.FS.unlink(file);
    }
    if (!result || result.error >= CRITICAL_ERROR || !result.data) {
      if (result?.data) wasm.dwg_abandon?.(result.data);
      self.postMessage({ ok: false });
      return;
    }
    const db = reader.convert(result.data);
    reader.dwg_free(result.data);
    // Every drawing has at least the layer "0": a reading without layers found no drawing.
    if (!db.tables?.LAYER?.entries?.length) {
      self.postMessage({ ok: false });
      return;
    }
    self.postMessage({ ok: true, dxf: convertDatabase(db) });
  } catch {
    // A reader that stopped inside the WebAssembly is not used again.
    reader = null;
    self.postMessage({ ok: false });
  }
};
