import { createAssistantPanel, set_drawing_summary } from '../shared/assistant.js';
import { acceptFor } from '../shared/contract.js';
import { openedByDesktop, takeOpenFile } from '../shared/desktop.js';
import { baseName, downloadBlob } from '../shared/download.js';
import { buildDrawing, summary } from './drawing.js';
import { hand_over, opened_by_handoff, take_handed_over } from '../shared/handoff.js';
import { createInspector } from './inspect.js';
import { createMeasure } from './measure.js';
import { classify, dwgSentence, readDxf } from './read.js';
import { drawingToSvg } from './svg.js';
import { createSheetPrint } from './sheet-print.js';
import { drawing_summary } from './summary.js';
import { svg_to_png } from '../shared/paper.js';
import { createView } from './view.js';
import { openDroppedFiles, setStatus, showEmpty } from '../shared/status.js';
import { bind_open_key, bind_print } from '../shared/keys.js';
import { mark_moment } from '../shared/moments.js';
import { on_theme, theme_toggle } from '../shared/theme.js';
import { remember_file, take_kept_file } from '../shared/recent.js';

const $ = (id) => document.getElementById(id);
const stage = $('stage');
const canvas = $('canvas');
const view = createView(canvas);
const measure = createMeasure(view, {
  buttons: document.querySelectorAll('[data-measure]'),
  readout: $('measure-readout'),
  scaleBar: $('scale-bar'),
});
const inspector = createInspector(view, { panel: $('inspect'), rows: $('inspect-rows') });
view.setOverlay((ctx) => {
  inspector.draw(ctx);
  measure.draw(ctx);
});
let fileName = '';

const sheetPrint = createSheetPrint($('print-sheet'));

function showLayers(drawing) {
  const list = $('layer-list');
  list.replaceChildren();
  const layers = [...drawing.layers.values()].sort((a, b) => a.name.localeCompare(b.name, undefined, { numeric: true }));
  for (const layer of layers) {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = layer.visible;
    box.dataset.layer = layer.name;
    box.addEventListener('change', () => {
      layer.visible = box.checked;
      view.render();
      sheetPrint.update(view.drawing, view.isVisible);
    });
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = layer.color;
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = layer.name;
    name.title = layer.name;
    label.append(box, swatch, name);
    list.append(label);
  }
}

function setExports(enabled) {
  $('export-svg').disabled = !enabled;
  $('export-png').disabled = !enabled;
}

function refuse(title, text, state = 'error') {
  inspector.clear();
  view.setDrawing(null);
  sheetPrint.update(null);
  $('tabs').replaceChildren();
  $('tabs').hidden = true;
  setExports(false);
  $('layer-list').replaceChildren();
  showEmpty(title, text);
  setStatus(text, { error: true, state });
}

let dwgWorker = null;
let dwgRequests = 0;
const dwgAnswers = new Map();

// The DWG reader runs in a worker of its own, started the first time a DWG is opened. Each file
// gets its own answer, also when a second is opened before the first is read.
function readDwg(bytes) {
  if (!dwgWorker) {
    dwgWorker = new Worker('/app/dwg-worker.js', { type: 'module' });
    dwgWorker.onmessage = ({ data }) => {
      dwgAnswers.get(data.id)?.(data);
      dwgAnswers.delete(data.id);
    };
    dwgWorker.onerror = (event) => {
      event.preventDefault();
      dwgWorker.terminate();
      dwgWorker = null;
      for (const answer of dwgAnswers.values()) answer({ ok: false });
      dwgAnswers.clear();
    };
  }
  const id = ++dwgRequests;
  return new Promise((resolve) => {
    dwgAnswers.set(id, resolve);
    const copy = bytes.slice();
    dwgWorker.postMessage({ id, bytes: copy.buffer }, [copy.buffer]);
  });
}

function showDrawing(name, drawing, bytes) {
  const items = drawing.paths.length + drawing.fills.length + drawing.texts.length;
  measure.reset();
  inspector.clear();
  // The notice takes its strip above the drawing before the drawing is fitted below it.
  const notices = [...drawing.notices.values()].join('; ');
  $('notice').textContent = notices;
  $('notice').hidden = !notices;
  // The drawing opens on the layout it was saved on.
  const tabs = showTabs(drawing);
  (tabs.find((tab) => tab.textContent === drawing.savedLayout && tab.layout) || tabs[0]).click();
  mark_moment('shown');
  setExports(true);
  const skipped = [...drawing.skipped.entries()].map(([k, n]) => `${n} ${k}`).join(', ');
  setStatus(`${name}: ${items} item${items === 1 ? '' : 's'} on ${drawing.layers.size} layer${drawing.layers.size === 1 ? '' : 's'}`
    + `${skipped ? `; not shown: ${skipped}` : ''}${notices ? `; ${notices}` : ''}`, { state: 'loaded' });
  remember_file('/app/', name, bytes);
}

// Shows the model or a layout's sheet, and marks its tab.
function showSpace(shown, chosen) {
  measure.reset();
  inspector.clear();
  $('empty').hidden = shown.paths.length + shown.fills.length + shown.texts.length > 0;
  if (!$('empty').hidden) showEmpty(`${fileName} is empty`, 'The drawing holds nothing Kestrane can show.');
  view.setDrawing(shown);
  showLayers(shown);
  sheetPrint.update(shown, view.isVisible);
  for (const tab of $('tabs').children) tab.setAttribute('aria-selected', String(tab === chosen));
}

// Tabs as CAD programs have them: Model, then the layouts in their tab order; a layout's sheet is
// built when its tab is first chosen.
function showTabs(drawing) {
  const bar = $('tabs');
  bar.replaceChildren();
  const layouts = drawing.layouts || [];
  bar.hidden = !layouts.length;
  const add = (label, pick, layout = null) => {
    const tab = document.createElement('button');
    tab.type = 'button';
    tab.setAttribute('role', 'tab');
    tab.textContent = label;
    tab.layout = layout;
    tab.addEventListener('click', () => showSpace(pick(), tab));
    bar.append(tab);
    return tab;
  };
  return [add('Model', () => drawing), ...layouts.map((layout) => add(layout.name, layout.sheet, layout))];
}

// The file opened last: a file still being read when another is opened is not shown. An opening
// takes its turn when it starts, before its bytes are read, so that a slow read cannot overtake a
// file chosen after it.
let opening = 0;

async function openBytes(name, bytes, file = { name, type: '' }, ticket = ++opening) {
  if (ticket !== opening) return;
  fileName = name;
  document.title = `${name} – Kestrane 2D`;
  const kind = classify(name, bytes);
  $('notice').hidden = true;
  if (kind.kind === 'model') {
    setStatus(`${name} is a 3D model; opening it in the 3D viewer…`, { state: 'handoff' });
    try {
      await hand_over(file.name, bytes, file.type || '');
    } catch {
      refuse(`${name} is a 3D model`, `${name} is a 3D model, not a drawing; open it in the 3D viewer.`);
    }
    return;
  }
  if (kind.kind === 'refused') {
    refuse(kind.title, kind.text);
    return;
  }
  if (kind.kind === 'dwg') {
    setStatus(`Reading ${name}…`, { state: 'loading' });
    const answer = await readDwg(bytes);
    if (ticket !== opening) return;
    if (!answer.ok) {
      const sentence = dwgSentence(name, bytes);
      refuse(sentence.title, sentence.text, 'unsupported');
      return;
    }
    const { styles, imageFiles, layouts, layerNames, ...dxf } = answer.dxf;
    const options = { styles: new Map(styles), imageFiles: new Map(imageFiles), layouts, layerNames: new Map(layerNames) };
    showDrawing(name, buildDrawing(dxf, options), bytes);
    return;
  }
  mark_moment('read-start');
  const { drawing, error } = readDxf(name, bytes, kind.kind === 'binary-dxf');
  mark_moment('read-end');
  if (error) {
    refuse(error.title, error.text);
    return;
  }
  showDrawing(name, drawing, bytes);
}

async function openFile(file) {
  if (!file) return;
  const ticket = ++opening;
  await openBytes(file.name, new Uint8Array(await file.arrayBuffer()), file, ticket);
}

$('file').accept = acceptFor('app', '3d');
$('file').addEventListener('change', (event) => {
  openFile(event.target.files[0]);
  event.target.value = '';
});
$('fit').addEventListener('click', () => view.fit());
$('zoom-in').addEventListener('click', () => view.zoomCentre(1.5));
$('zoom-out').addEventListener('click', () => view.zoomCentre(1 / 1.5));
$('layers-toggle').addEventListener('click', () => {
  const layers = $('layers');
  layers.hidden = !layers.hidden;
  $('layers-toggle').setAttribute('aria-pressed', String(!layers.hidden));
});

$('export-svg').addEventListener('click', () => {
  if (!view.drawing) return;
  const svg = drawingToSvg(view.drawing, view.isVisible);
  downloadBlob(new Blob([svg], { type: 'image/svg+xml' }), `${baseName(fileName)}.svg`);
});
$('export-png').addEventListener('click', async () => {
  if (!view.drawing) return;
  const size = $('png-size').value;
  if (size !== 'view') {
    const blob = await svg_to_png(drawingToSvg(view.drawing, view.isVisible), Number(size), view.drawing.units).catch(() => null);
    if (blob) downloadBlob(blob, `${baseName(fileName)}.png`);
    else setStatus('The PNG could not be made at that size; choose a smaller one.', { error: true });
    return;
  }
  view.render();
  canvas.toBlob((blob) => blob && downloadBlob(blob, `${baseName(fileName)}.png`), 'image/png');
});

// Pan with any button held, zoom with the wheel around the pointer; a click without a drag
// picks a point while a measurement is on.
let drag = null;
canvas.addEventListener('pointerdown', (event) => {
  drag = { x: event.clientX, y: event.clientY, startX: event.clientX, startY: event.clientY };
  canvas.setPointerCapture(event.pointerId);
  stage.classList.add('panning');
});
canvas.addEventListener('pointermove', (event) => {
  const rect = canvas.getBoundingClientRect();
  if (view.drawing) {
    const [x, y] = view.toWorld(event.clientX - rect.left, event.clientY - rect.top);
    $('cursor').textContent = `${x.toFixed(3)}, ${y.toFixed(3)}`;
    if (!drag) measure.hover(event.clientX - rect.left, event.clientY - rect.top);
  }
  if (!drag) return;
  view.panBy(event.clientX - drag.x, event.clientY - drag.y);
  drag = { ...drag, x: event.clientX, y: event.clientY };
});
canvas.addEventListener('pointerup', (event) => {
  if (drag && event.button === 0 && Math.hypot(event.clientX - drag.startX, event.clientY - drag.startY) < 4) {
    const rect = canvas.getBoundingClientRect();
    // A click measures while a measurement is on, else selects what is under it.
    if (measure.active) measure.pick(event.clientX - rect.left, event.clientY - rect.top);
    else inspector.pick(event.clientX - rect.left, event.clientY - rect.top);
  }
});
const endDrag = () => {
  drag = null;
  stage.classList.remove('panning');
};
canvas.addEventListener('pointerup', endDrag);
canvas.addEventListener('pointercancel', endDrag);
canvas.addEventListener('dblclick', () => {
  if (!measure.active) view.fit();
});
canvas.addEventListener('contextmenu', (event) => event.preventDefault());
canvas.addEventListener('wheel', (event) => {
  event.preventDefault();
  const rect = canvas.getBoundingClientRect();
  const step = event.deltaMode === 1 ? event.deltaY * 16 : event.deltaY;
  view.zoomAt(Math.exp(-step * 0.0015), event.clientX - rect.left, event.clientY - rect.top);
}, { passive: false });
window.addEventListener('keydown', (event) => {
  if (event.target.closest('input, textarea, select')) return;
  if (event.key === 'Escape') {
    measure.stop();
    inspector.clear();
  }
  else if (event.key === 'f' || event.key === 'F') view.fit();
  else if (event.key === '+' || event.key === '=') view.zoomCentre(1.5);
  else if (event.key === '-') view.zoomCentre(1 / 1.5);
});
new ResizeObserver(() => view.render()).observe(canvas);

openDroppedFiles(stage, openFile);
bind_open_key($('file'));
bind_print($('print'));
theme_toggle($('theme-toggle'));
on_theme(() => view.render());

createAssistantPanel({
  toggle: $('assistant-toggle'),
  host: $('workspace'),
  describe: () => (view.drawing ? `The 2D viewer shows ${fileName}: ${summary(view.drawing)}.` : 'The 2D viewer is open with no drawing.'),
});

set_drawing_summary(() => view.drawing && drawing_summary(fileName, view.drawing));

async function start() {
  view.render();
  setStatus('Ready.', { state: 'ready' });
  // A file the user opens while the start's own file is still being fetched is the one shown.
  const turn = opening;
  if (opened_by_handoff()) {
    history.replaceState(null, '', '/app/');
    const file = await take_handed_over().catch(() => null);
    if (opening !== turn) return;
    if (file) openBytes(file.name, file.bytes);
    else setStatus('The file handed over to this viewer is gone; open it again.', { error: true, state: 'ready' });
    return;
  }
  const kept = await take_kept_file('/app/');
  if (opening !== turn) return;
  if (kept) {
    openBytes(kept.name, kept.bytes);
    return;
  }
  if (!openedByDesktop()) return;
  history.replaceState(null, '', '/app/');
  try {
    mark_moment('fetch-start');
    const file = await takeOpenFile();
    mark_moment('fetch-end');
    if (opening !== turn) return;
    if (file) openBytes(file.name, file.bytes);
    else setStatus('The file to open was already taken or is gone; open it again.', { error: true, state: 'ready' });
  } catch (error) {
    if (opening !== turn) return;
    setStatus(`The file could not be fetched from the desktop: ${error.message}.`, { error: true, state: 'error' });
  }
}

start();
