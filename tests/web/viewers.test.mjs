import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { chooseFile, fixture, hueCounts, litShare, openFixtureInApp, openPage, serverAndBrowser, waitForStatus } from './harness.mjs';
import { model_package } from './fixtures/three_mf.mjs';

const env = serverAndBrowser();

const RED = [255, 0, 0];
const GREEN = [0, 255, 0];
const BLUE = [0, 0, 255];
const MAGENTA = [255, 0, 255];

test('a DXF line opened from the desktop is drawn across the fitted view', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await env.server.requestOpen(fixture('line.dxf'));
  await page.goto(`${env.server.origin}/app/?open=desktop`);
  await waitForStatus(page, 'loaded');
  const { width, height, red } = await hueCounts(page, '#canvas', { red: RED });
  // The line from (0,0) to (100,0) is red, horizontal, centred and fills the width after fitting.
  assert.ok(red.maxX - red.minX > width * 0.85, `red spans ${red.minX}..${red.maxX} of ${width}`);
  assert.ok(red.maxY - red.minY <= 4, `red spans rows ${red.minY}..${red.maxY}`);
  assert.ok(Math.abs((red.minY + red.maxY) / 2 - height / 2) <= 3);
  assert.deepEqual(problems, []);
  await close();
});

test('blocks take the colour and layer of their insert; layers show and hide', async () => {
  const { page, problems, close } = await openFixtureInApp(env, 'layers-blocks.dxf');
  const hues = { red: RED, green: GREEN, blue: BLUE, magenta: MAGENTA };
  const count = async () => {
    const c = await hueCounts(page, '#canvas', hues);
    return Object.fromEntries(Object.keys(hues).map((k) => [k, c[k].count]));
  };
  let seen = await count();
  // magenta: a by-block line in an insert coloured magenta; red: by-layer parts on the insert's layer.
  assert.ok(seen.magenta > 20 && seen.red > 20 && seen.green > 200, JSON.stringify(seen));
  assert.equal(seen.blue, 0, 'the layer that is off is not drawn');
  await page.check('input[data-layer="hidden"]');
  await page.uncheck('input[data-layer="walls"]');
  seen = await count();
  assert.ok(seen.blue > 20, JSON.stringify(seen));
  assert.equal(seen.green, 0);
  await page.uncheck('input[data-layer="marks"]');
  seen = await count();
  assert.equal(seen.magenta + seen.red, 0, 'hiding the insert layer hides the block inside it');
  assert.deepEqual(problems, []);
  await close();
});

test('pan, zoom and fit move the drawing and bring it back', async () => {
  const { page, close } = await openFixtureInApp(env, 'line.dxf');
  const rows = async () => {
    const { red } = await hueCounts(page, '#canvas', { red: RED });
    return red;
  };
  const fitted = await rows();
  const box = await page.locator('#canvas').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 100, { steps: 5 });
  await page.mouse.up();
  const panned = await rows();
  assert.ok(panned.minY - fitted.minY > 50, `panned from row ${fitted.minY} to ${panned.minY}`);
  await page.mouse.wheel(0, 600);
  await page.waitForTimeout(100);
  const zoomed = await rows();
  assert.ok(zoomed.maxX - zoomed.minX < (fitted.maxX - fitted.minX) / 2, 'zooming out shortens the line');
  await page.click('#fit');
  assert.deepEqual(await rows(), fitted);
  await close();
});

test('exports go out as downloads: SVG with the drawing, PNG of the view', async () => {
  const { page, close } = await openFixtureInApp(env, 'line.dxf');
  for (const [button, name, check] of [
    ['#export-svg', 'line.svg', (bytes) => assert.match(bytes.toString(), /<path d="M-50 0L50 0" stroke="#ff0000"\/>/)],
    ['#export-png', 'line.png', (bytes) => assert.deepEqual([...bytes.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47])],
  ]) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
    assert.equal(download.suggestedFilename(), name);
    const stream = await download.createReadStream();
    const chunks = [];
    for await (const chunk of stream) chunks.push(chunk);
    check(Buffer.concat(chunks));
  }
  await close();
});

test('a DWG file is met with a plain message, not an error', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/app/`);
  await chooseFile(page, 'plan.dwg', Buffer.from('AC1032\0\0\0\0\0\0'));
  await waitForStatus(page, 'unsupported');
  assert.match(await page.textContent('#empty'), /DWG.*Save the drawing as DXF/s);
  assert.equal(await page.isDisabled('#export-svg'), true);
  assert.deepEqual(problems, []);
  await close();
});

// A binary STL of the same cube as the ASCII fixture, with the zero normals many writers leave.
function binaryStl(ascii) {
  const vertices = [...ascii.matchAll(/vertex\s+(\S+)\s+(\S+)\s+(\S+)/g)].map((m) => m.slice(1).map(Number));
  const triangles = vertices.length / 3;
  const bytes = Buffer.alloc(84 + triangles * 50);
  bytes.writeUInt32LE(triangles, 80);
  for (let t = 0; t < triangles; t++) {
    const at = 84 + t * 50;
    vertices.slice(t * 3, t * 3 + 3).flat().forEach((v, i) => bytes.writeFloatLE(v, at + 12 + i * 4));
  }
  return bytes;
}

// A 3MF package (a zip with stored entries) holding the same cube as one mesh.
function threeMf(ascii) {
  const points = [...ascii.matchAll(/vertex\s+(\S+)\s+(\S+)\s+(\S+)/g)].map((m) => m.slice(1).join(' '));
  const unique = [...new Set(points)];
  const vertices = unique.map((p) => p.split(' ')).map(([x, y, z]) => `<vertex x="${x}" y="${y}" z="${z}"/>`).join('');
  let triangles = '';
  for (let i = 0; i < points.length; i += 3) {
    const [a, b, c] = points.slice(i, i + 3).map((p) => unique.indexOf(p));
    triangles += `<triangle v1="${a}" v2="${b}" v3="${c}"/>`;
  }
  return model_package(`<?xml version="1.0" encoding="UTF-8"?><model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"><resources><object id="1" type="model"><mesh><vertices>${vertices}</vertices><triangles>${triangles}</triangles></mesh></object></resources><build><item objectid="1"/></build></model>`);
}

test('STL (ASCII and binary), 3MF and STEP models render', async () => {
  const ascii = await readFile(fixture('cube.stl'), 'utf8');
  const cases = [
    ['cube.stl', Buffer.from(ascii), /STL, 12 triangles, size 10\.00 × 10\.00 × 10\.00/],
    ['cube-binary.stl', binaryStl(ascii), /STL, 12 triangles, size 10\.00 × 10\.00 × 10\.00/],
    ['cube.3mf', threeMf(ascii), /3MF, 12 triangles, size 10\.00 × 10\.00 × 10\.00/],
    ['cube.step', await readFile(fixture('cube.step')), /STEP, 12 triangles, size 10\.00 × 10\.00 × 10\.00/],
  ];
  const { page, problems, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/3d/`);
  await waitForStatus(page, 'ready');
  for (const [name, bytes, status] of cases) {
    await chooseFile(page, name, bytes);
    await waitForStatus(page, 'loaded');
    assert.match(await page.textContent('#status'), status, name);
    // The fitted, lit cube covers a good part of the view; the grid alone lights a few per cent.
    const share = await litShare(page, '#stage canvas');
    assert.ok(share > 0.15, `${name}: ${(share * 100).toFixed(1)} % lit`);
    await page.evaluate(() => { document.getElementById('stage').dataset.status = 'ready'; });
  }
  assert.deepEqual(problems, []);
  await close();
});

test('a STEP file opened from the desktop renders and a screenshot downloads', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await env.server.requestOpen(fixture('cube.step'));
  await page.goto(`${env.server.origin}/3d/?open=desktop`);
  await waitForStatus(page, 'loaded');
  assert.match(await page.textContent('#status'), /^cube\.step: STEP/);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#screenshot')]);
  assert.equal(download.suggestedFilename(), 'cube.png');
  assert.deepEqual(problems, []);
  await close();
});

// The viewers take their file types from web/contract.json, the list the desktop opens them for: each
// offers every drawing type, since a viewer hands the other viewer's files over.
test('each viewer\'s file input offers the file types the desktop hands to either viewer', async () => {
  const contract = JSON.parse(await readFile(new URL('../../web/contract.json', import.meta.url), 'utf8'));
  const { page, problems, close } = await openPage(env.browser);
  for (const product of ['app', '3d']) {
    await page.goto(`${env.server.origin}/${product}/`);
    const offered = (await page.getAttribute('#file', 'accept')).split(',').sort();
    const expected = contract.fileTypes.map((t) => `.${t.extension}`).sort();
    assert.deepEqual(offered, expected, product);
  }
  assert.deepEqual(problems, []);
  await close();
});
