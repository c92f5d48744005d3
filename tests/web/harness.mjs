// Shared pieces of the browser tests: the test server over the default package, Chromium, a page
// with the desktop's token, and pixel counts of what a canvas shows.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const { chromium } = await import(pathToFileURL(join(requiredEnv('KESTRANE_NODE_MODULES'), 'playwright-core/index.mjs')));

export const TOKEN = '0123456789abcdef0123456789abcdef0123456789abcdef';
export const FIXTURES = fileURLToPath(new URL('./fixtures/', import.meta.url));
export const VERSION = process.env.KESTRANE_VERSION || '';

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the browser tests through ctest`);
  return value;
}

export function fixture(name) {
  return join(FIXTURES, name);
}

// The server prints {"folder", "port"} once it serves; it ends when its standard input closes.
export async function startServer({ offlineTest = false, meshHelper = false } = {}) {
  const config = await mkdtemp(join(tmpdir(), 'kestrane-web-'));
  const args = ['--pak', requiredEnv('KESTRANE_PAK')];
  if (offlineTest) args.push('--offline-test');
  if (meshHelper) args.push('--mesh-helper', requiredEnv('KESTRANE_MESH'));
  const child = spawn(requiredEnv('KESTRANE_WEB_TEST_SERVER'), args, {
    env: { ...process.env, XDG_CONFIG_HOME: config },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const ready = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the test server did not start in 30 s')), 30_000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const end = out.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(JSON.parse(out.slice(0, end)));
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the test server ended with ${code}`));
    });
  });
  const origin = `http://127.0.0.1:${ready.port}`;
  const appData = join(config, 'Kestrane');
  return {
    port: ready.port,
    origin,
    attemptLog: join(ready.folder, 'net-attempts.log'),
    desktop(path, init = {}) {
      return fetch(origin + path, { ...init, headers: { 'x-desktop-token': TOKEN, ...(init.headers || {}) } });
    },
    async setAssistant(changes) {
      const response = await this.desktop('/__desktop/assistant', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(changes),
      });
      return response.json();
    },
    // Hands a file over the way a second start of the program does.
    async requestOpen(path) {
      await mkdir(appData, { recursive: true });
      await writeFile(join(appData, 'open-request.txt'), path);
      await fetch(`${origin}/__desktop/ping?open`);
    },
    async stop() {
      child.stdin.end();
      await exited;
      await rm(config, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser({ proxyPort } = {}) {
  const args = [
    '--headless',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // WebGL without a GPU runs on the software rasteriser, which Chromium now enables only on request.
    '--enable-unsafe-swiftshader',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  // Loopback bypasses the proxy, so the pages reach the server directly while everything for other
  // computers goes to a loopback port: the program itself in offline test mode (as the window
  // does), else the closed discard port. Nothing leaves the machine even outside the test sandbox.
  args.push(`--proxy-server=http://127.0.0.1:${proxyPort || 9}`);
  const executablePath = execFileSync('which', ['chromium']).toString().trim();
  return chromium.launch({ executablePath, headless: true, args });
}

// Starts the test server and Chromium before the file's tests and stops both after them. The
// returned object's `server` and `browser` are set once the tests run. In offline test mode the
// browser sends everything for another computer to the program, which records it, as in the window.
export function serverAndBrowser({ offlineTest = false, meshHelper = false } = {}) {
  const shared = { server: null, browser: null };
  before(async () => {
    shared.server = await startServer({ offlineTest, meshHelper });
    shared.browser = await launchBrowser(offlineTest ? { proxyPort: shared.server.port } : {});
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.stop();
  });
  return shared;
}

// A page with the global the window injects, and a record of errors and refused resources. The
// system's colours are dark unless a test asks for light ones, so drawings show on a dark stage.
export async function openPage(browser, { colorScheme = 'dark' } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, acceptDownloads: true, colorScheme });
  await context.addInitScript((token) => {
    Object.defineProperty(window, '__KESTRANE_DESKTOP__', { value: Object.freeze({ token }), writable: false });
  }, TOKEN);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // Error statuses that a test provokes are logged too; those are checked by the tests themselves.
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      problems.push(`console: ${message.text()}`);
    }
  });
  page.on('requestfailed', (request) => {
    const reason = request.failure()?.errorText || '';
    if (!reason.includes('ERR_ABORTED')) problems.push(`request failed: ${request.url()} ${reason}`);
  });
  return { page, problems, close: () => context.close() };
}

// A page of the 2D viewer with the named fixture chosen and drawn; env is serverAndBrowser's.
export async function openFixtureInApp(env, name) {
  const opened = await openPage(env.browser);
  await opened.page.goto(`${env.server.origin}/app/`);
  await chooseFile(opened.page, name, await readFile(fixture(name)));
  await waitForStatus(opened.page, 'loaded');
  return opened;
}

// Chooses a file in the page's file field, as a user does.
export async function chooseFile(page, name, buffer) {
  await page.setInputFiles('#file', { name, mimeType: 'application/octet-stream', buffer });
}

// Waits for the stage's state; with a file name, for the status line of that file as well (the
// state alone may still be that of the file shown before).
export async function waitForStatus(page, status, name = null) {
  try {
    await page.waitForFunction(([s, n]) => document.getElementById('stage')?.dataset.status === s
      && (n === null || document.getElementById('status')?.textContent.startsWith(`${n}: `)), [status, name], { timeout: 120_000 });
  } catch (error) {
    const shown = await page.evaluate(() => [document.getElementById('stage')?.dataset.status, document.getElementById('status')?.textContent]);
    const what = name === null ? `"${status}"` : `"${status}" for ${name}`;
    throw new Error(`the page did not reach ${what}: it is "${shown[0]}" and says "${shown[1]}"`, { cause: error });
  }
}

// In the page: the pixels of the canvas the selector names, drawn onto a 2D canvas of its own.
function readCanvas(selector) {
  const source = document.querySelector(selector);
  const copy = document.createElement('canvas');
  copy.width = source.width;
  copy.height = source.height;
  const ctx = copy.getContext('2d');
  ctx.drawImage(source, 0, 0);
  return { width: copy.width, height: copy.height, data: ctx.getImageData(0, 0, copy.width, copy.height).data };
}
// Runs work(readCanvas, argument) in the page.
const onCanvas = (page, work, argument) => page.evaluate(`(${work})(${readCanvas}, ${JSON.stringify(argument)})`);

// Counts the canvas's pixels of each named hue, and where they lie. A hue is [r, g, b] with each
// channel 0 or 255: a pixel has it when its full channels are bright and the others dark, which
// also holds for the dimmer edge pixels of a thin line drawn over the dark background.
export async function hueCounts(page, selector, hues) {
  return onCanvas(page, (readCanvas, { selector, hues }) => {
    const { width, height, data } = readCanvas(selector);
    const result = { width, height };
    for (const name of Object.keys(hues)) {
      result[name] = { count: 0, minX: Infinity, maxX: -Infinity, minY: Infinity, maxY: -Infinity };
    }
    for (let i = 0; i < data.length; i += 4) {
      for (const [name, hue] of Object.entries(hues)) {
        if (!hue.every((full, c) => (full ? data[i + c] >= 100 : data[i + c] <= 70))) continue;
        const p = i / 4;
        const x = p % width;
        const y = Math.floor(p / width);
        const found = result[name];
        found.count++;
        found.minX = Math.min(found.minX, x);
        found.maxX = Math.max(found.maxX, x);
        found.minY = Math.min(found.minY, y);
        found.maxY = Math.max(found.maxY, y);
      }
    }
    return result;
  }, { selector, hues });
}

// The share of the canvas whose pixels are lit: brighter than the dark background by a margin.
export async function litShare(page, selector) {
  return onCanvas(page, (readCanvas, selector) => {
    const { width, height, data } = readCanvas(selector);
    let lit = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 300) lit++;
    return lit / (width * height);
  }, selector);
}

// The colour of one canvas pixel, [r, g, b].
export async function pixelAt(page, selector, x, y) {
  return onCanvas(page, (readCanvas, { selector, x, y }) => {
    const { width, data } = readCanvas(selector);
    const i = (y * width + x) * 4;
    return [data[i], data[i + 1], data[i + 2]];
  }, { selector, x, y });
}

export async function readAttemptLog(server) {
  return readFile(server.attemptLog, 'utf8');
}

// Chromium reaches its vendor's update, sign-in and form services on its own, whatever the page
// does; those lines are the browser's, not the application's, and are left out.
const BROWSER_OWN = /^window\t(?:https?:\/\/)?[a-z0-9.-]*\b(?:googleapis|google|gstatic)\.com[:/]/;
export const applicationAttempts = (log) => log.split('\n').filter((line) => line && !BROWSER_OWN.test(line));

// The pages' database as the pages open it: "kestrane" at version 1 with the stores "handoff" and
// "recent". `work(db, argument)` runs in the page and resolves with what the caller reads.
function openPagesDatabase(work, argument) {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('kestrane', 1);
    request.onupgradeneeded = () => {
      for (const store of ['handoff', 'recent']) {
        if (!request.result.objectStoreNames.contains(store)) request.result.createObjectStore(store);
      }
    };
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      work(db, argument).then((value) => {
        db.close();
        resolve(value);
      }, reject);
    };
  });
}
const inPagesDatabase = (page, work, argument = null) =>
  page.evaluate(`(${openPagesDatabase})(${work}, ${JSON.stringify(argument)})`);

// Leaves a file for the next viewer opened with ?open=handoff, as hand_over does.
export const putHandoff = (page, name, bytes) =>
  inPagesDatabase(
    page,
    (db, { name, data }) =>
      new Promise((resolve, reject) => {
        const t = db.transaction('handoff', 'readwrite');
        t.objectStore('handoff').put({ name, type: '', bytes: new Uint8Array(data).buffer }, 'file');
        t.oncomplete = () => resolve();
        t.onerror = () => reject(t.error);
      }),
    { name, data: [...bytes] },
  );

// The file waiting to be handed over, as { name, size }, or null.
export const handoffRecord = (page) =>
  inPagesDatabase(
    page,
    (db) =>
      new Promise((resolve, reject) => {
        const get = db.transaction('handoff').objectStore('handoff').get('file');
        get.onsuccess = () => resolve(get.result ? { name: get.result.name, size: get.result.bytes.byteLength } : null);
        get.onerror = () => reject(get.error);
      }),
  );
