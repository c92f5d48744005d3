// The desktop's STEP helper (kestrane-mesh) against the WebAssembly reader the page falls back
// to, both in this process's reach and on the same files: the helper from start to its last
// record, the WebAssembly reader's ReadStepFile in Node (its kernel compiled once beforehand),
// alternated, medians and ratios, and the helper's peak resident memory.
// Run by hand after a build, pinned:
//   taskset -c 2-5 node bench/step_native.mjs [BUILD_DIR] [RUNS] [--file PATH]...
// Without --file it times the first-picture benchmark's 2 MB assembly of shafts and a 1 MB
// assembly of coloured boxes.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const args = process.argv.slice(2);
const files = [];
for (let at = args.indexOf('--file'); at >= 0; at = args.indexOf('--file')) files.push(resolve(args.splice(at, 2)[1]));
const build = resolve(args[0] || 'build');
const runs = Number(args[1] || 5);
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { sized } = await import('./plan.mjs');
const { step_assembly } = await import('../tests/web/fixtures/step_assembly.mjs');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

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
function boxes(count) {
  const parts = Array.from({ length: count }, (_, i) => ({ name: `box-${i}`, min: [i * 15, 0, 0], max: [i * 15 + 10, 10, 10], color: [(i % 5) / 5, 0.5, 0.8] }));
  return step_assembly({ name: 'boxes', parts });
}

const cases = files.length
  ? files.map((path) => ({ name: basename(path), bytes: readFileSync(path) }))
  : [
      { name: 'shafts (2 MB)', bytes: sized(shafts, 2e6) },
      { name: 'coloured boxes (1 MB)', bytes: sized(boxes, 1e6) },
    ];

const require = createRequire(import.meta.url);
const occt = await require(join(build, 'web/node_modules/occt-import-js/dist/occt-import-js.js'))();
const helper = join(build, 'kestrane-mesh');

// Wall time of one run of the helper and its peak resident size (GNU time's %M, in KiB).
function native(bytes) {
  const began = performance.now();
  const run = spawnSync('/usr/bin/time', ['-f', '%M', helper], { input: bytes, maxBuffer: 1 << 30 });
  const ms = performance.now() - began;
  if (run.status !== 0) throw new Error(`kestrane-mesh ended with ${run.status}: ${run.stderr}`);
  const tail = run.stdout.subarray(run.stdout.length - 8);
  if (tail.readUInt32LE(0) !== 5) throw new Error('kestrane-mesh did not reach its end record');
  return { ms, peak: Number(String(run.stderr).trim().split('\n').pop()) / 1024 };
}

function wasm(bytes) {
  const began = performance.now();
  const result = occt.ReadStepFile(new Uint8Array(bytes), { linearUnit: 'millimeter', linearDeflectionType: 'bounding_box_ratio', linearDeflection: 0.001, angularDeflection: 0.5 });
  if (!result.success) throw new Error('the WebAssembly reader failed');
  return performance.now() - began;
}

console.log(`${runs} runs each, alternated; ${root}`);
for (const c of cases) {
  const mine = [];
  const theirs = [];
  const peaks = [];
  for (let i = 0; i < runs; i++) {
    const order = i % 2 ? ['wasm', 'native'] : ['native', 'wasm'];
    for (const which of order) {
      if (which === 'native') {
        const run = native(c.bytes);
        mine.push(Math.round(run.ms));
        peaks.push(Math.round(run.peak));
      } else theirs.push(Math.round(wasm(c.bytes)));
    }
  }
  console.log(`${c.name.padEnd(24)} helper ${median(mine)} ms (${mine.join(', ')}), peak ${Math.max(...peaks)} MB resident`);
  console.log(`${''.padEnd(24)} WebAssembly in Node ${median(theirs)} ms (${theirs.join(', ')}); ratio ${(median(theirs) / median(mine)).toFixed(1)}×`);
}
