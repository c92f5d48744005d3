// Time to the first picture in the real window: from starting `kestrane --pak PACKAGE FILE` until the
// viewer has drawn the file, said so on its status (the stage's data-status becomes "loaded") and
// two frames have gone by, for a 4 MB DXF plan and a 2 MB STEP assembly of shafts and blocks.
// The package is this tree's pages with a small script added to the viewers' pages that reports the
// moment to a listener here; each start gets fresh data folders, so every start is a cold one.
// Run by hand after a build, with a display:
//   taskset -c 2-5 xvfb-run -a node bench/window_first_picture.mjs [BUILD_DIR] [RUNS] [--baseline COMMIT]
// With --baseline the pages of that commit are packaged the same way and run alternately with
// this tree's on both files; the medians and their ratios are printed. --only dxf (or step) times
// one of the two files. --baseline-env NAME=VALUE sets a variable for the baseline's starts only,
// so that they run the way a program that set it differently would.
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
const kinds = ['dxf', 'step'].filter((kind) => !only || kind === only);
const envAt = args.indexOf('--baseline-env');
const baselineEnv = envAt >= 0 ? args.splice(envAt, 2)[1] : null;
const build = resolve(args[0] || 'build');
const runs = Number(args[1] || 5);
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { drawingGroups, toText } = await import('../tests/web/fixtures/drawings2d.mjs');
const { step_assembly } = await import('../tests/web/fixtures/step_assembly.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const work = await mkdtemp(join(tmpdir(), 'kestrane-picture-bench-'));

// A floor plan as drawings hold one: rooms of walls, furniture and doors as block inserts, window
// arcs, column circles, room names and a few solid and patterned hatches, on several layers.
function plan(rooms) {
  const entity = (type, layer, subclass, groups, color = 256) => [[0, type], [8, layer], [62, color], [100, 'AcDbEntity'], [100, subclass], ...groups];
  const line = (layer, x1, y1, x2, y2) => entity('LINE', layer, 'AcDbLine', [[10, x1], [20, y1], [30, 0], [11, x2], [21, y2], [31, 0]]);
  const polyline = (layer, points, closed = 1) =>
    entity('LWPOLYLINE', layer, 'AcDbPolyline', [[90, points.length], [70, closed], ...points.flatMap(([x, y]) => [[10, x], [20, y]])]);
  const arc = (layer, x, y, r, a, b) => entity('ARC', layer, 'AcDbCircle', [[10, x], [20, y], [30, 0], [40, r], [100, 'AcDbArc'], [50, a], [51, b]]);
  const circle = (layer, x, y, r) => entity('CIRCLE', layer, 'AcDbCircle', [[10, x], [20, y], [30, 0], [40, r]]);
  const text = (layer, x, y, h, value) => entity('TEXT', layer, 'AcDbText', [[10, x], [20, y], [30, 0], [40, h], [1, value]]);
  const insert = (name, x, y, angle) => entity('INSERT', 'FURNITURE', 'AcDbBlockReference', [[2, name], [10, x], [20, y], [30, 0], [50, angle]]);
  const hatch = (x, y, w, h, pattern) =>
    entity('HATCH', 'HATCH', 'AcDbHatch', [
      [10, 0], [20, 0], [30, 0], [210, 0], [220, 0], [230, 1], [2, pattern], [70, pattern === 'SOLID' ? 1 : 0], [71, 0], [91, 1],
      [92, 3], [72, 0], [73, 1], [93, 4], [10, x], [20, y], [10, x + w], [20, y], [10, x + w], [20, y + h], [10, x], [20, y + h], [97, 0],
      [75, 0], [76, 1], ...(pattern === 'SOLID' ? [] : [[52, 0], [41, 1], [77, 0], [78, 0]]), [98, 0],
    ], 8);
  const entities = [];
  const across = Math.ceil(Math.sqrt(rooms));
  for (let i = 0; i < rooms; i++) {
    const x = (i % across) * 60;
    const y = Math.floor(i / across) * 45;
    entities.push(line('WALLS', x, y, x + 60, y), line('WALLS', x, y, x, y + 45), line('WALLS', x + 0.3, y + 0.3, x + 59.7, y + 0.3));
    entities.push(polyline('FURNITURE', [[x + 5, y + 5], [x + 25, y + 5], [x + 25, y + 15], [x + 18, y + 15], [x + 18, y + 20], [x + 5, y + 20]]));
    entities.push(polyline('ELEC', [[x + 30, y + 40], [x + 40, y + 38], [x + 50, y + 40], [x + 55, y + 30]], 0));
    entities.push(arc('WINDOWS', x + 30, y, 4, 0, 180), arc('WINDOWS', x, y + 22, 3, 270, 90));
    entities.push(circle('COLUMNS', x, y, 0.8), circle('ELEC', x + 45, y + 20, 0.5));
    entities.push(text('TEXT', x + 8, y + 30, 2.5, `ROOM ${i + 1}`), text('DIMS', x + 28, y + 2, 1, '6000'));
    entities.push(insert('DOOR', x + 50, y, 0), insert('CHAIR', x + 12, y + 24, (i * 30) % 360));
    if (i % 40 === 0) entities.push(hatch(x + 35, y + 8, 15, 10, i % 80 ? 'ANSI31' : 'SOLID'));
  }
  return toText(drawingGroups({
    units: 4,
    layers: [['WALLS', 7], ['WINDOWS', 4], ['FURNITURE', 3], ['ELEC', 1], ['COLUMNS', 5], ['TEXT', 2], ['DIMS', 6], ['HATCH', 8]],
    blocks: [
      { name: 'DOOR', entities: [line('0', 0, 0, 0, 9), arc('0', 0, 0, 9, 0, 90)] },
      { name: 'CHAIR', entities: [polyline('0', [[0, 0], [4, 0], [4, 4], [0, 4]]), circle('0', 2, 2, 1)] },
    ],
    entities,
  }));
}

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

// Grows a generator's size until its text reaches the wanted number of bytes.
function sized(generate, bytes) {
  let count = 100;
  for (;;) {
    const text = generate(count);
    if (text.length >= bytes) return Buffer.from(text);
    count = Math.ceil(count * Math.max(1.05, (bytes / text.length) * 1.01));
  }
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
      `  requestAnimationFrame(() => requestAnimationFrame(() => fetch('${listenerOrigin}/' + state + location.pathname)));\n` +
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

let started = 0;
async function firstPicture(pak, file, extra = {}) {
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
  const child = spawn(join(build, 'kestrane'), ['--pak', pak, file], { env: environment, detached: true, stdio: process.env.KESTRANE_BENCH_VERBOSE ? 'inherit' : 'ignore' });
  const exited = new Promise((done) => child.on('exit', done));
  const timeout = new Promise((done) => setTimeout(() => done({ at: null, what: 'no report within 180 s' }), 180_000));
  const result = await Promise.race([reported, timeout, exited.then(() => ({ at: null, what: 'the program ended first' }))]);
  waiting = null;
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {}
  await exited;
  if (result.at === null || !result.what.startsWith('/loaded/')) throw new Error(`${file}: ${result.what}`);
  return Math.round(result.at - began);
}

try {
  const dxf = join(work, 'plan.dxf');
  const step = join(work, 'shafts.step');
  await writeFile(dxf, sized(plan, 4e6));
  await writeFile(step, sized(shafts, 2e6));
  const current = await packageFrom(join(build, 'web/build.mjs'), join(root, 'web/src'), 'current', port);
  const variants = [{ name: 'this tree', pak: current, step: [], dxf: [] }];
  const files = { dxf, step };
  if (baseline) {
    const folder = join(work, 'baseline-src');
    await mkdir(folder);
    execFileSync('sh', ['-c', `git -C "${root}" archive ${baseline} web | tar -x -C "${folder}"`]);
    await symlink(join(build, 'web/node_modules'), join(folder, 'web/node_modules'));
    variants.push({ name: `pages of ${baseline}${baselineEnv ? ` with ${baselineEnv}` : ''}`, pak: await packageFrom(join(folder, 'web/build.mjs'), join(folder, 'web/src'), 'baseline', port), step: [], dxf: [],
      env: baselineEnv ? Object.fromEntries([baselineEnv.split(/=(.*)/s, 2)]) : {} });
  }
  const size = async (path) => ((await readFile(path)).length / 1e6).toFixed(2);
  console.log(`DXF ${await size(dxf)} MB, STEP ${await size(step)} MB, ${runs} cold starts each`);
  for (let i = 0; i < runs; i++) {
    for (const kind of kinds) {
      for (const v of i % 2 ? [...variants].reverse() : variants) v[kind].push(await firstPicture(v.pak, files[kind], v.env));
    }
  }
  const line = (name, samples) => `${name.padEnd(28)} ${String(median(samples)).padStart(6)} ms median (${samples.join(', ')})`;
  for (const kind of kinds) {
    for (const v of variants) console.log(line(`${kind.toUpperCase()}, ${v.name}`, v[kind]));
    if (baseline) console.log(`${kind.toUpperCase()} ratio this tree / baseline: ${(median(variants[0][kind]) / median(variants[1][kind])).toFixed(2)}`);
  }
} finally {
  listener.close();
  await rm(work, { recursive: true, force: true });
}
