import { acceptFor } from '../shared/contract.js';
import { readState, saveAssistant } from '../shared/desktop.js';
import { hand_over, viewer_for } from '../shared/handoff.js';
import { bind_open_key } from '../shared/keys.js';
import { clear_recent, list_recent, reopen_recent } from '../shared/recent.js';
import { theme_toggle } from '../shared/theme.js';

const PRODUCTS = {
  app: {
    href: '/app/',
    title: '2D drawings',
    text: 'DXF and DWG drawings: the model and each layout sheet, layers, measuring lengths and areas, '
      + 'a click tells what an entity is; export as SVG or PNG, print.',
  },
  '3d': {
    href: '/3d/',
    title: '3D models',
    text: 'STEP, STL and 3MF models: the parts of an assembly, section cuts, measuring distances, '
      + 'standard views; orbit, pan, zoom, screenshots, print.',
  },
};
const SERVICE_NAMES = { anthropic: 'Anthropic', deepseek: 'DeepSeek', custom: 'the custom service' };

const $ = (id) => document.getElementById(id);
const form = $('assistant-form');
let saved = null;

function showProblem(text) {
  $('problem').textContent = text;
  $('problem').hidden = false;
}

function showProducts(state) {
  const list = $('products');
  list.replaceChildren();
  for (const name of state.products || []) {
    const product = PRODUCTS[name];
    if (!product) continue;
    const link = document.createElement('a');
    link.href = product.href;
    link.dataset.product = name;
    const title = document.createElement('strong');
    title.textContent = product.title;
    const text = document.createElement('span');
    text.textContent = product.text;
    link.append(title, text);
    const item = document.createElement('li');
    item.append(link);
    list.append(item);
  }
  if (!list.children.length) {
    const item = document.createElement('li');
    item.textContent = 'This package holds no application.';
    list.append(item);
  }
}

function showProviderFields() {
  const custom = $('provider').value === 'custom';
  for (const node of form.querySelectorAll('.custom-service')) node.hidden = !custom;
  for (const node of form.querySelectorAll('.named-service')) node.hidden = custom;
}

function showAssistant(assistant) {
  saved = assistant;
  $('provider').value = assistant.provider;
  $('model').value = assistant.model;
  $('custom-url').value = assistant.customUrl;
  $('custom-model').value = assistant.customModel;
  $('key').value = '';
  const service = SERVICE_NAMES[assistant.provider] || assistant.provider;
  $('key-state').textContent = assistant.hasKey
    ? `A key is stored for ${service}.`
    : `No key is stored for ${service}.`;
  $('key-state').dataset.hasKey = String(assistant.hasKey);
  $('key').placeholder = assistant.hasKey ? 'Type a new key to replace the stored one' : 'Paste your API key';
  $('forget').disabled = !assistant.hasKey;
  showProviderFields();
}

function showState(state) {
  $('version').textContent = state.version ? `Version ${state.version}` : '';
  $('offline-badge').hidden = !state.offlineTest;
  const support = $('support');
  support.textContent = state.support || '';
  support.href = state.support ? `mailto:${state.support}` : '#';
  showProducts(state);
  showAssistant(state.assistant);
}

function showResult(text, failed) {
  const result = $('save-result');
  result.textContent = text;
  result.classList.toggle('failed', failed);
}

async function submit(changes, doneText) {
  $('save').disabled = true;
  $('forget').disabled = true;
  try {
    const answer = await saveAssistant(changes);
    showState(answer.state);
    if (!answer.ok) {
      showResult('The settings could not be saved completely. Try again; if it keeps failing, check that the system\'s credential store is unlocked.', true);
      return;
    }
    const typedUrl = (changes.customUrl ?? '').trim().replace(/\/+$/, '');
    if (changes.customUrl !== undefined && typedUrl !== answer.state.assistant.customUrl) {
      showResult('Saved, but the service URL was not taken: it must begin with https:// or http:// and be at most 300 characters long.', true);
      return;
    }
    showResult(doneText, false);
  } catch (error) {
    showResult(`The settings could not be saved: ${error.message}.`, true);
    if (saved) $('forget').disabled = !saved.hasKey;
  } finally {
    $('save').disabled = false;
  }
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  const changes = { provider: $('provider').value, model: $('model').value };
  if (changes.provider === 'custom') {
    changes.customUrl = $('custom-url').value;
    changes.customModel = $('custom-model').value;
  }
  const key = $('key').value.trim();
  if (key) changes.key = key;
  submit(changes, key ? 'Saved, with the new key.' : 'Saved.');
});
$('forget').addEventListener('click', () => submit({ forgetKey: true }, 'The key is forgotten.'));
$('provider').addEventListener('change', showProviderFields);

const VIEWER_NAMES = { '/app/': '2D viewer', '/3d/': '3D viewer' };

function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

async function showRecent() {
  let entries = [];
  try {
    entries = await list_recent();
  } catch {
    entries = [];
  }
  const list = $('recent-list');
  list.replaceChildren();
  for (const entry of entries) {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.recent = entry.id;
    const name = document.createElement('strong');
    name.textContent = entry.name;
    const detail = document.createElement('span');
    detail.textContent = `${VIEWER_NAMES[entry.page] || entry.page} · ${sizeText(entry.size)}`;
    button.append(name, detail);
    button.addEventListener('click', async () => {
      if (!(await reopen_recent(entry.id).catch(() => false))) {
        showProblem(`${entry.name} is no longer kept; open it again from its folder.`);
        showRecent();
      }
    });
    const item = document.createElement('li');
    item.append(button);
    list.append(item);
  }
  $('recent').hidden = entries.length === 0;
}

$('clear-recent').addEventListener('click', async () => {
  await clear_recent().catch(() => {});
  showRecent();
});

// A file named on the command line that no viewer opens is told here.
function showUnopened() {
  const params = new URLSearchParams(location.search);
  const name = params.get('unopened');
  if (!name) return;
  $('unopened').textContent = params.get('reason') === 'missing'
    ? `${name} was not found. Check its name and folder, then open it again.`
    : `${name} is not a drawing Kestrane opens. Kestrane opens DXF and DWG drawings and STEP, STL and 3MF models.`;
  $('unopened').hidden = false;
}

// One Open for every file type: the file goes to the viewer its type calls for, as a file handed
// from one viewer to the other does.
async function openFile(file) {
  if (!file) return;
  $('open-problem').hidden = true;
  const viewer = viewer_for(file.name);
  if (!viewer) {
    $('open-problem').textContent = `${file.name} is not a drawing Kestrane opens. Kestrane opens DXF and DWG drawings and STEP, STL and 3MF models.`;
    $('open-problem').hidden = false;
    return;
  }
  try {
    await hand_over(file.name, new Uint8Array(await file.arrayBuffer()), file.type || '', viewer);
  } catch (error) {
    $('open-problem').textContent = `${file.name} could not be opened: ${error.message}.`;
    $('open-problem').hidden = false;
  }
}

$('file').accept = acceptFor('app', '3d');
$('file').addEventListener('change', (event) => {
  openFile(event.target.files[0]);
  event.target.value = '';
});
const drop = $('drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('dragging');
});
drop.addEventListener('dragleave', () => drop.classList.remove('dragging'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('dragging');
  openFile(event.dataTransfer.files[0]);
});
bind_open_key($('file'));
theme_toggle($('theme-toggle'));

async function start() {
  showUnopened();
  showRecent();
  let state;
  try {
    state = await readState();
  } catch {
    showProblem('The desktop did not answer. This page works only inside the Kestrane window.');
    for (const node of form.elements) node.disabled = true;
    showProducts({ products: Object.keys(PRODUCTS) });
    return;
  }
  if (state.openFile && state.openPage) {
    location.replace(state.openPage);
    return;
  }
  showState(state);
}

start();
