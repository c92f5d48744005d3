// Time to the first picture in the real window: from starting `kestrane --pak PACKAGE FILE` until the
// viewer has drawn the file, said so on its status (the stage's data-status becomes "loaded") and
// two frames have gone by, for a 4 MB DXF plan, the same plan grown to 64 MB and a 2 MB STEP
// assembly of shafts and blocks.
// The package is this tree's pages with a small script added to the viewers' pages that reports the
// moment to a listener here; each start gets fresh data folders, so every start is a cold one.
// Run by hand after a build, with a display:
//   taskset -c 2-5 xvfb-run -a node bench/window_first_picture.mjs [BUILD_DIR] [RUNS] [--baseline COMMIT]
// With --baseline the pages of that commit are packaged the same way and run alternately with
// this tree's on every file; the medians and their ratios are printed. --only dxf (or dxf64, or
// step) times one of the files. --marks prints, for each start, when the page began and when the viewer
// reached each moment of opening, counted from the start of the program. --baseline-env
// NAME=VALUE sets a variable for the baseline's starts only, so that they run the way a program
// that set it differently would. --step-file PATH (again for more) times a STEP file of one's own
// as well. For STEP the peak memory of the desktop's STEP helper (kestrane-mesh) is printed too.
import { execFileSync, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const args = process.argv.slice(2);
const baselineAt = args.indexOf('--baseline');
const baseline = baselineAt >= 0 ? args.splice(baselineAt, 2)[1] : null;
const onlyAt = args.indexOf('--only');
const only = onlyAt >= 0 ? args.splice(onlyAt, 2)[1] : null;
const stepFiles = [];
for (let at = args.indexOf('--step-file'); at >= 0; at = args.indexOf('--step-file')) stepFiles.push(resolve(args.splice(at, 2)[1]));
const kinds = ['dxf', 'dxf64', 'step', ...stepFiles.map((_, i) => `step${i + 1}`)].filter(
  (kind) => !only || kind === only || (only === 'step' && /^step\d+$/.test(kind)),
);
const marksAt = args.indexOf('--marks');
const showMarks = marksAt >= 0 && Boolean(args.splice(marksAt, 1));
const envAt = args.indexOf('--baseline-env');
const baselineEnv = envAt >= 0 ? args.splice(envAt, 2)[1] : null;
const build = resolve(args[0] || 'build');
const runs = Number(args[1] || 5);
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { plan, sized } = await import('./plan.mjs');
const { step_assembly } = await import('../tests/web/fixtures/step_assembly.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const work = await mkdtemp(join(tmpdir(), 'kestrane-picture-bench-'));

// Shafts standing on blocks: two upright cylinders to each box, so most faces are curved.
function shafts(count) {
  const parts = [];
  for (let i = 0; i < count; i++) {
    const x = (i % 20) * 30;
    const y = Math.floor(i / 20) * 30;
    if (i % 3 === 0) parts.push({ name: `block-${i}`, min: [x, y, 0], max: [x + 20, y + 20, 5] });
    else parts.push({ name: `shaft-${i}`, base: [x + 10, y + 10, 5], radius: 3 + (i % 4), height: 20 + (i % 7) * 5 });
  }
  return step_assembly({ name: 'shafts', parts });
}

// The pages of a source folder, built by the build script of the same tree (beside this build's
// node_modules) and packed with a report of the first picture added to both viewers.
async function packageFrom(script, source, name, port) {
  const folder = join(work, name);
  execFileSync(process.execPath, [script, '--src', source, '--out', join(folder, 'dist')]);
  // The pages' policy allows only their own scripts and connections: the report is a script file
  // of the package, and the listener is added to the addresses the pages may connect to.
  const listenerOrigin = `http://127.0.0.1:${port}`;
  await writeFile(
    join(folder, 'dist', 'first-picture.js'),
    'new MutationObserver((_, watch) => {\n' +
      "  const state = document.getElementById('stage')?.dataset.status;\n" +
      "  if (state !== 'loaded' && state !== 'error' && state !== 'unsupported') return;\n" +
      '  watch.disconnect();\n' +
      '  requestAnimationFrame(() => requestAnimationFrame(() => {\n' +
      "    const marks = performance.getEntriesByType('mark').map((m) => m.name.replace('kestrane:', '') + '=' + Math.round(m.startTime));\n" +
      "    const nav = performance.getEntriesByType('navigation')[0];\n" +
      "    if (nav) marks.unshift('response=' + Math.round(nav.responseEnd), 'interactive=' + Math.round(nav.domInteractive));\n" +
      `    fetch('${listenerOrigin}/' + state + location.pathname + '?origin=' + performance.timeOrigin + '&now=' + Math.round(performance.now()) + '&' + marks.join('&'));\n` +
      '  }));\n' +
      "}).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-status'] });\n",
  );
  for (const page of ['app/index.html', '3d/index.html']) {
    const path = join(folder, 'dist', page);
    const html = await readFile(path, 'utf8');
    if (!html.includes('<head>')) throw new Error(`${page} has no <head>`);
    await writeFile(path, html.replace('<head>', '<head><script src="/first-picture.js"></script>'));
  }
  const manifest = join(folder, 'dist', 'kestrane-pak.json');
  const rules = await readFile(manifest, 'utf8');
  if (!rules.includes("connect-src 'self'")) throw new Error('the pages allow no connections to add the listener to');
  await writeFile(manifest, rules.replaceAll("connect-src 'self'", `connect-src 'self' ${listenerOrigin}`));
  execFileSync(join(build, 'kestrane-pak'), ['build', join(folder, 'dist'), '-o', join(folder, 'kestrane.pak')]);
  return join(folder, 'kestrane.pak');
}

// The listener the added script reports to; each report settles the one start waiting for it.
let waiting = null;
const listener = createServer((request, response) => {
  const at = performance.now();
  response.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
  waiting?.({ at, what: request.url });
});
await new Promise((done) => listener.listen(0, '127.0.0.1', done));
const port = listener.address().port;

// One session bus for every start, as a desktop session has: without one, each start would
// launch a bus of its own and the accessibility bus with it, and leave both running.
async function sessionBus() {
  if (process.env.DBUS_SESSION_BUS_ADDRESS) return null;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((done, fail) => {
    let text = '';
    bus.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(text.trim());
    });
    bus.on('error', fail);
    bus.on('exit', () => fail(new Error('the session bus did not start')));
  });
  process.env.DBUS_SESSION_BUS_ADDRESS = address;
  return bus;
}
const bus = await sessionBus();

// The largest resident size any kestrane-mesh process reached while it was seen, in MB (polled).
async function helperPeaks() {
  const { readdir } = await import('node:fs/promises');
  let peak = 0;
  let watching = true;
  const look = async () => {
    for (const pid of await readdir('/proc').catch(() => [])) {
      if (!/^\d+$/.test(pid)) continue;
      const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
      if (!/^Name:\s+kestrane-mesh$/m.test(status)) continue;
      const hwm = /^VmHWM:\s+(\d+) kB/m.exec(status);
      if (hwm) peak = Math.max(peak, Number(hwm[1]) / 1024);
    }
  };
  const running = (async () => {
    while (watching) {
      await look();
      await new Promise((done) => setTimeout(done, 5));
    }
  })();
  return async () => {
    watching = false;
    await running;
    return Math.round(peak);
  };
}
let lastHelperPeak = 0;

let started = 0;
async function firstPicture(pak, file, extra = {}, label = '') {
  const stopWatching = await helperPeaks();
  const home = join(work, `home-${started++}`);
  const environment = { ...process.env, ...extra, HOME: home };
  for (const [variable, name] of [['XDG_CONFIG_HOME', 'config'], ['XDG_DATA_HOME', 'data'], ['XDG_CACHE_HOME', 'cache']]) {
    environment[variable] = join(home, name);
    await mkdir(environment[variable], { recursive: true });
  }
  const reported = new Promise((done) => {
    waiting = done;
  });
  const began = performance.now();
  const beganEpoch = performance.timeOrigin + began;
  const child = spawn(join(build, 'kestrane'), ['--pak', pak, file], { env: environment, detached: true, stdio: process.env.KESTRANE_BENCH_VERBOSE ? 'inherit' : 'ignore' });
  const exited = new Promise((done) => child.on('exit', done));
  let timer;
  const timeout = new Promise((done) => {
    timer = setTimeout(() => done({ at: null, what: 'no report within 180 s' }), 180_000);
  });
  const result = await Promise.race([reported, timeout, exited.then(() => ({ at: null, what: 'the program ended first' }))]);
  clearTimeout(timer);
  waiting = null;
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {}
  await exited;
  lastHelperPeak = await stopWatching();
  if (result.at === null || !result.what.startsWith('/loaded/')) throw new Error(`${file}: ${result.what}`);
  if (showMarks) {
    // The page's clock starts at its navigation; its marks are told from the program's start.
    const query = new URLSearchParams(result.what.split('?')[1] || '');
    const navigation = Number(query.get('origin')) - beganEpoch;
    const marks = [...query].filter(([key]) => key !== 'origin').map(([key, value]) => `${key} ${Math.round(navigation + Number(value))}`);
    console.log(`  ${label ? `${label}: ` : ''}navigation ${Math.round(navigation)}, ${marks.join(', ')}, report ${Math.round(result.at - began)}`);
  }
  return Math.round(result.at - began);
}

try {
  const dxf = join(work, 'plan.dxf');
  const dxf64 = join(work, 'plan-64.dxf');
  const step = join(work, 'shafts.step');
  await writeFile(dxf, sized(plan, 4e6));
  if (kinds.includes('dxf64')) await writeFile(dxf64, sized(plan, 64e6));
  await writeFile(step, sized(shafts, 2e6));
  const current = await packageFrom(join(build, 'web/build.mjs'), join(root, 'web/src'), 'current', port);
  const variants = [{ name: 'this tree', pak: current, step: [], dxf: [], dxf64: [], peaks: {} }];
  const files = { dxf, dxf64, step };
  stepFiles.forEach((path, i) => {
    files[`step${i + 1}`] = path;
  });
  if (baseline) {
    const folder = join(work, 'baseline-src');
    await mkdir(folder);
    execFileSync('sh', ['-c', `git -C "${root}" archive ${baseline} web | tar -x -C "${folder}"`]);
    await symlink(join(build, 'web/node_modules'), join(folder, 'web/node_modules'));
    variants.push({ name: `pages of ${baseline}${baselineEnv ? ` with ${baselineEnv}` : ''}`, pak: await packageFrom(join(folder, 'web/build.mjs'), join(folder, 'web/src'), 'baseline', port), step: [], dxf: [], dxf64: [], peaks: {},
      env: baselineEnv ? Object.fromEntries([baselineEnv.split(/=(.*)/s, 2)]) : {} });
  }
  const size = async (path) => ((await readFile(path)).length / 1e6).toFixed(2);
  console.log(`DXF ${await size(dxf)} MB${kinds.includes('dxf64') ? ` and ${await size(dxf64)} MB` : ''}, STEP ${await size(step)} MB${stepFiles.length ? `, ${(await Promise.all(stepFiles.map(size))).join(' MB, ')} MB` : ''}, ${runs} cold starts each`);
  for (let i = 0; i < runs; i++) {
    for (const kind of kinds) {
      for (const v of i % 2 ? [...variants].reverse() : variants) {
        (v[kind] ??= []).push(await firstPicture(v.pak, files[kind], v.env, v.name));
        (v.peaks[kind] ??= []).push(lastHelperPeak);
      }
    }
  }
  const line = (name, samples) => `${name.padEnd(28)} ${String(median(samples)).padStart(6)} ms median (${samples.join(', ')})`;
  for (const kind of kinds) {
    for (const v of variants) {
      console.log(line(`${kind.toUpperCase()}, ${v.name}`, v[kind]));
      if (kind.startsWith('step') && Math.max(...v.peaks[kind]) > 0) console.log(`${''.padEnd(28)} STEP helper peak ${Math.max(...v.peaks[kind])} MB resident`);
    }
    if (baseline) console.log(`${kind.toUpperCase()} ratio this tree / baseline: ${(median(variants[0][kind]) / median(variants[1][kind])).toFixed(2)}`);
  }
} finally {
  listener.close();
  bus?.kill();
  await rm(work, { recursive: true, force: true });
}
