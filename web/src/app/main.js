import DxfParser from 'dxf-parser';
import { createAssistantPanel } from '../shared/assistant.js';
import { acceptFor } from '../shared/contract.js';
import { openedByDesktop, takeOpenFile } from '../shared/desktop.js';
import { baseName, downloadBlob, extensionOf } from '../shared/download.js';
import { buildDrawing, summary } from './drawing.js';
import { drawingToSvg } from './svg.js';
import { createView } from './view.js';
import { openDroppedFiles, setStatus, showEmpty } from '../shared/status.js';

const $ = (id) => document.getElementById(id);
const stage = $('stage');
const canvas = $('canvas');
const view = createView(canvas);
let fileName = '';

const EAST_ASIAN_PAGES = { 932: 'shift_jis', 936: 'gbk', 949: 'euc-kr', 950: 'big5' };

// Drawings written before DXF moved to UTF-8 are in the Windows code page their header names.
function decodeText(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    const head = new TextDecoder('latin1').decode(bytes.subarray(0, 65536));
    const page = /\$DWGCODEPAGE\s*\r?\n\s*3\s*\r?\n\s*ANSI_(\d+)/.exec(head)?.[1];
    try {
      return new TextDecoder(EAST_ASIAN_PAGES[page] || (page ? `windows-${page}` : 'windows-1252')).decode(bytes);
    } catch {
      return new TextDecoder('windows-1252').decode(bytes);
    }
  }
}

function isDwg(name, bytes) {
  const magic = String.fromCharCode(...bytes.subarray(0, 4));
  return extensionOf(name) === 'dwg' || /^AC[0-9]{2}/.test(magic);
}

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

function openBytes(name, bytes) {
  fileName = name;
  document.title = `${name} – Kestrane 2D`;
  if (isDwg(name, bytes)) {
    view.setDrawing(null);
    setExports(false);
    $('layer-list').replaceChildren();
    showEmpty(
      `${name} is a DWG file`,
      'Kestrane does not read DWG files. Save the drawing as DXF in the program that made it, then open the DXF file here.',
    );
    setStatus('DWG files are not read; open the drawing as DXF.', { error: true, state: 'unsupported' });
    return;
  }
  let drawing;
  try {
    const dxf = new DxfParser().parse(decodeText(bytes));
    if (!dxf) throw new Error('the file holds no drawing');
    drawing = buildDrawing(dxf);
  } catch (error) {
    view.setDrawing(null);
    setExports(false);
    $('layer-list').replaceChildren();
    showEmpty(`${name} could not be read`, `It is not a DXF drawing Kestrane can read (${error.message || error}).`);
    setStatus(`${name}: not a readable DXF file.`, { error: true, state: 'error' });
    return;
  }
  $('empty').hidden = drawing.paths.length + drawing.fills.length + drawing.texts.length > 0;
  if (!$('empty').hidden) showEmpty(`${name} is empty`, 'The drawing holds nothing Kestrane can show.');
  view.setDrawing(drawing);
  showLayers(drawing);
  setExports(true);
  const skipped = [...drawing.skipped.entries()].map(([k, n]) => `${n} ${k}`).join(', ');
  const items = drawing.paths.length + drawing.fills.length + drawing.texts.length;
  setStatus(`${name}: ${items} item${items === 1 ? '' : 's'} on ${drawing.layers.size} layer${drawing.layers.size === 1 ? '' : 's'}${skipped ? `; not shown: ${skipped}` : ''}`, { state: 'loaded' });
}

async function openFile(file) {
  if (!file) return;
  openBytes(file.name, new Uint8Array(await file.arrayBuffer()));
}

$('file').accept = acceptFor('app');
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
$('export-png').addEventListener('click', () => {
  if (!view.drawing) return;
  view.render();
  canvas.toBlob((blob) => blob && downloadBlob(blob, `${baseName(fileName)}.png`), 'image/png');
});

// Pan with any button held, zoom with the wheel around the pointer.
let drag = null;
canvas.addEventListener('pointerdown', (event) => {
  drag = { x: event.clientX, y: event.clientY };
  canvas.setPointerCapture(event.pointerId);
  stage.classList.add('panning');
});
canvas.addEventListener('pointermove', (event) => {
  const rect = canvas.getBoundingClientRect();
  if (view.drawing) {
    const [x, y] = view.toWorld(event.clientX - rect.left, event.clientY - rect.top);
    $('cursor').textContent = `${x.toFixed(3)}, ${y.toFixed(3)}`;
  }
  if (!drag) return;
  view.panBy(event.clientX - drag.x, event.clientY - drag.y);
  drag = { x: event.clientX, y: event.clientY };
});
const endDrag = () => {
  drag = null;
  stage.classList.remove('panning');
};
canvas.addEventListener('pointerup', endDrag);
canvas.addEventListener('pointercancel', endDrag);
canvas.addEventListener('dblclick', () => view.fit());
canvas.addEventListener('contextmenu', (event) => event.preventDefault());
canvas.addEventListener('wheel', (event) => {
  event.preventDefault();
  const rect = canvas.getBoundingClientRect();
  const step = event.deltaMode === 1 ? event.deltaY * 16 : event.deltaY;
  view.zoomAt(Math.exp(-step * 0.0015), event.clientX - rect.left, event.clientY - rect.top);
}, { passive: false });
window.addEventListener('keydown', (event) => {
  if (event.target.closest('input, textarea, select')) return;
  if (event.key === 'f' || event.key === 'F') view.fit();
  else if (event.key === '+' || event.key === '=') view.zoomCentre(1.5);
  else if (event.key === '-') view.zoomCentre(1 / 1.5);
});
new ResizeObserver(() => view.render()).observe(canvas);

openDroppedFiles(stage, openFile);

createAssistantPanel({
  toggle: $('assistant-toggle'),
  host: $('workspace'),
  describe: () => (view.drawing ? `The 2D viewer shows ${fileName}: ${summary(view.drawing)}.` : 'The 2D viewer is open with no drawing.'),
});

async function start() {
  view.render();
  setStatus('Ready.', { state: 'ready' });
  if (!openedByDesktop()) return;
  history.replaceState(null, '', '/app/');
  try {
    const file = await takeOpenFile();
    if (file) openBytes(file.name, file.bytes);
    else setStatus('The file to open was already taken or is gone; open it again.', { error: true, state: 'ready' });
  } catch (error) {
    setStatus(`The file could not be fetched from the desktop: ${error.message}.`, { error: true, state: 'error' });
  }
}

start();
