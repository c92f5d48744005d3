// Reading a DXF into the drawing the 2D viewer draws, in Node: the time of this tree's reader on
// the first-picture benchmark's plan at 4 MB and grown to 64 MB, and with --baseline COMMIT the
// baseline's reader timed alternately with it and both drawings compared on the plan and on
// every 2D fixture.
// Run by hand after a build (the pages' packages come from the build's node_modules):
//   taskset -c 2-5 node --expose-gc bench/dxf_read.mjs [BUILD_DIR] [RUNS] [--baseline COMMIT] [--sizes 4,64]
// With --expose-gc each size also reports the script heap and array buffers its drawing keeps.
// Texts are measured by a stand-in canvas whose glyphs are all 0.6 of the height wide, so both
// readers see the same widths. The comparison stops at the first difference and says where it is.
// How each entity and number is read is checked by the Node tests (tests/node/dxf_*.test.mjs).
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, symlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { plan, sized } from './plan.mjs';
import { fixtureDrawings } from './dxf_cases.mjs';

const args = process.argv.slice(2);
const baselineAt = args.indexOf('--baseline');
const baseline = baselineAt >= 0 ? args.splice(baselineAt, 2)[1] : null;
const sizesAt = args.indexOf('--sizes');
const sizes = (sizesAt >= 0 ? args.splice(sizesAt, 2)[1] : '4,64').split(',').map(Number);
const build = resolve(args[0] || 'build');
const runs = Number(args[1] || 7);
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(build, 'web/node_modules');
const { build: bundle } = await import(pathToFileURL(join(modules, 'esbuild/lib/main.js')).href);

globalThis.OffscreenCanvas = class {
  getContext() {
    return {
      font: '',
      measureText(text) {
        return { width: text.length * 60 };
      },
    };
  }
};

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const work = await mkdtemp(join(tmpdir(), 'kestrane-dxf-read-'));

// The viewer's reading functions of one source folder, bundled for Node.
async function readerOf(source, name) {
  const out = join(work, `${name}.mjs`);
  await bundle({
    stdin: { contents: "export { readDxf, classify } from './app/read.js';", resolveDir: source, loader: 'js' },
    bundle: true, format: 'esm', platform: 'node', outfile: out, nodePaths: [modules], logLevel: 'warning',
  });
  return import(pathToFileURL(out).href);
}

// The drawing of a file, or its failure sentence.
function drawingOf(reader, name, bytes) {
  const kind = reader.classify(name, bytes);
  if (kind.kind !== 'dxf' && kind.kind !== 'binary-dxf') return { kind };
  const { drawing, error } = reader.readDxf(name, bytes, kind.kind === 'binary-dxf');
  return error ? { error } : drawing;
}

async function settledMemory() {
  for (let i = 0; i < 3; i++) {
    gc();
    await new Promise((done) => setTimeout(done, 50));
  }
  return process.memoryUsage();
}

// Where two values differ beyond rounding (1e-13 of their size), or null when they match.
function difference(a, b, at = '') {
  if (typeof a === 'number' && typeof b === 'number') {
    if (Object.is(a, b) || Math.abs(a - b) <= 1e-13 * Math.max(1, Math.abs(a), Math.abs(b))) return null;
    return `${at}: ${a} against ${b}`;
  }
  // Functions of the two bundles are the same when their sources are.
  if (typeof a === 'function' && typeof b === 'function') return String(a) === String(b) ? null : `${at}: the functions differ`;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return a === b ? null : `${at}: ${String(a)} against ${String(b)}`;
  if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return `${at}: a ${a.constructor?.name} against a ${b.constructor?.name}`;
  if (a instanceof Map) return difference([...a.entries()], [...b.entries()], `${at} entries`);
  if (a instanceof Set) return difference([...a], [...b], `${at} members`);
  const keys = Object.keys(a);
  const other = Object.keys(b);
  if (keys.join() !== other.join()) return `${at}: keys ${keys.join()} against ${other.join()}`;
  for (const key of keys) {
    const found = difference(a[key], b[key], `${at}.${key}`);
    if (found) return found;
  }
  return null;
}

try {
  const planBytes = sized(plan, 4e6);
  const current = await readerOf(join(root, 'web/src'), 'current');
  const variants = [{ name: 'this tree', reader: current, samples: [] }];
  if (baseline) {
    const folder = join(work, 'baseline-src');
    await mkdir(folder);
    execFileSync('sh', ['-c', `git -C "${root}" archive ${baseline} web | tar -x -C "${folder}"`]);
    await symlink(modules, join(folder, 'web/node_modules'));
    const old = await readerOf(join(folder, 'web/src'), 'baseline');
    variants.push({ name: `reader of ${baseline}`, reader: old, samples: [] });
    const cases = [['plan.dxf', planBytes], ...(await fixtureDrawings(join(root, 'tests/web/fixtures')))];
    for (const [name, bytes] of cases) {
      const found = difference(drawingOf(current, name, bytes), drawingOf(old, name, bytes), name);
      if (found) throw new Error(`the drawings differ at ${found}`);
    }
    console.log(`${cases.length} files read into the same drawings by both readers`);
  }
  for (const size of sizes) {
    const bytes = size === 4 ? planBytes : sized(plan, size * 1e6);
    for (const v of variants) v.samples = [];
    console.log(`DXF ${(bytes.length / 1e6).toFixed(2)} MB, ${runs} reads each`);
    for (let i = 0; i < runs; i++) {
      for (const v of i % 2 ? [...variants].reverse() : variants) {
        const began = performance.now();
        drawingOf(v.reader, 'plan.dxf', bytes);
        v.samples.push(Math.round(performance.now() - began));
      }
    }
    for (const v of variants) {
      let kept = '';
      if (globalThis.gc) {
        // What the drawing keeps: the memory in use while it is held less that once it is let go.
        let drawing = drawingOf(v.reader, 'plan.dxf', bytes);
        const held = await settledMemory();
        drawing = null;
        const freed = await settledMemory();
        kept = `, keeps ${Math.round((held.heapUsed - freed.heapUsed) / 1e6)} MB heap and ${Math.round((held.arrayBuffers - freed.arrayBuffers) / 1e6)} MB array buffers`;
      }
      console.log(`${v.name.padEnd(28)} ${String(median(v.samples)).padStart(6)} ms median (${v.samples.join(', ')})${kept}`);
    }
    if (baseline) console.log(`ratio this tree / baseline: ${(median(variants[0].samples) / median(variants[1].samples)).toFixed(2)}`);
  }
} finally {
  await rm(work, { recursive: true, force: true });
}
