// Turns the bytes of a model file into three.js objects.
import * as THREE from 'three';
import { ThreeMFLoader } from 'three/addons/loaders/3MFLoader.js';
import { STLLoader } from 'three/addons/loaders/STLLoader.js';
import { extensionsFor } from '../shared/contract.js';
import { extensionOf } from '../shared/download.js';

const DEFAULT_COLOR = 0x9db4cc;

export function formatOf(name, bytes) {
  const ext = extensionOf(name);
  if (extensionsFor('3d').includes(ext)) return ext === 'stp' ? 'step' : ext;
  const head = new TextDecoder().decode(bytes.subarray(0, 64));
  if (head.startsWith('ISO-10303-21')) return 'step';
  if (bytes[0] === 0x50 && bytes[1] === 0x4b) return '3mf';
  return 'stl';
}

function material(color) {
  return new THREE.MeshStandardMaterial({ color, metalness: 0.05, roughness: 0.6, side: THREE.DoubleSide });
}

function hasZeroNormal(normals) {
  const a = normals.array;
  for (let i = 0; i < a.length; i += 3) {
    if (a[i] === 0 && a[i + 1] === 0 && a[i + 2] === 0) return true;
  }
  return false;
}

function loadStl(bytes) {
  const geometry = new STLLoader().parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  if (!geometry.attributes.position || geometry.attributes.position.count === 0) throw new Error('the file holds no triangles');
  // Many binary STL writers leave the facet normals zero; such faces would render black.
  if (!geometry.attributes.normal || hasZeroNormal(geometry.attributes.normal)) geometry.computeVertexNormals();
  const mat = material(DEFAULT_COLOR);
  if (geometry.hasColors) {
    mat.vertexColors = true;
    mat.color.set(0xffffff);
  }
  return new THREE.Mesh(geometry, mat);
}

function load3mf(bytes) {
  const group = new ThreeMFLoader().parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  group.traverse((node) => {
    if (node.isMesh && node.material) {
      for (const m of Array.isArray(node.material) ? node.material : [node.material]) m.side = THREE.DoubleSide;
    }
  });
  return group;
}

let stepWorker = null;
let stepQueue = Promise.resolve();

// One file at a time: the worker answers its messages in order, one answer per file.
function readStep(bytes) {
  const next = stepQueue.then(() => readStepNow(bytes));
  stepQueue = next.catch(() => {});
  return next;
}

function readStepNow(bytes) {
  stepWorker ??= new Worker('/3d/step-worker.js');
  return new Promise((resolve, reject) => {
    const done = (event) => {
      stepWorker.removeEventListener('message', done);
      stepWorker.removeEventListener('error', failed);
      if (event.data.error) reject(new Error(event.data.error));
      else resolve(event.data.result);
    };
    const failed = (event) => {
      stepWorker.removeEventListener('message', done);
      stepWorker.removeEventListener('error', failed);
      stepWorker.terminate();
      stepWorker = null;
      reject(new Error(event.message || 'the STEP reader stopped'));
    };
    stepWorker.addEventListener('message', done);
    stepWorker.addEventListener('error', failed);
    const copy = bytes.slice();
    stepWorker.postMessage({ buffer: copy.buffer }, [copy.buffer]);
  });
}

function colorOf(rgb) {
  return rgb ? new THREE.Color(rgb[0], rgb[1], rgb[2]) : null;
}

export function stepToObject(result) {
  if (!result?.success) throw new Error('the STEP reader could not read the file');
  const meshes = result.meshes.map((mesh) => {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.Float32BufferAttribute(mesh.attributes.position.array, 3));
    if (mesh.attributes.normal) geometry.setAttribute('normal', new THREE.Float32BufferAttribute(mesh.attributes.normal.array, 3));
    geometry.setIndex(mesh.index.array);
    if (!mesh.attributes.normal) geometry.computeVertexNormals();
    const base = colorOf(mesh.color) || new THREE.Color(DEFAULT_COLOR);
    const faces = mesh.brep_faces || [];
    if (faces.some((face) => face.color)) {
      // Faces with a colour of their own become groups with their own material.
      const materials = [material(base)];
      const byColor = new Map();
      for (const face of faces) {
        let index = 0;
        if (face.color) {
          const key = face.color.join(',');
          if (!byColor.has(key)) {
            byColor.set(key, materials.length);
            materials.push(material(colorOf(face.color)));
          }
          index = byColor.get(key);
        }
        geometry.addGroup(face.first * 3, (face.last - face.first + 1) * 3, index);
      }
      return { mesh: new THREE.Mesh(geometry, materials), name: mesh.name };
    }
    return { mesh: new THREE.Mesh(geometry, material(base)), name: mesh.name };
  });
  const build = (node) => {
    const group = new THREE.Group();
    group.name = node.name || '';
    for (const index of node.meshes || []) {
      const entry = meshes[index];
      if (entry) group.add(entry.mesh.parent ? entry.mesh.clone() : entry.mesh);
    }
    for (const child of node.children || []) group.add(build(child));
    return group;
  };
  const root = build(result.root || { meshes: meshes.map((_, i) => i) });
  if (root.children.length === 0) throw new Error('the file holds no solid that could be shown');
  return root;
}

export async function loadModel(name, bytes) {
  const format = formatOf(name, bytes);
  if (format === 'stl') return { object: loadStl(bytes), format: 'STL' };
  if (format === '3mf') return { object: load3mf(bytes), format: '3MF' };
  return { object: stepToObject(await readStep(bytes)), format: 'STEP' };
}
