// Reads a DWG file with the DWG reader's WebAssembly, loaded from the package the first time a
// DWG is opened, and answers with the drawing in the DXF reading's entity forms.
import { Dwg_Object_Type, LibreDwg } from '@mlightcad/libredwg-web';
import { convertDatabase } from './dwg-convert.js';

// Errors from this bit on mean the reader could not make sense of the file.
const CRITICAL_ERROR = 128;

let reader = null;

const hex = (handle) => handle.toString(16).toUpperCase();

// Two things the reader's conversion loses are read from the objects themselves and put back by
// handle (in the reader's upper-case hexadecimal): the value of attribute definitions, which a
// constant one shows in every insert of its block, and the last vertex of heavy polylines, whose
// vertices the reader takes up to their "last vertex" handle without that vertex. A polyline's
// vertices are the VERTEX objects it owns, in the file's order; the layers frozen in a viewport,
// which the reader leaves out, by their handles. A layer's colour index comes
// back as "by layer" when it is negative, which is how a file may mark a layer that is off: the
// index is taken from the layer object itself.
function repair(wasm, data, db) {
  const values = new Map();
  const vertices = new Map();
  const layerColors = new Map();
  const frozen = new Map();
  const VERTEX = new Set([Dwg_Object_Type.DWG_TYPE_VERTEX_2D, Dwg_Object_Type.DWG_TYPE_VERTEX_3D]);
  const count = wasm.dwg_get_num_objects(data);
  for (let i = 0; i < count; i++) {
    const object = wasm.dwg_get_object(data, i);
    const type = wasm.dwg_object_get_fixedtype(object);
    if (type === Dwg_Object_Type.DWG_TYPE_LAYER) {
      const tio = wasm.dwg_object_to_object_tio(object);
      const index = reader.dwg_dynapi_entity_data(tio, 'color')?.index;
      const name = reader.dwg_dynapi_entity_data(tio, 'name');
      if (typeof index === 'number' && index < 0 && typeof name === 'string') layerColors.set(name, index);
    } else if (type === Dwg_Object_Type.DWG_TYPE_VIEWPORT) {
      const tio = wasm.dwg_object_to_entity_tio(object);
      const n = reader.dwg_dynapi_entity_data(tio, 'num_frozen_layers') || 0;
      const list = n > 0 ? reader.dwg_dynapi_entity_data(tio, 'frozen_layers') : 0;
      const handle = reader.dwg_obj_get_handle_value(object);
      if (list && handle !== null) frozen.set(hex(handle), reader.dwg_ptr_to_object_ref_array(list, n).map((ref) => hex(ref.absolute_ref)));
    } else if (type === Dwg_Object_Type.DWG_TYPE_ATTDEF) {
      const handle = reader.dwg_obj_get_handle_value(object);
      const value = reader.dwg_dynapi_entity_data(wasm.dwg_object_to_entity_tio(object), 'default_value');
      if (handle !== null && typeof value === 'string') values.set(hex(handle), value);
    } else if (VERTEX.has(type)) {
      const owner = reader.dwg_object_entity_get_ownerhandle_object(wasm.dwg_object_to_entity(object))?.absolute_ref;
      const tio = wasm.dwg_object_to_entity_tio(object);
      const point = reader.dwg_dynapi_entity_data(tio, 'point');
      if (!owner || !point) continue;
      const key = hex(owner);
      if (!vertices.has(key)) vertices.set(key, []);
      vertices.get(key).push({ x: point.x, y: point.y, z: point.z, bulge: type === Dwg_Object_Type.DWG_TYPE_VERTEX_2D ? reader.dwg_dynapi_entity_data(tio, 'bulge') || 0 : 0 });
    }
  }
  for (const layer of db.tables?.LAYER?.entries || []) if (layerColors.has(layer.name)) layer.colorIndex = layerColors.get(layer.name);
  if (!values.size && !vertices.size && !frozen.size) return;
  const lists = [db.entities || [], ...(db.tables?.BLOCK_RECORD?.entries || []).map((record) => record.entities || [])];
  for (const list of lists) {
    for (const e of list) {
      if (e.type === 'ATTDEF' && e.text && e.text.text === undefined && values.has(e.handle)) e.text.text = values.get(e.handle);
      const owned = (e.type === 'POLYLINE2D' || e.type === 'POLYLINE3D') && vertices.get(e.handle);
      if (owned && owned.length > (e.vertices?.length ?? 0)) e.vertices = owned;
      if (e.type === 'VIEWPORT' && frozen.has(e.handle)) e.frozenLayerIds = frozen.get(e.handle);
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
      self.postMessage({ id: data.id, ok: false });
      return;
    }
    const db = reader.convert(result.data);
    repair(wasm, result.data, db);
    reader.dwg_free(result.data);
    // Every drawing has at least the layer "0": a reading without layers found no drawing.
    if (!db.tables?.LAYER?.entries?.length) {
      self.postMessage({ id: data.id, ok: false });
      return;
    }
    self.postMessage({ id: data.id, ok: true, dxf: convertDatabase(db) });
  } catch {
    // A reader that stopped inside the WebAssembly is not used again.
    reader = null;
    self.postMessage({ id: data.id, ok: false });
  }
};
