// Layouts in the 2D viewer: each a sheet at its paper size with what its paper space draws and
// the model in its viewports, at their scales, clipped to their frames, without the layers frozen
// in them; tabs in tab order, the layout saved last shown first; exports and prints at 1:1.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, serverAndBrowser } from './harness.mjs';
import { checkPoints, huesIn, mapFrame, openDrawing, svgOf } from './view2d.mjs';
import { toText } from './fixtures/drawings2d.mjs';
import { sheets, sheetsDwg } from './fixtures/sheets2d.mjs';

const env = serverAndBrowser();
const K = 8 / 3;

// The "Plan" sheet at known points. map: from sheet millimetres to canvas pixels. Viewport A
// shows model (x, y) at (110 + 1.6 (x - 50), 150 + 1.6 (y - 50)); B at (310 + 8/3 (x - 30),
// 150 + 8/3 (y - 50)).
async function checkPlan(page, map) {
  await checkPoints(page, map, [
    ['the border of the title block', 210, 10, 'white', true],
    ['the circle in A, at 1.6 mm a unit', 94, 118, 'red', true],
    ['the circle in A, not at B\'s scale', 78 + 10 * K, 118, 'red', false],
    ['the circle in B, at 8/3 mm a unit', 310 + 10 * K, 150 - 20 * K, 'red', true],
    ['the circle in B, not at A\'s scale', 326, 150 - 20 * K, 'red', false],
    ['the pipe in A', 110, 182, 'green', true],
    ['the pipe in B, where its layer is frozen', 300, 150 + 20 * K, 'green', false],
    ['the long line in A', 40, 134, 'red', true],
    ['the long line, left of A', 20, 134, 'red', false],
    ['the long line, between A and B', 210, 134, 'red', false],
    ['the long line in B', 240, 150 - 10 * K, 'red', true],
    ['the long line, right of B', 400, 150 - 10 * K, 'red', false],
  ]);
}

// Viewport C turns the view a quarter counter-clockwise: the model turns clockwise, the long
// line along x runs down the sheet right of the circle.
async function checkTwist(page, map) {
  await checkPoints(page, map, [
    ['the circle in C, round its centre', 370, 248, 'red', true],
    ['the long line in C, upright beside the circle', 380, 276, 'red', true],
    ['the long line in C, not across', 350, 276, 'red', false],
  ]);
  const title = await huesIn(page, map, [320, 15, 380, 35], ['yellow']);
  assert.ok(title.yellow.count > 20 && Math.abs(title.yellow.x0 - 330) < 2, 'the title is drawn at its place');
}

test('a layout is a sheet: its title block, and the model in each viewport at its scale, clipped, without its frozen layers', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await openDrawing(env, page, 'sheets.dxf', Buffer.from(toText(sheets())));
  const tabs = await page.$$eval('#tabs [role="tab"]', (all) => all.map((tab) => [tab.textContent, tab.getAttribute('aria-selected')]));
  assert.deepEqual(tabs, [['Model', 'false'], ['Notes', 'false'], ['Plan', 'true']], 'Model, then the layouts in tab order; the layout saved last is shown');
  const plan = await mapFrame(page, [420, 297]);
  await checkPlan(page, plan);
  await checkTwist(page, plan);
  // The text at the model's (95,60) starts at the sheet's (182,166) and runs on past A's side at x = 190.
  const cut = await huesIn(page, plan, [180, 164, 228, 174], ['red']);
  assert.ok(cut.red.count > 10 && cut.red.x1 <= 190.5, `the text across A's frame is cut at it: its ink ends at ${cut.red.x1}`);
  // A click in a viewport inspects the model's entity, in the model's units; one on the paper, the paper's.
  const box = await page.locator('#canvas').boundingBox();
  const panel = () => page.$$eval('#inspect-rows dt', (labels) => Object.fromEntries(labels.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
  for (const [what, [x, y], expected] of [
    ['the circle in A', [94, 118], { Type: 'CIRCLE', Layer: 'Walls', Radius: '10.000 mm', Centre: '30.000, 30.000' }],
    ['the circle in B', [310 + 10 * K, 150 - 20 * K], { Type: 'CIRCLE', Radius: '10.000 mm' }],
    ['the title', [335, 23], { Type: 'TEXT', Text: 'PLAN', Height: '8.0000 mm' }],
  ]) {
    const [px, py] = plan.toPixel(x, y);
    await page.mouse.click(box.x + px, box.y + py);
    const shown = await panel();
    for (const [label, value] of Object.entries(expected)) assert.equal(shown[label], value, `${what}: ${label}`);
  }
  await page.keyboard.press('Escape');

  await page.click('#tabs [role="tab"]:text-is("Notes")');
  const notes = await mapFrame(page, [297, 210]);
  assert.ok((await huesIn(page, notes, [25, 145, 80, 165], ['cyan'])).cyan.count > 20, 'the other layout shows its text');
  // In the viewport clipped by a circle, the long line at y = 90 runs from x = 240 - 22.4 to 240 + 22.4.
  await checkPoints(page, notes, [
    ['the circle in the other layout\'s viewport', 140, 60, 'red', true],
    ['the long line inside the clipping circle', 240, 90, 'red', true],
    ['the long line in the viewport\'s frame, outside its circle', 213, 90, 'red', false],
    ['the model\'s circle inside the clipping circle', 260, 70, 'red', true],
    ['no frame of its own round the clipped viewport', 215, 100, 'white', false],
  ]);
  await page.click('#tabs [role="tab"]:text-is("Model")');
  const model = await mapFrame(page);
  await checkPoints(page, model, [['the model\'s circle', 40, 30, 'red', true], ['the model\'s pipe', 50, 70, 'green', true]]);

  // Without its layouts (as files of before them), the paper space is one sheet, the file's header
  // still saying it was current.
  const groups = sheets();
  const objects = groups.findIndex(([code, value]) => code === 2 && value === 'OBJECTS') - 1;
  groups.splice(objects, groups.findIndex(([code, value], i) => i > objects && code === 0 && value === 'ENDSEC') - objects + 1);
  await openDrawing(env, page, 'old.dxf', Buffer.from(toText(groups)));
  assert.deepEqual(await page.$$eval('#tabs [role="tab"]', (all) => all.map((tab) => [tab.textContent, tab.getAttribute('aria-selected')])),
    [['Model', 'false'], ['Layout1', 'true']]);
  const inner = await mapFrame(page, [400, 277]);
  await checkPlan(page, { toPixel: (x, y) => inner.toPixel(x - 10, y - 10), toWorld: (px, py) => inner.toWorld(px, py).map((v) => v + 10) });
  assert.deepEqual(problems, []);
  await close();
});

test('a DWG\'s layouts are sheets too, in tab order, opening on the one saved last; without its layouts its paper space is one', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const tabsOf = () => page.$$eval('#tabs [role="tab"]', (all) => all.map((tab) => [tab.textContent, tab.getAttribute('aria-selected')]));
  await openDrawing(env, page, 'sheets.dwg', Buffer.from(sheetsDwg()));
  assert.deepEqual(await tabsOf(), [['Model', 'false'], ['Notes', 'false'], ['Plan', 'true']]);
  const plan = await mapFrame(page, [420, 297]);
  await checkPlan(page, plan);
  // The file names no units: the inspector's values are bare numbers.
  const box = await page.locator('#canvas').boundingBox();
  const [px, py] = plan.toPixel(94, 118);
  await page.mouse.click(box.x + px, box.y + py);
  const shown = await page.$$eval('#inspect-rows dt', (labels) => Object.fromEntries(labels.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
  assert.deepEqual([shown.Type, shown.Layer, shown.Colour, shown.Radius, shown.Centre], ['CIRCLE', 'Walls', '#ff0000 (by layer)', '10.000', '30.000, 30.000']);
  await page.keyboard.press('Escape');
  await page.click('#tabs [role="tab"]:text-is("Notes")');
  const notes = await mapFrame(page, [297, 210]);
  assert.ok((await huesIn(page, notes, [25, 145, 80, 165], ['cyan'])).cyan.count > 20, 'the other layout shows its text');

  await openDrawing(env, page, 'bare.dwg', Buffer.from(sheetsDwg({ layouts: false })));
  assert.deepEqual(await tabsOf(), [['Model', 'true'], ['Layout1', 'false']], 'a file without its layouts opens on the model');
  await page.click('#tabs [role="tab"]:text-is("Layout1")');
  // The sheet is as large as what the paper space draws: the border from (10,10) to (410,287).
  const inner = await mapFrame(page, [400, 277]);
  await checkPlan(page, { toPixel: (x, y) => inner.toPixel(x - 10, y - 10), toWorld: (px, py) => inner.toWorld(px, py).map((v) => v + 10) });
  assert.deepEqual(problems, []);
  await close();
});

test('a layout exports and prints at its paper size, 1:1', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await openDrawing(env, page, 'sheets.dxf', Buffer.from(toText(sheets())));
  const svg = await svgOf(page, 'sheets.svg');
  assert.match(svg, /<svg[^>]* width="420mm" height="297mm"/);
  assert.match(svg, /<clipPath id="clip1"><polygon points="[^"]+"\/><\/clipPath>/);
  assert.match(svg, /<g clip-path="url\(#clip1\)">\s*<text[^>]*>(<tspan[^>]*>)?CUT</, 'the SVG clips the text across a frame to it');
  assert.match(svg, />PLAN</);
  await page.emulateMedia({ media: 'print' });
  const printed = await page.$eval('#print-sheet', (image) => {
    const box = image.getBoundingClientRect();
    return { shown: getComputedStyle(image).display !== 'none', width: box.width, height: box.height, loaded: image.complete && image.naturalWidth > 0 };
  });
  const px = 96 / 25.4;
  assert.ok(printed.shown && printed.loaded, 'the sheet is what prints');
  assert.ok(Math.abs(printed.width - 420 * px) < 1 && Math.abs(printed.height - 297 * px) < 1, `the printed sheet is ${printed.width} by ${printed.height} px`);
  await page.emulateMedia({ media: 'screen' });
  const pdf = (await page.pdf({ preferCSSPageSize: true })).toString('latin1');
  const [, w, h] = /\/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\]/.exec(pdf) || [];
  assert.ok(Math.abs(Number(w) - (420 / 25.4) * 72) < 1 && Math.abs(Number(h) - (297 / 25.4) * 72) < 1, `the PDF page is ${w} by ${h} pt`);
  assert.deepEqual(problems, []);
  await close();
});
