// kestrane-mesh against the WebAssembly reader the page falls back to, on STEP fixtures of our
// own: the same tree, names and colours, boxes equal within the mesh's tolerance, and one error
// code (each with the page's sentence) for each file that is no model. Runs in Node only.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { test } from 'node:test';
import { createMeshStreamReader, MeshStreamError } from '../../web/src/3d/mesh-stream.js';
import { stepReaderSentence } from '../../web/src/3d/step-sentences.js';
import { box_row, step_assembly } from './fixtures/step_assembly.mjs';

const helper = process.env.KESTRANE_MESH;
const fixture = (name) => readFileSync(join(import.meta.dirname, 'fixtures', name));
const require = createRequire(import.meta.url);
const occt = await require(join(process.env.KESTRANE_NODE_MODULES, 'occt-import-js/dist/occt-import-js.js'))();

const GOOD = [
  {
    name: 'assembly with names and colours',
    unit: 'mm',
    bytes: step_assembly({
      name: 'painted',
      parts: [
        { name: 'red box', min: [0, 0, 0], max: [10, 10, 10], color: [0.8, 0.1, 0.1] },
        { name: 'shaft', base: [20, 5, 0], radius: 3, height: 12, color: [0.1, 0.2, 0.9] },
        { name: 'two-tone', min: [30, 0, 0], max: [40, 5, 5], faceColors: { 1: [0.9, 0.8, 0.1] } },
      ],
    }),
    faceColors: { 2: 1 },
  },
  { name: 'single solid', unit: 'mm', bytes: fixture('cube.step') },
  { name: 'millimetres', unit: 'mm', bytes: box_row(3) },
  { name: 'inches', unit: 'in', kernel: 'inch', bytes: step_assembly({ name: 'bracket', unit: 'inch', parts: [{ name: 'plate', min: [0, 0, 0], max: [4, 2, 0.25] }] }) },
  { name: 'metres', unit: 'm', kernel: 'meter', bytes: step_assembly({ name: 'slab', unit: 'm', parts: [{ name: 'slab', min: [0, 0, 0], max: [2, 1, 0.1] }] }) },
];

const BAD = [
  { name: 'empty', bytes: '', code: 'empty' },
  { name: 'cut short', bytes: box_row(2).slice(0, 3000), code: 'cut-short' },
  { name: 'a text file named .step', bytes: 'Shopping list:\n- bolts\n- washers\n', code: 'not-step' },
  {
    name: 'STEP with no shape',
    bytes: "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT('',(0.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n",
    code: 'no-shape',
  },
  { name: 'damaged data', bytes: 'ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=FOO(((;\nENDSEC;\nEND-ISO-10303-21;\n', code: 'unreadable' },
];

function runHelper(bytes) {
  const out = spawnSync(helper, [], { input: Buffer.from(bytes), maxBuffer: 1 << 28 });
  assert.equal(out.status, 0, `the helper ended with ${out.status} ${out.signal ?? ''}`);
  return new Uint8Array(out.stdout);
}

// The stream read in pieces of the sizes given in turn.
function decode(stream, sizes = [stream.length]) {
  const model = { tree: null, parts: [], progress: [] };
  const reader = createMeshStreamReader({
    onTree: (tree) => (model.tree = tree),
    onPart: (part) => model.parts.push(part),
    onProgress: (done, total) => model.progress.push([done, total]),
  });
  for (let at = 0, i = 0; at < stream.length; i++) {
    const size = sizes[i % sizes.length];
    reader.push(stream.subarray(at, at + size));
    at += size;
  }
  reader.finish();
  return model;
}

function boxOf(positions) {
  const box = [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
  for (let i = 0; i < positions.length; i += 3) {
    for (let k = 0; k < 3; k++) {
      box[k] = Math.min(box[k], positions[i + k]);
      box[k + 3] = Math.max(box[k + 3], positions[i + k]);
    }
  }
  return box;
}

const shape = (node) => ({ name: node.name, meshes: node.meshes, children: node.children.map(shape) });

for (const c of GOOD) {
  test(`${c.name}: the helper reads what the WebAssembly reader reads`, () => {
    const native = decode(runHelper(c.bytes));
    const wasm = occt.ReadStepFile(new Uint8Array(Buffer.from(c.bytes)), {
      linearUnit: c.kernel || 'millimeter',
      linearDeflectionType: 'bounding_box_ratio',
      linearDeflection: 0.001,
      angularDeflection: 0.5,
    });
    assert.ok(wasm.success);
    assert.equal(native.tree.unit, c.unit);
    assert.deepEqual(shape(native.tree.root), shape(wasm.root));
    assert.deepEqual(
      native.tree.meshes.map((m) => m.name),
      wasm.meshes.map((m) => m.name),
    );
    const [x0, y0, z0, x1, y1, z1] = native.tree.box;
    const tolerance = (((x1 - x0) + (y1 - y0) + (z1 - z0)) / 3) * 0.001 * 2 + 1e-6;
    assert.equal(native.parts.length, wasm.meshes.length);
    native.parts.forEach((part, i) => {
      const theirs = wasm.meshes[i];
      assert.equal(part.mesh, i);
      const color = native.tree.meshes[i].color;
      if (theirs.color) color.forEach((v, k) => assert.ok(Math.abs(v - theirs.color[k]) < 1e-6, `colour of ${theirs.name}`));
      else assert.equal(color, null);
      const mine = boxOf(part.position);
      boxOf(theirs.attributes.position.array).forEach((v, k) => assert.ok(Math.abs(v - mine[k]) <= tolerance, `box of ${theirs.name}: ${mine} against ${v} at ${k}`));
      assert.equal(part.normal.length, part.position.length);
      assert.ok(part.index.length > 0 && part.index.every((n) => n < part.position.length / 3));
      assert.ok(part.edges.length > 0);
      const painted = part.groups.filter((g) => g.color).length;
      assert.equal(painted, c.faceColors?.[i] ?? 0, `faces with a colour of their own in ${theirs.name}`);
    });
    assert.deepEqual(native.progress.at(-1), [native.parts.length, native.parts.length]);
  });
}

test('the same file gives the same bytes, and the stream reads the same in any pieces', () => {
  const first = runHelper(GOOD[0].bytes);
  assert.deepEqual(runHelper(GOOD[0].bytes), first);
  const whole = decode(first);
  for (const sizes of [[1], [3, 7, 1], [4096]]) {
    const cut = decode(first, sizes);
    assert.deepEqual(cut.tree, whole.tree);
    assert.deepEqual(cut.parts, whole.parts);
  }
});

for (const c of BAD) {
  test(`${c.name}: the helper says "${c.code}", which the page tells in a sentence of its own`, () => {
    assert.throws(
      () => decode(runHelper(c.bytes)),
      (error) => error instanceof MeshStreamError && error.code === c.code,
    );
    const sentence = stepReaderSentence(c.code, 'part.step');
    assert.match(sentence, /^(part\.step|The STEP reader).*part\.step.*\.$|^part\.step .*\.$/);
    const others = BAD.filter((o) => o.code !== c.code).map((o) => stepReaderSentence(o.code, 'part.step'));
    assert.ok(!others.includes(sentence));
  });
}
