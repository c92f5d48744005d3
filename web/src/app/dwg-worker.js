// Reads a DWG file with the DWG reader's WebAssembly, loaded from the package the first time a
// DWG is opened, and answers with the drawing in the DXF reading's entity forms.
import { Dwg_Object_Type, LibreDwg } from '@mlightcad/libredwg-web';
import { convertDatabase } from './dwg-convert.js';

// Errors from this bit on mean the reader could not make sense of the file.
const CRITICAL_ERROR = 128;

let reader = null;

// The reader's conversion leaves out the value of attribute definitions (the value of a constant
// one is what an insert of its block shows), so it is read from the objects themselves and put
// back by handle, in the reader's upper-case hexadecimal.
function restoreAttdefValues(wasm, data, db) {
  const values = new Map();
  const count = wasm.dwg_get_num_objects(data);
  for (let i = 0; i < count; i++) {
    const object = wasm.dwg_get_object(data, i);
    if (wasm.dwg_object_get_fixedtype(object) !== Dwg_Object_Type.DWG_TYPE_ATTDEF) continue;
    const handle = reader.dwg_obj_get_handle_value(object);
    const value = reader.dwg_dynapi_entity_data(wasm.dwg_object_to_entity_tio(object), 'default_value');
    if (handle !== null && typeof value === 'string') values.set(handle.toString(16).toUpperCase(), value);
  }
  if (!values.size) return;
  const lists = [db.entities || [], ...(db.tables?.BLOCK_RECORD?.entries || []).map((record) => record.entities || [])];
  for (const list of lists) {
    for (const e of list) {
      if (e.type === 'ATTDEF' && e.text && e.text.text === undefined && values.has(e.handle)) e.text.text = values.get(e.handle);
    }
  }
}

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
    restoreAttdefValues(wasm, result.data, db);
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
