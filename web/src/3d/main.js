import * as THREE from 'three';
import { createAssistantPanel, set_drawing_summary } from '../shared/assistant.js';
import { acceptFor } from '../shared/contract.js';
import { openedByDesktop, takeOpenFile } from '../shared/desktop.js';
import { baseName, downloadBlob } from '../shared/download.js';
import { hand_over, opened_by_handoff, take_handed_over, viewer_for } from '../shared/handoff.js';
import { openDroppedFiles, setStatus, showEmpty } from '../shared/status.js';
import { bind_open_key, bind_print } from '../shared/keys.js';
import { mark_moment } from '../shared/moments.js';
import { on_theme, stage_colors, theme_toggle } from '../shared/theme.js';
import { remember_file, take_kept_file } from '../shared/recent.js';
import { formatOf, loadModel, modelMaterial } from './loaders.js';
import { createMeasure } from './measure.js';
import { createPartTree } from './parts.js';
import { model_summary } from './summary.js';
import { updateScaleBar } from './scale-bar.js';
import { cancelNativeRead, nativeStepReader } from './native-reader.js';
import { Cancelled, cancelStepRead, warmStepReader } from './step-reader.js';
import { createView } from './views.js';

const $ = (id) => document.getElementById(id);
const stage = $('stage');
const pressed = (id) => $(id).getAttribute('aria-pressed') === 'true';
const press = (id, on) => $(id).setAttribute('aria-pressed', String(on));
let fileName = '';
let model = null;
let modelInfo = '';
let modelFacts = null;
let modelUnit = '';
let modelSize = 1;

let renderer;
try {
  renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true, stencil: true });
} catch {
  renderer = null;
}

const scene = new THREE.Scene();
scene.background = new THREE.Color(0x20252b);
const skyLight = new THREE.HemisphereLight(0xffffff, 0x3a4048, 1.6);
scene.add(skyLight);
const fillLight = new THREE.DirectionalLight(0xffffff, 0.5);
fillLight.position.set(-1, -0.3, -0.5);
scene.add(fillLight);

// Models come in with z up, as CAD programs keep them; the scene has y up.
const world = new THREE.Group();
world.rotation.x = -Math.PI / 2;
scene.add(world);
world.updateMatrixWorld(true);
let grid = null;
const edgeMaterial = new THREE.LineBasicMaterial({ color: 0x15191e });

let view = null;
let measure = null;
let frame = 0;
// While a model is being placed, the steps' own redraws wait for one frame at the end.
let holding = false;
const render = () => {
  if (holding) {
    schedule();
    return;
  }
  frame = 0;
  if (!renderer) return;
  placeCaps();
  renderer.render(scene, view.camera);
  if (model) updateScaleBar($('scale-bar'), view.unitsPerPixel(), modelUnit);
  measure?.place();
};
const schedule = () => {
  if (!frame) frame = requestAnimationFrame(render);
};

if (renderer) {
  stage.prepend(renderer.domElement);
  renderer.localClippingEnabled = true;
  view = createView({ renderer, scene, stage, onChange: schedule });
  new ResizeObserver(() => {
    view.resize();
    render();
  }).observe(stage);
  view.resize();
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
  const light = stage_colors().light;
  grid = new THREE.GridHelper(extent, 20, light ? 0x9aa3ad : 0x6b7480, light ? 0xd3d8de : 0x3b424b);
  grid.position.set((box.min.x + box.max.x) / 2, box.min.y, (box.min.z + box.max.z) / 2);
  grid.visible = pressed('grid-toggle');
  scene.add(grid);
}

const visibleMeshes = () => {
  const meshes = [];
  model?.traverseVisible((node) => node.isMesh && meshes.push(node));
  return meshes;
};

// What is shown, or the whole model when nothing is.
function shownBox() {
  const box = new THREE.Box3();
  for (const mesh of visibleMeshes()) box.expandByObject(mesh);
  return box.isEmpty() ? new THREE.Box3().setFromObject(world) : box;
}

function fit(towards) {
  if (!model || !view) return;
  view.fit(shownBox(), towards);
  render();
}

function modelMaterials() {
  const materials = new Set([edgeMaterial]);
  model?.traverse((node) => {
    if (node.isMesh) for (const m of Array.isArray(node.material) ? node.material : [node.material]) materials.add(m);
  });
  return materials;
}

// Edges are drawn where neighbouring faces meet at more than a small angle; they are made after
// the first picture so that they never delay it.
function showEdges() {
  if (!model || !pressed('edges-toggle')) {
    model?.traverse((node) => {
      if (node.userData.edges) node.userData.edges.visible = false;
    });
    return;
  }
  model.traverse((node) => {
    if (node.isMesh) addEdges(node);
  });
}

function addEdges(node) {
  if (!node.userData.edges) {
    // The model's own edges where the reader gave them, else where faces meet at an angle.
    const points = node.geometry.userData.edgePoints;
    const geometry = points ? new THREE.BufferGeometry().setAttribute('position', new THREE.Float32BufferAttribute(points, 3)) : new THREE.EdgesGeometry(node.geometry, 30);
    const edges = new THREE.LineSegments(geometry, edgeMaterial);
    edges.raycast = () => {};
    node.userData.edges = edges;
    node.add(edges);
  }
  node.userData.edges.visible = true;
}

// The section plane keeps the part of the model below the slider's position along the axis.
const sectionPlane = new THREE.Plane();
let sectionOn = false;
const AXES = { x: new THREE.Vector3(1, 0, 0), y: new THREE.Vector3(0, 1, 0), z: new THREE.Vector3(0, 0, 1) };

// Where the plane cuts through a solid it shows a filled face. The shown parts are drawn again
// into the stencil buffer only, clipped like the model: back faces add one and front faces take
// one away, which leaves a count other than zero exactly where the plane lies inside a solid.
// A square on the plane, larger than the model, is then drawn only there (and clears the count).
const CAP_COLOR = 0xc98a3c;
const stencilPass = (side, operation) =>
  new THREE.MeshBasicMaterial({
    side,
    colorWrite: false,
    depthWrite: false,
    depthTest: false,
    stencilWrite: true,
    stencilFunc: THREE.AlwaysStencilFunc,
    stencilFail: operation,
    stencilZFail: operation,
    stencilZPass: operation,
  });
const stencilMaterials = [stencilPass(THREE.BackSide, THREE.IncrementWrapStencilOp), stencilPass(THREE.FrontSide, THREE.DecrementWrapStencilOp)];
const stencilCopies = new THREE.Group();
scene.add(stencilCopies);
const cap = new THREE.Mesh(
  new THREE.PlaneGeometry(1, 1),
  new THREE.MeshLambertMaterial({
    color: CAP_COLOR,
    side: THREE.DoubleSide,
    stencilWrite: true,
    stencilRef: 0,
    stencilFunc: THREE.NotEqualStencilFunc,
    stencilFail: THREE.ReplaceStencilOp,
    stencilZFail: THREE.ReplaceStencilOp,
    stencilZPass: THREE.ReplaceStencilOp,
  }),
);
cap.renderOrder = 2;
cap.visible = false;
scene.add(cap);

// Called before every frame: the copies follow the parts shown and where they are.
function placeCaps() {
  stencilCopies.clear();
  cap.visible = sectionOn;
  if (!sectionOn) return;
  scene.updateMatrixWorld();
  for (const mesh of visibleMeshes()) {
    for (const material of stencilMaterials) {
      const copy = new THREE.Mesh(mesh.geometry, material);
      copy.matrixAutoUpdate = false;
      copy.matrix.copy(mesh.matrixWorld);
      copy.renderOrder = 1;
      stencilCopies.add(copy);
    }
  }
  const box = new THREE.Box3().setFromObject(world);
  sectionPlane.projectPoint(box.getCenter(new THREE.Vector3()), cap.position);
  cap.quaternion.setFromUnitVectors(new THREE.Vector3(0, 0, 1), sectionPlane.normal);
  cap.scale.setScalar(Math.max(box.getSize(new THREE.Vector3()).length() * 2, 1e-6));
  cap.updateMatrixWorld();
}

function applySection() {
  const axis = $('section-axis').value;
  $('section-offset').disabled = !axis;
  const was = sectionOn;
  sectionOn = Boolean(axis && model);
  if (sectionOn) {
    const local = new THREE.Box3().setFromObject(world).applyMatrix4(world.matrixWorld.clone().invert());
    const along = AXES[axis];
    const low = local.min.dot(along);
    const high = local.max.dot(along);
    const at = low + (high - low) * (Number($('section-offset').value) / 1000);
    sectionPlane.set(along.clone().negate(), at).applyMatrix4(world.matrixWorld);
  }
  const planes = sectionOn ? [sectionPlane] : [];
  for (const m of [...modelMaterials(), ...stencilMaterials]) {
    m.clippingPlanes = planes;
    if (was !== sectionOn) m.needsUpdate = true;
  }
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
    if (node.isLineSegments) node.geometry.dispose();
    if (!node.isMesh) return;
    node.geometry.dispose();
    for (const m of Array.isArray(node.material) ? node.material : [node.material]) m.dispose();
  });
  model = null;
  parts.show(null);
  $('show-all').disabled = true;
}

const parts = createPartTree({ host: $('part-tree'), onChange: () => render(), onIsolate: () => fit() });

// The progress of a STEP file: the kernel's download, then the reading, with the time it takes.
let progressTimer = 0;
function showProgress(name) {
  const started = performance.now();
  let step = { stage: 'start' };
  const draw = () => {
    if (step.stage === 'parts') stage.dataset.progress = `${step.done}/${step.total}`;
    const seconds = Math.round((performance.now() - started) / 1000);
    const bar = $('progress-bar');
    // Without a fraction to show the bar is hidden rather than left moving on its own: a moving bar
    // redraws the window every frame, which takes from the reader the processor it is waiting for.
    bar.hidden = !((step.stage === 'kernel' || step.stage === 'parts') && step.total);
    if (step.stage === 'parts' && step.total) {
      bar.max = step.total;
      bar.value = step.done;
      $('progress-text').textContent = step.done < step.total ? `Reading ${name}… ${step.done} of ${step.total} parts` : `Drawing ${name}…`;
    } else if (!bar.hidden) {
      bar.max = step.total;
      bar.value = step.loaded;
      $('progress-text').textContent = `Starting the STEP reader… ${Math.round((step.loaded / step.total) * 100)} %`;
    } else {
      $('progress-text').textContent =
        step.stage === 'reading' ? `Reading ${name}… ${seconds} s` : `Opening ${name}…`;
    }
  };
  $('progress').hidden = false;
  draw();
  clearInterval(progressTimer);
  progressTimer = setInterval(draw, 500);
  return (next) => {
    step = next;
    draw();
  };
}
function hideProgress() {
  clearInterval(progressTimer);
  $('progress').hidden = true;
}

function cancelRead() {
  cancelStepRead();
  cancelNativeRead();
}

// The model goes on the stage as soon as the reader has its tree, and is fitted to the box the
// reader gives; parts fill it as they come.
function placeModel(name, loaded) {
  clearModel();
  fileName = name;
  document.title = `${name} – Kestrane 3D`;
  model = loaded.object;
  modelUnit = loaded.unit;
  world.add(model);
  world.updateMatrixWorld(true);
  let box = new THREE.Box3().setFromObject(world);
  if (loaded.box && box.isEmpty()) {
    const [x0, y0, z0, x1, y1, z1] = loaded.box;
    box = new THREE.Box3(new THREE.Vector3(x0, y0, z0), new THREE.Vector3(x1, y1, z1)).applyMatrix4(world.matrixWorld);
  }
  const size = box.getSize(new THREE.Vector3());
  modelSize = Math.max(size.x, size.y, size.z);
  placeGrid(box);
  $('empty').hidden = true;
  parts.show(model);
  $('show-all').disabled = false;
  holding = true;
  try {
    measure.reset();
    view.fit(box, 'open');
    applySection();
  } finally {
    holding = false;
  }
  render();
}

// While a STEP file is read elsewhere (the desktop's helper, or the reader's worker) the page has
// nothing to do: it compiles the programs the model's faces, edges and grid will be drawn with, so
// that the first picture does not wait for them.
let prepared = false;
function prepareDrawing() {
  if (prepared || !renderer) return;
  prepared = true;
  const triangle = new THREE.BufferGeometry().setAttribute('position', new THREE.Float32BufferAttribute([0, 0, 0, 1, 0, 0, 0, 1, 0], 3));
  triangle.setAttribute('normal', new THREE.Float32BufferAttribute([0, 0, 1, 0, 0, 1, 0, 0, 1], 3));
  const face = new THREE.Mesh(triangle, modelMaterial(0xffffff));
  const line = new THREE.LineSegments(triangle, edgeMaterial);
  const lines = new THREE.GridHelper(1, 2);
  const trial = [face, line, lines];
  scene.add(...trial);
  renderer.compile(scene, view.camera);
  scene.remove(...trial);
  face.material.dispose();
  lines.geometry.dispose();
  lines.material.dispose();
  triangle.dispose();
}

// An opening takes its turn when it starts, before its bytes are read, so that a slow read cannot
// overtake a file chosen after it.
let opening = 0;
async function openBytes(name, bytes, type = '', mine = ++opening) {
  if (!renderer || mine !== opening) return;
  // A file still being read is dropped for the new one.
  cancelRead();
  if (viewer_for(name) === '/app/') {
    setStatus(`Opening ${name} in the 2D viewer…`, { state: 'handing-over' });
    try {
      await hand_over(name, bytes, type);
    } catch {
      setStatus(`${name} could not be passed to the 2D viewer; open it there.`, { error: true, state: 'error' });
    }
    return;
  }
  setStatus(`Reading ${name}…`, { state: 'loading' });
  mark_moment('read-start');
  if (formatOf(name, bytes) === 'step') setTimeout(prepareDrawing, 30);
  const hadEmpty = !$('empty').hidden;
  $('empty').hidden = true;
  const progress = showProgress(name);
  let loaded;
  let placed = null;
  try {
    loaded = await loadModel(name, bytes, {
      onProgress: progress,
      onModel: (early) => {
        if (mine !== opening) return;
        placed = early;
        placeModel(name, early);
        stage.dataset.parts = 'arriving';
      },
      onPart: (mesh) => {
        if (mine !== opening) return;
        // The part's own edges come with it, so that nothing is left to make after the last.
        if (pressed('edges-toggle')) addEdges(mesh);
        schedule();
      },
    });
  } catch (error) {
    if (mine !== opening) return;
    hideProgress();
    if (error instanceof Cancelled) {
      if (placed) clearModel();
      if (hadEmpty || placed) $('empty').hidden = false;
      setStatus(`Opening ${name} was cancelled.`, { state: 'cancelled' });
      return;
    }
    // Only sentences written for the user are shown; a library's own message never is.
    const sentence = error.sentence || `${name} could not be opened as a model, as its content is damaged or not what its name says; check that you chose the right file.`;
    clearModel();
    measure.reset();
    fileName = name;
    document.title = `${name} – Kestrane 3D`;
    $('screenshot').disabled = true;
    $('measure').disabled = true;
    render();
    showEmpty(`${name} was not opened`, sentence);
    setStatus(sentence, { error: true, state: 'error' });
    return;
  }
  if (mine !== opening) return;
  mark_moment('read-end');
  hideProgress();
  if (placed?.object === loaded.object) {
    // Every part is in; the rows were made from the tree, which already named them all.
    world.updateMatrixWorld(true);
    placeGrid(new THREE.Box3().setFromObject(world));
    applySection();
  } else {
    placeModel(name, loaded);
  }
  delete stage.dataset.parts;
  // Which reader drew it (the tests tell the desktop's helper from the page's own, or the kept mesh).
  if (loaded.reader) stage.dataset.reader = loaded.reader;
  else delete stage.dataset.reader;
  const size = new THREE.Box3().setFromObject(world).getSize(new THREE.Vector3());
  $('screenshot').disabled = false;
  $('measure').disabled = false;
  const triangles = countTriangles(model);
  const f = (v) => v.toPrecision(4);
  modelFacts = { format: loaded.format, triangles, size: { x: size.x, y: size.y, z: size.z }, unit: modelUnit };
  modelInfo = `${loaded.format}, ${triangles} triangles, size ${f(size.x)} × ${f(size.z)} × ${f(size.y)}${modelUnit ? ` ${modelUnit}` : ' (no unit in the file)'}`;
  mark_moment('shown');
  setStatus(`${name}: ${modelInfo}`, { state: 'loaded' });
  // The picture goes to the screen with the next frame; the edges follow it.
  stage.dataset.edges = 'pending';
  requestAnimationFrame(() =>
    setTimeout(() => {
      if (loaded.object !== model) return;
      showEdges();
      applySection();
      stage.dataset.edges = 'drawn';
    }),
  );
  remember_file('/3d/', name, bytes);
}

async function openFile(file) {
  if (!file) return;
  const mine = ++opening;
  await openBytes(file.name, new Uint8Array(await file.arrayBuffer()), file.type, mine);
}

if (renderer) {
  measure = createMeasure({
    canvas: renderer.domElement,
    scene,
    world,
    getCamera: () => view.camera,
    pickable: visibleMeshes,
    isKept: (point) => !sectionOn || sectionPlane.distanceToPoint(point) >= -1e-6 * modelSize,
    readout: $('measure-readout'),
    label: $('measure-label'),
    onChange: () => {
      press('measure', measure?.active ?? false);
      render();
    },
    describeUnit: () => ({ unit: modelUnit, size: modelSize }),
  });
}

$('file').accept = acceptFor('3d', 'app');
$('file').addEventListener('change', (event) => {
  openFile(event.target.files[0]);
  event.target.value = '';
});
$('cancel-open').addEventListener('click', cancelRead);
$('fit').addEventListener('click', () => fit());
for (const button of document.querySelectorAll('[data-view]')) button.addEventListener('click', () => fit(button.dataset.view));
$('orthographic').addEventListener('click', () => {
  if (!view) return;
  const on = !pressed('orthographic');
  press('orthographic', on);
  view.setProjection(on ? 'orthographic' : 'perspective');
  render();
});
$('edges-toggle').addEventListener('click', () => {
  press('edges-toggle', !pressed('edges-toggle'));
  showEdges();
  applySection();
});
$('grid-toggle').addEventListener('click', () => {
  const on = !pressed('grid-toggle');
  press('grid-toggle', on);
  if (grid) grid.visible = on;
  render();
});
$('section-axis').addEventListener('change', applySection);
$('section-offset').addEventListener('input', applySection);
$('measure').addEventListener('click', () => measure?.toggle());
$('show-all').addEventListener('click', () => {
  parts.showAll();
  fit();
});
$('parts-toggle').addEventListener('click', () => {
  const on = !pressed('parts-toggle');
  press('parts-toggle', on);
  $('parts').hidden = !on;
});
$('screenshot').addEventListener('click', () => {
  if (!renderer) return;
  render();
  renderer.domElement.toBlob((blob) => blob && downloadBlob(blob, `${baseName(fileName)}.png`), 'image/png');
});
window.addEventListener('keydown', (event) => {
  if (event.target.closest('input, textarea, select')) return;
  if (event.key === 'f' || event.key === 'F') fit();
  if (event.key === 'Escape') {
    if (!$('progress').hidden) cancelRead();
    else measure?.end();
  }
});
openDroppedFiles(stage, openFile);
bind_open_key($('file'));
bind_print($('print'));
theme_toggle($('theme-toggle'));
// A light stage is lit from below as well, and its grid is drawn in light greys.
on_theme((colors) => {
  scene.background = new THREE.Color(colors.background);
  skyLight.groundColor.set(colors.light ? 0x9aa0a8 : 0x3a4048);
  stage.dataset.stage = colors.light ? 'light' : 'dark';
  if (grid && model) placeGrid(new THREE.Box3().setFromObject(world));
  render();
});

createAssistantPanel({
  toggle: $('assistant-toggle'),
  host: $('workspace'),
  describe: () => (model ? `The 3D viewer shows ${fileName}: ${modelInfo}.` : 'The 3D viewer is open with no model.'),
});

set_drawing_summary(() => model && model_summary(fileName, { ...modelFacts, tree: parts.describe(model) }));

// While the page waits for a file, the WebAssembly reader starts where the desktop reads STEP for
// it no more; a file given at start is never kept waiting for this.
function warmWhenIdle() {
  const idle = window.requestIdleCallback || ((run) => setTimeout(run, 1500));
  idle(() =>
    nativeStepReader().then((native) => {
      if (!native && opening === 0) warmStepReader();
    }),
  );
}

async function start() {
  if (!renderer) return;
  // Asked now, so that the first STEP file does not wait for the answer.
  nativeStepReader();
  setStatus('Ready.', { state: 'ready' });
  // A file the user opens while the start's own file is still being fetched is the one shown.
  const turn = opening;
  if (opened_by_handoff()) {
    history.replaceState(null, '', '/3d/');
    const file = await take_handed_over().catch(() => null);
    if (opening !== turn) return;
    if (file) await openBytes(file.name, file.bytes);
    else setStatus('The file handed over to this viewer is gone; open it again.', { error: true, state: 'ready' });
    return;
  }
  const kept = await take_kept_file('/3d/');
  if (opening !== turn) return;
  if (kept) {
    await openBytes(kept.name, kept.bytes);
    return;
  }
  if (!openedByDesktop()) {
    warmWhenIdle();
    return;
  }
  history.replaceState(null, '', '/3d/');
  try {
    const file = await takeOpenFile();
    if (opening !== turn) return;
    if (file) await openBytes(file.name, file.bytes);
    else setStatus('The file to open was already taken or is gone; open it again.', { error: true, state: 'ready' });
  } catch (error) {
    if (opening !== turn) return;
    setStatus(`The file could not be fetched from the desktop: ${error.message}.`, { error: true, state: 'error' });
  }
}

start();

