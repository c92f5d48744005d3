import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { createAssistantPanel } from '../shared/assistant.js';
import { acceptFor } from '../shared/contract.js';
import { openedByDesktop, takeOpenFile } from '../shared/desktop.js';
import { baseName, downloadBlob } from '../shared/download.js';
import { loadModel } from './loaders.js';
import { openDroppedFiles, setStatus, showEmpty } from '../shared/status.js';

const $ = (id) => document.getElementById(id);
const stage = $('stage');
let fileName = '';
let model = null;
let modelInfo = '';

let renderer;
try {
  renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
} catch {
  renderer = null;
}

const scene = new THREE.Scene();
scene.background = new THREE.Color(0x20252b);
const camera = new THREE.PerspectiveCamera(40, 1, 0.1, 1000);
camera.position.set(1, 1, 1);
scene.add(new THREE.HemisphereLight(0xffffff, 0x3a4048, 1.6));
const keyLight = new THREE.DirectionalLight(0xffffff, 1.6);
keyLight.position.set(0.5, 1, 0.8);
camera.add(keyLight);
const fillLight = new THREE.DirectionalLight(0xffffff, 0.5);
fillLight.position.set(-1, -0.3, -0.5);
scene.add(fillLight);
scene.add(camera);

// Models come in with z up, as CAD programs keep them; the scene has y up.
const world = new THREE.Group();
world.rotation.x = -Math.PI / 2;
scene.add(world);
let grid = null;

let controls = null;
let frame = 0;
const render = () => {
  frame = 0;
  if (renderer) renderer.render(scene, camera);
};
const schedule = () => {
  if (!frame) frame = requestAnimationFrame(render);
};

function resize() {
  if (!renderer) return;
  const width = Math.max(1, stage.clientWidth);
  const height = Math.max(1, stage.clientHeight);
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setSize(width, height, false);
  camera.aspect = width / height;
  camera.updateProjectionMatrix();
  render();
}

if (renderer) {
  stage.prepend(renderer.domElement);
  controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = false;
  controls.screenSpacePanning = true;
  controls.addEventListener('change', schedule);
  new ResizeObserver(resize).observe(stage);
  resize();
} else {
  showEmpty('3D display is not available', 'The window could not start WebGL, which the 3D viewer needs.');
  setStatus('WebGL is not available.', { error: true, state: 'error' });
}

function niceStep(size) {
  const power = 10 ** Math.floor(Math.log10(size));
  for (const m of [1, 2, 5, 10]) if (m * power >= size) return m * power;
  return 10 * power;
}

function placeGrid(box) {
  if (grid) {
    scene.remove(grid);
    grid.geometry.dispose();
    grid.material.dispose();
  }
  const size = box.getSize(new THREE.Vector3());
  const extent = niceStep(Math.max(size.x, size.z, 1e-6) * 2);
  grid = new THREE.GridHelper(extent, 20, 0x6b7480, 0x3b424b);
  grid.position.set((box.min.x + box.max.x) / 2, box.min.y, (box.min.z + box.max.z) / 2);
  grid.visible = $('grid-toggle').getAttribute('aria-pressed') === 'true';
  scene.add(grid);
}

function fit() {
  if (!model || !renderer) return;
  const box = new THREE.Box3().setFromObject(world);
  if (box.isEmpty()) return;
  const sphere = box.getBoundingSphere(new THREE.Sphere());
  const radius = Math.max(sphere.radius, 1e-6);
  const fov = THREE.MathUtils.degToRad(camera.fov);
  const distance = (radius / Math.sin(Math.min(fov, fov * camera.aspect) / 2)) * 1.25;
  const direction = new THREE.Vector3(1, 0.75, 1.25).normalize();
  camera.position.copy(sphere.center).addScaledVector(direction, distance);
  camera.near = distance / 1000;
  camera.far = distance * 1000;
  camera.updateProjectionMatrix();
  controls.target.copy(sphere.center);
  controls.update();
  render();
}

function countTriangles(object) {
  let triangles = 0;
  object.traverse((node) => {
    if (!node.isMesh) return;
    const g = node.geometry;
    triangles += (g.index ? g.index.count : g.attributes.position.count) / 3;
  });
  return triangles;
}

function clearModel() {
  if (!model) return;
  world.remove(model);
  model.traverse((node) => {
    if (!node.isMesh) return;
    node.geometry.dispose();
    for (const m of Array.isArray(node.material) ? node.material : [node.material]) m.dispose();
  });
  model = null;
}

async function openBytes(name, bytes) {
  if (!renderer) return;
  fileName = name;
  document.title = `${name} – Kestrane 3D`;
  setStatus(`Reading ${name}…`, { state: 'loading' });
  $('screenshot').disabled = true;
  let loaded;
  try {
    loaded = await loadModel(name, bytes);
  } catch (error) {
    clearModel();
    render();
    showEmpty(`${name} could not be read`, `${error.message || error}.`);
    setStatus(`${name}: not a readable model.`, { error: true, state: 'error' });
    return;
  }
  clearModel();
  model = loaded.object;
  world.add(model);
  world.updateMatrixWorld(true);
  const box = new THREE.Box3().setFromObject(world);
  placeGrid(box);
  $('empty').hidden = true;
  fit();
  $('screenshot').disabled = false;
  const size = box.getSize(new THREE.Vector3());
  const triangles = countTriangles(model);
  modelInfo = `${loaded.format}, ${triangles} triangles, size ${size.x.toPrecision(4)} × ${size.z.toPrecision(4)} × ${size.y.toPrecision(4)}`;
  setStatus(`${name}: ${modelInfo}`, { state: 'loaded' });
}

async function openFile(file) {
  if (!file) return;
  await openBytes(file.name, new Uint8Array(await file.arrayBuffer()));
}

$('file').accept = acceptFor('3d');
$('file').addEventListener('change', (event) => {
  openFile(event.target.files[0]);
  event.target.value = '';
});
$('fit').addEventListener('click', fit);
$('grid-toggle').addEventListener('click', () => {
  const on = $('grid-toggle').getAttribute('aria-pressed') !== 'true';
  $('grid-toggle').setAttribute('aria-pressed', String(on));
  if (grid) grid.visible = on;
  render();
});
$('screenshot').addEventListener('click', () => {
  if (!renderer) return;
  render();
  renderer.domElement.toBlob((blob) => blob && downloadBlob(blob, `${baseName(fileName)}.png`), 'image/png');
});
window.addEventListener('keydown', (event) => {
  if (event.target.closest('input, textarea, select')) return;
  if (event.key === 'f' || event.key === 'F') fit();
});
openDroppedFiles(stage, openFile);

createAssistantPanel({
  toggle: $('assistant-toggle'),
  host: $('workspace'),
  describe: () => (model ? `The 3D viewer shows ${fileName}: ${modelInfo}.` : 'The 3D viewer is open with no model.'),
});

async function start() {
  if (!renderer) return;
  setStatus('Ready.', { state: 'ready' });
  if (!openedByDesktop()) return;
  history.replaceState(null, '', '/3d/');
  try {
    const file = await takeOpenFile();
    if (file) await openBytes(file.name, file.bytes);
    else setStatus('The file to open was already taken or is gone; open it again.', { error: true, state: 'ready' });
  } catch (error) {
    setStatus(`The file could not be fetched from the desktop: ${error.message}.`, { error: true, state: 'error' });
  }
}

start();
