// The 3D viewer on small models made here: the part tree of a STEP assembly and of a 3MF, the
// standard views, measuring with the model's unit, the sentences for unreadable files, the
// cancelling of a STEP read, and the passing of files between the viewers.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { chooseFile, fixture, handoffRecord, openPage, pixelAt, putHandoff, serverAndBrowser, waitForStatus } from './harness.mjs';
import { box_row, step_assembly } from './fixtures/step_assembly.mjs';
import { three_mf, zip_stored } from './fixtures/three_mf.mjs';

const env = serverAndBrowser();

async function viewer() {
  const opened = await openPage(env.browser);
  await opened.page.goto(`${env.server.origin}/3d/`);
  await waitForStatus(opened.page, 'ready');
  // The grid's lines are as bright as the model; without it only the model lights pixels.
  await opened.page.click('#grid-toggle');
  return opened;
}

async function open(page, name, bytes, status = 'loaded') {
  await page.evaluate(() => {
    document.getElementById('stage').dataset.status = 'opening';
  });
  await chooseFile(page, name, Buffer.from(bytes));
  await waitForStatus(page, status);
  // Edges are drawn just after the first picture; the pixel checks want them in place.
  if (status === 'loaded') await page.waitForSelector('#stage[data-edges="drawn"]');
}

// The box of the canvas's lit pixels (the model; the background is dark), in page coordinates.
async function litBox(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const found = await page.evaluate(() => {
    const source = document.querySelector('#stage canvas');
    const copy = document.createElement('canvas');
    copy.width = source.width;
    copy.height = source.height;
    const ctx = copy.getContext('2d');
    ctx.drawImage(source, 0, 0);
    const data = ctx.getImageData(0, 0, copy.width, copy.height).data;
    const box = { count: 0, minX: Infinity, maxX: -Infinity, minY: Infinity, maxY: -Infinity };
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] + data[i + 1] + data[i + 2] <= 300) continue;
      const p = i / 4;
      const x = p % copy.width;
      const y = Math.floor(p / copy.width);
      box.count++;
      box.minX = Math.min(box.minX, x);
      box.maxX = Math.max(box.maxX, x);
      box.minY = Math.min(box.minY, y);
      box.maxY = Math.max(box.maxY, y);
    }
    return { ...box, scale: source.clientWidth / source.width };
  });
  const at = await page.locator('#stage canvas').boundingBox();
  const s = found.scale;
  return { ...found, left: at.x + found.minX * s, right: at.x + (found.maxX + 1) * s, top: at.y + found.minY * s, bottom: at.y + (found.maxY + 1) * s };
}

const partNames = (page) => page.$$eval('#part-tree li', (items) => items.map((item) => item.dataset.name));
const partBox = (page, name) => page.locator(`#part-tree li[data-name="${name}"] > .part input`).first();
const isolate = (page, name) => page.locator(`#part-tree li[data-name="${name}"] > .part .isolate`).first().click();

// Two boxes 10 mm wide with a gap of 5 mm: part-1 from x 0 to 10, part-2 from x 15 to 25.
const ROW = box_row(2);

test('a STEP assembly lists its parts, which show, hide and isolate; views and fit frame it', async () => {
  const { page, problems, close } = await viewer();
  await open(page, 'row.step', ROW);
  assert.deepEqual(await partNames(page), ['row', 'part-1', 'part-2']);
  assert.match(await page.textContent('#status'), /^row\.step: STEP, 24 triangles, size 25\.00 × 10\.00 × 10\.00 mm$/);

  await page.click('[data-view="front"]');
  await page.click('#orthographic');
  const both = await litBox(page);
  // Seen from the front the row is 25 wide and 10 high.
  const ratio = (both.right - both.left) / (both.bottom - both.top);
  assert.ok(Math.abs(ratio - 2.5) < 0.1, `front view is ${ratio.toFixed(2)} times as wide as high`);

  await partBox(page, 'part-2').uncheck();
  const first = await litBox(page);
  assert.ok(Math.abs(first.left - both.left) < 2 && Math.abs((first.right - first.left) / (both.right - both.left) - 0.4) < 0.03, 'only part-1 is left');
  await isolate(page, 'part-2');
  // Isolating fits the view to the part: part-2 alone, seen from the front, is a square filling
  // more of the stage than it did beside part-1.
  const second = await litBox(page);
  const width = second.right - second.left;
  assert.ok(Math.abs(width / (second.bottom - second.top) - 1) < 0.08, 'only part-2 is left');
  assert.ok(width > 1.5 * 0.4 * (both.right - both.left), `the view is fitted to part-2 (${width.toFixed(0)} px wide)`);
  assert.equal(await partBox(page, 'part-1').isChecked(), false);
  assert.equal(await partBox(page, 'part-2').isChecked(), true);
  // The assistant's summary of the model holds its unit, size and part tree as the panel shows it.
  await page.click('#assistant-toggle');
  await page.check('.include-summary');
  const summary = await page.textContent('.summary-preview');
  for (const line of [/^File: row\.step$/m, /^Kind: 3D model$/m, /^Units: mm$/m, /^Dimensions: 25, 10, 10$/m,
    /^Parts \(1\):\n {2}- row\n {4}Parts \(2\):\n {6}- part-1 \(hidden yes\)\n {6}- part-2$/m]) {
    assert.match(summary, line);
  }
  await page.click('#assistant-toggle');
  await page.click('#show-all');
  // Showing all fits the view to the whole row again.
  const all = await litBox(page);
  assert.ok(Math.abs((all.right - all.left) / (all.bottom - all.top) - 2.5) < 0.1, 'both parts show, fitted');

  // The top view shows the row's depth (10) instead of its height (10), the right view its depth only.
  await page.click('[data-view="right"]');
  const right = await litBox(page);
  assert.ok(Math.abs((right.right - right.left) / (right.bottom - right.top) - 1) < 0.08, 'the right side is square');
  await page.mouse.move(both.left + 20, both.top + 20);
  await page.mouse.wheel(0, 800);
  await page.waitForTimeout(100);
  assert.ok((await litBox(page)).count < right.count / 2, 'zooming out makes the model smaller');
  await page.keyboard.press('f');
  assert.deepEqual(await litBox(page), right, 'F brings the fitted view back');
  assert.deepEqual(problems, []);
  await close();
});

test('a 3MF lists its build items by object name; hiding one hides only that item', async () => {
  const { page, problems, close } = await viewer();
  const bytes = three_mf({
    objects: [
      { id: 1, name: 'bracket', min: [0, 0, 0], max: [10, 10, 10] },
      { id: 2, min: [0, 0, 0], max: [5, 10, 10] },
    ],
    items: [{ objectid: 1 }, { objectid: 2, transform: '1 0 0 0 1 0 0 0 1 20 0 0' }],
  });
  await open(page, 'pair.3mf', bytes);
  assert.deepEqual(await partNames(page), ['pair.3mf', 'bracket', 'Object 2']);
  assert.match(await page.textContent('#status'), /^pair\.3mf: 3MF, 24 triangles, size 25\.00 × 10\.00 × 10\.00 mm$/);
  await page.click('[data-view="front"]');
  const both = await litBox(page);
  await partBox(page, 'Object 2').uncheck();
  const bracket = await litBox(page);
  assert.ok(Math.abs(bracket.left - both.left) < 2 && bracket.right < both.left + (both.right - both.left) * 0.6, 'the second item is hidden');
  await partBox(page, 'Object 2').check();
  assert.deepEqual(await litBox(page), both);
  assert.deepEqual(problems, []);
  await close();
});

// Screen points of model points on the front face, from where the fitted front view shows the row.
const frontPoint = (box, x, z) => ({
  x: box.left + ((box.right - box.left) * x) / 25,
  y: box.bottom - ((box.bottom - box.top) * z) / 10,
});

test('measuring gives the distance between two picked points in the model unit; Escape ends it', async () => {
  const { page, problems, close } = await viewer();
  await open(page, 'row.step', ROW);
  await page.click('[data-view="front"]');
  await page.click('#orthographic');
  const box = await litBox(page);
  await page.click('#measure');
  assert.equal(await page.getAttribute('#measure', 'aria-pressed'), 'true');
  // Centre of part-1's front face to a point on part-2's: 15 across and 3 down.
  for (const [x, z] of [[5, 5], [20, 2]]) {
    const p = frontPoint(box, x, z);
    await page.mouse.click(p.x, p.y);
  }
  const distance = Number(await page.getAttribute('#measure-readout', 'data-distance'));
  assert.ok(Math.abs(distance - Math.hypot(15, 3)) < 0.15, `measured ${distance}`);
  const readout = await page.textContent('#measure-readout');
  assert.match(readout, /^Distance 15\.\d\d mm \(Δx 1[45]\.\d\d mm, Δy 0\.00 mm, Δz [23]\.\d\d mm\)$/);
  assert.equal(await page.isVisible('#measure-label'), true);
  assert.match(await page.textContent('#measure-label'), /^15\.\d\d mm$/);
  // A drag orbits and picks nothing; a click beside the model picks nothing either.
  await page.mouse.click(box.left - 40, box.top - 40);
  assert.equal(Number(await page.getAttribute('#measure-readout', 'data-distance')), distance);
  assert.equal(await page.textContent('#measure-readout'), 'That click missed the model; pick a point on its surface.');
  // Clicks a few pixels inside two far corners take the corners themselves.
  for (const [x, z, dx, dy] of [[0, 0, 4, -4], [25, 10, -4, 4]]) {
    const p = frontPoint(box, x, z);
    await page.mouse.click(p.x + dx, p.y + dy);
  }
  const corners = Number(await page.getAttribute('#measure-readout', 'data-distance'));
  assert.ok(Math.abs(corners - Math.hypot(25, 10)) < 1e-4, `corner to corner ${corners}`);
  await page.keyboard.press('Escape');
  assert.equal(await page.getAttribute('#measure', 'aria-pressed'), 'false');
  assert.equal(await page.isVisible('#measure-readout'), false);
  assert.equal(await page.isVisible('#measure-label'), false);
  assert.deepEqual(problems, []);
  await close();
});

test('the section plane cuts the model across an axis and picking ignores what it cut away; edges turn off', async () => {
  const { page, problems, close } = await viewer();
  await open(page, 'row.step', ROW);
  await page.click('[data-view="front"]');
  await page.click('#orthographic');
  const whole = await litBox(page);
  const span = whole.right - whole.left;
  await page.selectOption('#section-axis', 'x');
  // Half way along x (12.5) falls in the gap: part-1 stays whole and part-2 is gone.
  await page.fill('#section-offset', '500');
  let cut = await litBox(page);
  assert.ok(Math.abs((cut.right - whole.left) / span - 0.4) < 0.03, `cut at 12.5 shows up to ${((cut.right - whole.left) / span) * 25}`);
  await page.fill('#section-offset', '800');
  cut = await litBox(page);
  assert.ok(Math.abs((cut.right - whole.left) / span - 0.8) < 0.03, `cut at 20 shows up to ${((cut.right - whole.left) / span) * 25}`);
  await page.click('#measure');
  const gone = frontPoint(whole, 22, 5);
  await page.mouse.click(gone.x, gone.y);
  assert.equal(await page.textContent('#measure-readout'), 'That click missed the model; pick a point on its surface.', 'a point cut away is not picked');
  await page.keyboard.press('Escape');
  await page.selectOption('#section-axis', '');
  assert.deepEqual(await litBox(page), whole);

  // Cut through part-1 at x 5 and seen from the cut side, the cut face is filled in the cap's
  // warm colour; without it the inside of the far wall, in the model's blue-grey, shows through.
  await page.selectOption('#section-axis', 'x');
  await page.fill('#section-offset', '200');
  await page.click('[data-view="right"]');
  const face = await litBox(page);
  assert.ok(face.maxX - face.minX > 50, `the cut face is ${face.maxX - face.minX} pixels wide`);
  for (const [u, v] of [[0.5, 0.5], [0.2, 0.8], [0.8, 0.2]]) {
    const x = Math.round(face.minX + (face.maxX - face.minX) * u);
    const y = Math.round(face.minY + (face.maxY - face.minY) * v);
    const [r, , b] = await pixelAt(page, '#stage canvas', x, y);
    assert.ok(r > b + 40, `the cut face at ${u}, ${v} is ${r}, ${b} (red, blue)`);
  }
  await page.selectOption('#section-axis', '');

  // The dark edges cover lit pixels where faces meet.
  await page.click('[data-view="iso"]');
  const withEdges = (await litBox(page)).count;
  await page.click('#edges-toggle');
  const without = (await litBox(page)).count;
  assert.ok(without > withEdges + 100, `${withEdges} lit pixels with edges, ${without} without`);
  assert.deepEqual(problems, []);
  await close();
});

test('the unit the file names is shown with the size and on the scale bar', async () => {
  const stl = await readFile(fixture('cube.stl'));
  const plate = step_assembly({ name: 'bracket', unit: 'inch', parts: [{ name: 'plate', min: [0, 0, 0], max: [4, 2, 0.25] }] });
  const inch3mf = three_mf({ unit: 'inch', objects: [{ id: 1, name: 'pin', min: [0, 0, 0], max: [1, 1, 2] }], items: [{ objectid: 1 }] });
  const cases = [
    ['row.step', ROW, /size 25\.00 × 10\.00 × 10\.00 mm$/, / mm$/],
    ['plate.step', plate, /size 4\.000 × 2\.000 × 0\.2500 in$/, / in$/],
    ['pin.3mf', inch3mf, /size 1\.000 × 1\.000 × 2\.000 in$/, / in$/],
    ['cube.stl', stl, /size 10\.00 × 10\.00 × 10\.00 \(no unit in the file\)$/, /\(no unit in the file\)$/],
  ];
  const { page, problems, close } = await viewer();
  for (const [name, bytes, size, bar] of cases) {
    await open(page, name, bytes);
    assert.match(await page.textContent('#status'), size, name);
    assert.match(await page.textContent('#scale-bar .length'), bar, name);
    const width = await page.$eval('#scale-bar .bar', (element) => element.getBoundingClientRect().width);
    assert.ok(width > 40 && width < 300, `${name}: the scale bar is ${width} px`);
  }
  assert.deepEqual(problems, []);
  await close();
});

test('files that are not models get one plain sentence saying what they are not and what to do', async () => {
  const stl = await readFile(fixture('cube.stl'), 'utf8');
  const step = await readFile(fixture('cube.step'), 'utf8');
  const shortBinary = Buffer.alloc(84 + 2 * 50);
  shortBinary.writeUInt32LE(12, 80);
  const cases = [
    ['short.stl', shortBinary, 'short.stl is damaged: it ends before the last of its triangles; copy it again, or export it again from the program that made it.'],
    ['cut.stl', stl.slice(0, stl.length / 2), 'cut.stl is damaged: it ends before the last of its triangles; copy it again, or export it again from the program that made it.'],
    ['tiny.stl', Buffer.from([1, 2, 3, 0, 0, 255]), 'tiny.stl is not an STL file, as it holds neither STL text nor STL triangles; check that you chose the right file.'],
    ['notes.3mf', 'Shopping list: bolts, nuts\n', 'notes.3mf is not a 3MF file but plain text (a 3MF file is a zip package); check that you chose the right file, or export the model as 3MF again.'],
    ['broken.3mf', Buffer.concat([Buffer.from('PK\x03\x04'), Buffer.alloc(60, 7)]), 'broken.3mf is damaged: its zip package cannot be unpacked; copy it again, or export it again from the program that made it.'],
    ['readme.3mf', zip_stored([['readme.txt', 'hello']]), 'readme.3mf holds no 3D model, as its package has no model part that can be read; export the model as 3MF again.'],
    ['cut.step', step.slice(0, step.length / 2), 'cut.step is cut short: the file ends before its model data does; copy or download it again in full.'],
    ['notes.step', 'Shopping list: bolts, nuts\n', 'notes.step is not a STEP file, as it does not begin the way every STEP file does; check that you chose the right file, or export the model as STEP again.'],
    [
      'nothing.step',
      'ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((\'\'),\'2;1\');\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT(\'\',(0.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n',
      "nothing.step holds no solid or surface that can be shown; export the model's shapes as STEP again.",
    ],
    ['notes.txt', 'Shopping list\n', 'notes.txt is not a model Kestrane opens; choose a STEP, STL or 3MF file.'],
  ];
  const { page, problems, close } = await viewer();
  for (const [name, bytes, sentence] of cases) {
    await open(page, name, bytes, 'error');
    const shown = await page.textContent('#status');
    assert.equal(shown, sentence, name);
    assert.doesNotMatch(shown, /[.!?]\s|THREE|Error|undefined|exception/, `${name}: one sentence, in the viewer's own words`);
    assert.match(await page.textContent('#empty'), new RegExp(`${name.replace('.', '\\.')} was not opened`));
    assert.equal(await page.isDisabled('#measure'), true);
  }
  // A good file after the bad ones opens as ever: the STEP reader survived what it was given.
  await open(page, 'cube.step', await readFile(fixture('cube.step')));
  assert.deepEqual(problems, []);
  await close();
});

test('opening a STEP shows its progress and can be cancelled; the next file opens', async () => {
  const { page, problems, close } = await viewer();
  // Enough boxes that reading them takes a while after the kernel has started.
  const big = box_row(400, 'big');
  await page.evaluate(() => {
    document.getElementById('stage').dataset.status = 'opening';
  });
  await chooseFile(page, 'big.step', Buffer.from(big));
  await page.waitForSelector('#progress:not([hidden])');
  // The empty stage's text does not show through the progress while the file is read.
  assert.equal(await page.isVisible('#empty'), false);
  assert.match(await page.textContent('#progress-text'), /^(Opening big\.step…|Starting the STEP reader… \d+ %|Reading big\.step… \d+ s)$/);
  await page.click('#cancel-open');
  await waitForStatus(page, 'cancelled');
  assert.equal(await page.textContent('#status'), 'Opening big.step was cancelled.');
  assert.equal(await page.isVisible('#progress'), false);
  assert.equal(await page.isVisible('#empty'), true);
  await open(page, 'row.step', ROW);
  assert.deepEqual(await partNames(page), ['row', 'part-1', 'part-2']);
  // Escape cancels too.
  await page.evaluate(() => {
    document.getElementById('stage').dataset.status = 'opening';
  });
  await chooseFile(page, 'big.step', Buffer.from(big));
  await page.waitForSelector('#progress:not([hidden])');
  await page.keyboard.press('Escape');
  await waitForStatus(page, 'cancelled');
  // The model shown before stays.
  assert.deepEqual(await partNames(page), ['row', 'part-1', 'part-2']);
  assert.deepEqual(problems, []);
  await close();
});

test('a drawing opened in the 3D viewer goes to the 2D viewer, and a model handed over opens', async () => {
  const dxf = await readFile(fixture('line.dxf'));
  for (const name of ['line.dxf', 'plan.DWG']) {
    const { page, problems, close } = await viewer();
    const [request] = await Promise.all([
      page.waitForRequest((r) => r.isNavigationRequest() && r.url().endsWith('/app/?open=handoff')),
      chooseFile(page, name, dxf),
    ]);
    assert.ok(request, name);
    assert.deepEqual(problems, []);
    await close();
  }

  const { page, problems, close } = await viewer();
  const stl = await readFile(fixture('cube.stl'));
  await putHandoff(page, 'cube.stl', stl);
  await page.goto(`${env.server.origin}/3d/?open=handoff`);
  await waitForStatus(page, 'loaded');
  assert.match(await page.textContent('#status'), /^cube\.stl: STL, 12 triangles/);
  assert.equal(new URL(page.url()).search, '', 'the address no longer asks for the handoff');
  assert.equal(await handoffRecord(page), null, 'the file is taken once');
  await page.goto(`${env.server.origin}/3d/?open=handoff`);
  await page.waitForFunction(() => /gone/.test(document.getElementById('status').textContent));
  assert.deepEqual(problems, []);
  await close();
});
