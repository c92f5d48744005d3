// Turns the bytes of a model file into three.js objects, with the model's length unit when the file
// names one. A file that cannot be shown fails with one plain sentence for the user (`sentence`).
import * as THREE from 'three';
import { ThreeMFLoader } from 'three/addons/loaders/3MFLoader.js';
import { STLLoader } from 'three/addons/loaders/STLLoader.js';
import { unzipSync } from 'three/addons/libs/fflate.module.js';
import { extensionsFor } from '../shared/contract.js';
import { extensionOf } from '../shared/download.js';
import { mark_moment } from '../shared/moments.js';
import { cachedModel, fileKey, keepModel } from './mesh-cache.js';
import { MeshStreamError } from './mesh-stream.js';
import { stepReaderSentence } from './step-sentences.js';
import { nativeStepReader, readStepNatively } from './native-reader.js';
import { readStep } from './step-reader.js';

const DEFAULT_COLOR = 0x9db4cc;

export function unreadable(sentence) {
  return Object.assign(new Error(sentence), { sentence });
}

const looks_like_text = (bytes) => {
  const head = bytes.subarray(0, 512);
  return head.length > 0 && head.every((b) => b === 9 || b === 10 || b === 13 || (b >= 32 && b !== 127) || b >= 0x80);
};
const head_text = (bytes, length = 64) => new TextDecoder().decode(bytes.subarray(0, length)).replace(/^\uFEFF?\s*/, '');

// 'stl', '3mf', 'step' or null: by the name first, else by what the file begins with.
export function formatOf(name, bytes) {
  const ext = extensionOf(name);
  if (extensionsFor('3d').includes(ext)) return ext === 'stp' ? 'step' : ext;
  if (head_text(bytes).startsWith('ISO-10303-21')) return 'step';
  if (bytes[0] === 0x50 && bytes[1] === 0x4b) return '3mf';
  if (/^solid\b/.test(head_text(bytes))) return 'stl';
  return null;
}

// Faces sit a little behind their edges, so that the edges drawn over them show unbroken.
function settle(m) {
  m.side = THREE.DoubleSide;
  m.polygonOffset = true;
  m.polygonOffsetFactor = 1;
  m.polygonOffsetUnits = 1;
  return m;
}

export function modelMaterial(color) {
  return material(color);
}

function material(color) {
  return settle(new THREE.MeshStandardMaterial({ color, metalness: 0.05, roughness: 0.6 }));
}

function hasZeroNormal(normals) {
  const a = normals.array;
  for (let i = 0; i < a.length; i += 3) {
    if (a[i] === 0 && a[i + 1] === 0 && a[i + 2] === 0) return true;
  }
  return false;
}

function allFinite(array) {
  for (let i = 0; i < array.length; i++) if (!Number.isFinite(array[i])) return false;
  return true;
}

const buffer_of = (bytes, length = bytes.byteLength) => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + length);

function loadStl(name, bytes) {
  const damaged = `${name} is damaged: it ends before the last of its triangles; copy it again, or export it again from the program that made it.`;
  const triangles = bytes.length >= 84 ? new DataView(bytes.buffer, bytes.byteOffset + 80, 4).getUint32(0, true) : 0;
  const text = looks_like_text(bytes) && /^solid\b/.test(head_text(bytes));
  const exact = triangles > 0 && 84 + triangles * 50 === bytes.length;
  let buffer;
  if (exact || (!text && triangles > 0 && 84 + triangles * 50 <= bytes.length)) {
    // Some writers pad binary files; the loader tells binary from text by the exact length.
    buffer = buffer_of(bytes, 84 + triangles * 50);
  } else if (text) {
    const tail = new TextDecoder().decode(bytes.subarray(Math.max(0, bytes.length - 256)));
    if (!/endsolid/.test(tail)) throw unreadable(damaged);
    buffer = buffer_of(bytes);
  } else if (triangles > 0 && bytes.length >= 84 + 50) {
    throw unreadable(damaged);
  } else {
    throw unreadable(`${name} is not an STL file, as it holds neither STL text nor STL triangles; check that you chose the right file.`);
  }
  let geometry;
  try {
    geometry = new STLLoader().parse(buffer);
  } catch {
    throw unreadable(damaged);
  }
  const position = geometry.attributes.position;
  if (!position || position.count === 0) throw unreadable(`${name} holds no triangles, so there is nothing to show; export the model again with its surfaces.`);
  if (!allFinite(position.array)) throw unreadable(damaged);
  // Many binary STL writers leave the facet normals zero; such faces would render black.
  if (!geometry.attributes.normal || hasZeroNormal(geometry.attributes.normal)) geometry.computeVertexNormals();
  const mat = material(DEFAULT_COLOR);
  if (geometry.hasColors) {
    mat.vertexColors = true;
    mat.color.set(0xffffff);
  }
  const mesh = new THREE.Mesh(geometry, mat);
  mesh.name = name;
  return mesh;
}

const THREE_MF_UNITS = { micron: 'µm', millimeter: 'mm', centimeter: 'cm', meter: 'm', inch: 'in', foot: 'ft' };

// The 3MF's root model part, read here to tell the user what is wrong before three.js sees it, and
// for the unit and the names of its objects.
function read3mfModel(name, bytes) {
  const damaged = `${name} is damaged: its zip package cannot be unpacked; copy it again, or export it again from the program that made it.`;
  if (!(bytes[0] === 0x50 && bytes[1] === 0x4b)) {
    if (bytes.length === 0) throw unreadable(`${name} is empty; copy or export the model again.`);
    throw unreadable(
      looks_like_text(bytes)
        ? `${name} is not a 3MF file but plain text (a 3MF file is a zip package); check that you chose the right file, or export the model as 3MF again.`
        : `${name} is not a 3MF file, as it is not the zip package a 3MF file is; check that you chose the right file.`,
    );
  }
  let zip;
  try {
    zip = unzipSync(bytes);
  } catch {
    throw unreadable(damaged);
  }
  const noModel = `${name} holds no 3D model, as its package has no model part that can be read; export the model as 3MF again.`;
  const modelPath = Object.keys(zip).find((path) => /^3D\/[^/]*\.model$/i.test(path));
  if (!modelPath || !Object.keys(zip).some((path) => /_rels\/\.rels$/.test(path))) throw unreadable(noModel);
  const xml = new DOMParser().parseFromString(new TextDecoder().decode(zip[modelPath]), 'application/xml');
  const root = xml.documentElement;
  if (root.nodeName.toLowerCase() !== 'model' || xml.getElementsByTagName('parsererror').length) throw unreadable(noModel);
  const names = new Map();
  for (const object of root.getElementsByTagName('object')) names.set(object.getAttribute('id'), object.getAttribute('name') || '');
  const items = [...root.getElementsByTagName('item')].map((item) => item.getAttribute('objectid'));
  return { unit: THREE_MF_UNITS[root.getAttribute('unit') || 'millimeter'] || 'mm', names, items };
}

function load3mf(name, bytes) {
  const model = read3mfModel(name, bytes);
  let group;
  try {
    group = new ThreeMFLoader().parse(buffer_of(bytes));
  } catch {
    group = null;
  }
  if (!group) throw unreadable(`${name} holds a 3D model that cannot be read; export the model as 3MF again.`);
  let triangles = 0;
  group.traverse((node) => {
    if (node.isMesh && node.material) {
      triangles += node.geometry.index ? node.geometry.index.count : node.geometry.attributes.position.count;
      for (const m of Array.isArray(node.material) ? node.material : [node.material]) settle(m);
    }
  });
  if (triangles === 0) throw unreadable(`${name} holds no triangles, so there is nothing to show; export the model again with its surfaces.`);
  // Each build item is one part; an object without a name is called by its number.
  group.name = name;
  group.children.forEach((child, i) => {
    const id = model.items[i];
    child.name ||= (id && model.names.get(id)) || `Object ${id ?? i + 1}`;
  });
  return { object: group, unit: model.unit };
}

const STEP_UNITS = {
  MILLI: { unit: 'mm', kernel: 'millimeter' },
  CENTI: { unit: 'cm', kernel: 'centimeter' },
  '': { unit: 'm', kernel: 'meter' },
  INCH: { unit: 'in', kernel: 'inch' },
  FOOT: { unit: 'ft', kernel: 'foot' },
};

// The length unit the file's data is written in; the kernel is asked for the same unit so that
// coordinates stay as the file gives them. Units the kernel has no name for come out in millimetres.
export function stepLengthUnit(text) {
  const conversion = /CONVERSION_BASED_UNIT\s*\(\s*'([^']*)'[^;]*LENGTH_UNIT|LENGTH_UNIT\s*\(\s*\)[^;]*CONVERSION_BASED_UNIT\s*\(\s*'([^']*)'/i.exec(text);
  if (conversion) {
    const word = (conversion[1] || conversion[2]).toUpperCase();
    if (/^(INCH|IN)$/.test(word)) return STEP_UNITS.INCH;
    if (/^(FOOT|FT)$/.test(word)) return STEP_UNITS.FOOT;
  }
  const si = /LENGTH_UNIT\s*\(\s*\)[^;]*SI_UNIT\s*\(\s*(?:\.(\w+)\.|\$)\s*,\s*\.METRE\.\s*\)/i.exec(text);
  if (si) return STEP_UNITS[(si[1] || '').toUpperCase()] || STEP_UNITS.MILLI;
  return STEP_UNITS.MILLI;
}

function colorOf(rgb) {
  return rgb ? new THREE.Color(rgb[0], rgb[1], rgb[2]) : null;
}

// One mesh of a STEP model; index ranges with a colour of their own get a material of their own.
// `edges`, when given, are the model's own edges as segments, drawn in place of computed ones.
// `materials`, a Map kept for one model, lets meshes of one colour share their material.
export function stepMesh({ name, color, position, normal, index, groups = [], edges = null }, materials = null) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(position, 3));
  if (normal?.length) geometry.setAttribute('normal', new THREE.Float32BufferAttribute(normal, 3));
  geometry.setIndex(new THREE.BufferAttribute(index instanceof Uint32Array ? index : Uint32Array.from(index), 1));
  if (!normal?.length) geometry.computeVertexNormals();
  const base = colorOf(color) || new THREE.Color(DEFAULT_COLOR);
  const shared = (rgb) => {
    const key = rgb.getHexString();
    if (!materials) return material(rgb);
    if (!materials.has(key)) materials.set(key, material(rgb));
    return materials.get(key);
  };
  let object;
  if (groups.some((group) => group.color)) {
    const own = [shared(base)];
    const byColor = new Map();
    for (const group of groups) {
      let at = 0;
      if (group.color) {
        const key = group.color.join(',');
        if (!byColor.has(key)) {
          byColor.set(key, own.length);
          own.push(shared(colorOf(group.color)));
        }
        at = byColor.get(key);
      }
      geometry.addGroup(group.start, group.count, at);
    }
    object = new THREE.Mesh(geometry, own);
  } else {
    object = new THREE.Mesh(geometry, shared(base));
  }
  object.name = name || '';
  // On the geometry, which copies of the mesh share (a mesh's userData is copied with it).
  if (edges?.length) geometry.userData.edgePoints = edges;
  return object;
}

// The kernel's node tree is the assembly: a group per node, which receives the node's meshes as
// they are placed (a mesh used by several nodes is shared).
export function stepTree(tree, name) {
  const slots = new Map();
  const build = (node) => {
    const group = new THREE.Group();
    group.name = node.name || '';
    for (const index of node.meshes || []) {
      if (!slots.has(index)) slots.set(index, []);
      slots.get(index).push(group);
    }
    for (const child of node.children || []) group.add(build(child));
    return group;
  };
  const root = build(tree.root || { meshes: (tree.meshes || []).map((_, i) => i) });
  // An unnamed root over a single node is only the file's wrapper; any other root is the file.
  if (!root.name && !(root.children.length === 1 && root.children[0].isGroup)) root.name = name;
  const place = (index, mesh) => {
    for (const group of slots.get(index) || []) group.add(mesh.parent ? mesh.clone() : mesh);
  };
  return { root, place };
}

export function stepToObject(result, name) {
  const tree = stepTree(result, name);
  const materials = new Map();
  result.meshes.forEach((mesh, i) => {
    const groups = (mesh.brep_faces || []).map((face) => ({ start: face.first * 3, count: (face.last - face.first + 1) * 3, color: face.color }));
    tree.place(i, stepMesh({ name: mesh.name, color: mesh.color, position: mesh.attributes.position.array, normal: mesh.attributes.normal?.array, index: mesh.index.array, groups }, materials));
  });
  return tree.root;
}

// Through the desktop's helper: the tree comes first and is shown at once, then each part.
// Null when the helper cannot take the file now, so that the page reads it itself.
async function loadStepNatively(name, bytes, { onProgress, onModel, onPart }) {
  let tree = null;
  let loaded = null;
  let about = [];
  const materials = new Map();
  const kept = { tree: null, parts: [] };
  try {
    await readStepNatively(bytes, {
      onTree(description) {
        mark_moment('tree');
        tree = stepTree(description, name);
        about = description.meshes || [];
        kept.tree = description;
        loaded = { object: tree.root, unit: description.unit || 'mm', format: 'STEP', box: description.box, reader: 'native' };
        onModel?.(loaded);
      },
      onPart(part) {
        kept.parts.push(part);
        const mesh = stepMesh({ ...part, name: about[part.mesh]?.name, color: about[part.mesh]?.color }, materials);
        tree.place(part.mesh, mesh);
        onPart?.(mesh);
      },
      onProgress: (done, total) => {
        if (done === 1) mark_moment('first-part');
        if (done === total) mark_moment('last-part');
        onProgress?.({ stage: 'parts', done, total });
      },
    });
  } catch (error) {
    if (error instanceof MeshStreamError && !loaded && (error.code === 'busy' || error.code === 'no helper')) return null;
    if (error instanceof MeshStreamError) throw unreadable(stepReaderSentence(error.code, name));
    throw error;
  }
  return { ...loaded, kept };
}

const KEEP_FILES_UP_TO = 64 << 20;

// A model as the helper streams it, from the WebAssembly reader's result.
function keptFromResult(result, unit) {
  const tree = { unit, root: result.root, meshes: result.meshes.map((mesh) => ({ name: mesh.name, color: mesh.color || null })) };
  const parts = result.meshes.map((mesh, i) => ({
    mesh: i,
    position: Float32Array.from(mesh.attributes.position.array),
    normal: mesh.attributes.normal ? Float32Array.from(mesh.attributes.normal.array) : null,
    index: Uint32Array.from(mesh.index.array),
    groups: (mesh.brep_faces || []).map((face) => ({ start: face.first * 3, count: (face.last - face.first + 1) * 3, color: face.color || null })),
    edges: null,
  }));
  return { tree, parts };
}

// A kept model as a tree of meshes, all at once.
function objectFromKept(kept, name) {
  const tree = stepTree(kept.tree, name);
  const about = kept.tree.meshes || [];
  const materials = new Map();
  for (const part of kept.parts) tree.place(part.mesh, stepMesh({ ...part, name: about[part.mesh]?.name, color: about[part.mesh]?.color }, materials));
  return { object: tree.root, unit: kept.tree.unit || 'mm', format: 'STEP' };
}

async function loadStep(name, bytes, { onProgress, onModel, onPart } = {}) {
  if (bytes.length === 0) throw unreadable(`${name} is empty; copy or export the model again.`);
  if (!head_text(bytes).startsWith('ISO-10303-21')) {
    throw unreadable(`${name} is not a STEP file, as it does not begin the way every STEP file does; check that you chose the right file, or export the model as STEP again.`);
  }
  const tail = new TextDecoder().decode(bytes.subarray(Math.max(0, bytes.length - 1024)));
  if (!/END-ISO-10303-21\s*;/.test(tail)) {
    throw unreadable(`${name} is cut short: the file ends before its model data does; copy or download it again in full.`);
  }
  // Larger files are read again each time: their meshes would crowd out the page's storage.
  const key = bytes.length <= KEEP_FILES_UP_TO ? await fileKey(bytes).catch(() => null) : null;
  const cached = key && (await cachedModel(key));
  mark_moment('cache-looked');
  if (cached) return { ...objectFromKept(cached, name), reader: 'kept' };
  const native = await nativeStepReader();
  // Over the route's limit the file is not even sent: the answer would only say so.
  if (native && bytes.length > native.limit) throw unreadable(stepReaderSentence('too-large', name));
  if (native) {
    const loaded = await loadStepNatively(name, bytes, { onProgress, onModel, onPart });
    if (loaded) {
      if (key) keepModel(key, loaded.kept);
      delete loaded.kept;
      return loaded;
    }
  }
  const text = new TextDecoder().decode(bytes.subarray(0, Math.min(bytes.length, 1 << 22)));
  const unit = stepLengthUnit(text);
  const noShape = `${name} holds no solid or surface that can be shown; export the model's shapes as STEP again.`;
  let result;
  try {
    result = await readStep(bytes, { linearUnit: unit.kernel, onProgress });
  } catch (error) {
    if (error.stage === 'kernel') throw unreadable('The STEP reader could not start in this window; reload the page and open the file again.');
    if (error.stage === 'read') throw unreadable(`${name} could not be read as a STEP model, as its data is damaged or of a kind the reader does not know; export it again as STEP AP214 or AP242.`);
    throw error;
  }
  if (!result?.success) {
    // The kernel fails alike on damaged data and on a file with no shape in it.
    if (bytes.length <= text.length && !/BREP|SURFACE_MODEL|FACE|TESSELLATED|WIREFRAME|CURVE_SET/i.test(text)) throw unreadable(noShape);
    throw unreadable(`${name} could not be read as a STEP model, as its data is damaged or of a kind the reader does not know; export it again as STEP AP214 or AP242.`);
  }
  if (!result.meshes?.length) throw unreadable(noShape);
  if (key) keepModel(key, keptFromResult(result, unit.unit));
  return { object: stepToObject(result, name), unit: unit.unit, reader: 'wasm' };
}

// {object, format, unit}; `unit` is '' when the file names none (STL never does).
// onModel(loaded) and onPart(mesh) are called when a STEP file is shown as it arrives: the model's
// tree first (with `box`, the box around all of it), then each mesh as it is placed in the tree.
export async function loadModel(name, bytes, { onProgress, onModel, onPart } = {}) {
  const format = formatOf(name, bytes);
  if (format === 'stl') return { object: loadStl(name, bytes), format: 'STL', unit: '' };
  if (format === '3mf') return { ...load3mf(name, bytes), format: '3MF' };
  if (format === 'step') return { ...(await loadStep(name, bytes, { onProgress, onModel, onPart })), format: 'STEP' };
  throw unreadable(`${name} is not a model Kestrane opens; choose a STEP, STL or 3MF file.`);
}
