// Content that real sheets showed wrong in the 2D viewer, each fault a row: MTEXT columns of newer
// and older files, vertical MTEXT, attributes of array inserts, hatch island styles, exact areas,
// the missing image's notice and a file named .dwg that is none.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { chooseFile, openPage, serverAndBrowser, waitForStatus } from './harness.mjs';
import { checkPoints, huesIn, openDrawing, svgOf } from './view2d.mjs';
import { areasAndImage, arrayInsert, columnsAndVertical, inspectable, islandStyles } from './fixtures/faults2d.mjs';
import { toText } from './fixtures/drawings2d.mjs';

const env = serverAndBrowser();

// The SVG's texts: their place (translate) and the x and y of each of their spans.
function svgTexts(svg) {
  return [...svg.matchAll(/<text[^>]*transform="translate\(([-\d.e]+) ([-\d.e]+)\)[^"]*"[^>]*>(.*?)<\/text>/g)].map(([, x, y, body]) => ({
    x: Number(x),
    y: Number(y),
    spans: [...body.matchAll(/<tspan x="([-\d.e]+)" y="([-\d.e]+)"[^>]*>([^<]*)<\/tspan>/g)].map(([, sx, sy, t]) => ({ x: Number(sx), y: Number(sy), text: t })),
  }));
}

test('MTEXT columns of 2018 and 2013 files stand side by side; vertical MTEXT stacks its glyphs on one x', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await openDrawing(env, page, 'columns.dxf', Buffer.from(toText(columnsAndVertical())));
  const texts = svgTexts(await svgOf(page, 'columns.svg'));
  const at = (content) => {
    const found = texts.find((t) => t.spans.map((s) => s.text).join('') === content);
    assert.ok(found, `a text of its own holds ${content}: ${JSON.stringify(texts.map((t) => t.spans.map((s) => s.text).join('')))}`);
    return found;
  };
  // A column is 20 wide with a gutter of 5: each starts 25 on from the one before, at one height.
  for (const [what, columns] of [['2018, in the embedded object', ['AA', 'BB', 'CC']], ['2013, in the entity', ['DD', 'EE', 'FF']]]) {
    const [first, ...rest] = columns.map(at);
    rest.forEach((column, i) => {
      assert.ok(Math.abs(column.x - first.x - 25 * (i + 1)) < 1e-6, `${what}: column ${i + 2} is ${column.x - first.x} on`);
      assert.ok(Math.abs(column.y - first.y) < 1e-6, `${what}: column ${i + 2} starts at the first one's height`);
    });
  }
  for (const [what, content] of [['top to bottom by the entity', 'VERT'], ['top to bottom by its style', 'WIDE']]) {
    const { spans } = at(content);
    assert.equal(spans.length, 4, `${what}: a span for each glyph`);
    for (let i = 1; i < spans.length; i++) {
      assert.equal(spans[i].x, spans[0].x, `${what}: glyph ${spans[i].text} shares the first one's x`);
      assert.ok(spans[i].y > spans[i - 1].y + 3, `${what}: glyph ${spans[i].text} is below the one before`);
    }
  }
  assert.deepEqual(problems, []);
  await close();
});

test('an array insert shows its attribute at every copy; hatches fill nested loops by their island style', async () => {
  const { page, problems, close } = await openPage(env.browser);
  let map = await openDrawing(env, page, 'array.dxf', Buffer.from(toText(arrayInsert())));
  for (let row = 0; row < 2; row++) {
    for (let column = 0; column < 3; column++) {
      const [x, y] = [12 + 25 * column, 12 + 30 * row];
      const { red } = await huesIn(page, map, [x - 0.5, y - 0.5, x + 7, y + 4.5], ['red']);
      assert.ok(red.count > 10, `the attribute at copy ${column + 1} of row ${row + 1}`);
    }
  }
  assert.equal((await svgOf(page, 'array.svg')).match(/>Q7</g)?.length, 6);

  map = await openDrawing(env, page, 'islands.dxf', Buffer.from(toText(islandStyles())));
  // Points of each hatch: in its outer ring, in its middle ring, inside its innermost square.
  const rows = [['normal', 5, 'red', [true, false, true]], ['outer', 37, 'green', [true, false, false]], ['ignore', 69, 'blue', [true, true, true]]];
  await checkPoints(page, map, rows.flatMap(([style, x, hue, filled]) => [
    [`${style}: between the outer loop and the first island`, x + 2.5, 43, hue, filled[0]],
    [`${style}: between the first island and the second`, x + 7.5, 43, hue, filled[1]],
    [`${style}: inside the second island`, x + 13, 43, hue, filled[2]],
  ]));
  assert.deepEqual(problems, []);
  await close();
});

test('areas of circles and bulged outlines are exact; a missing image is named in a notice off the drawing', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(env, page, 'areas.dxf', Buffer.from(toText(areasAndImage())));
  const box = await page.locator('#canvas').boundingBox();
  await page.click('[data-measure="area"]');
  const cases = [
    ['a circle 4.2 across', [20, 20], /^Area 13\.854 mm² \(perimeter 13\.195 mm\)$/],
    ['a square with a half circle on one side', [65, 20], /^Area 557\.08 mm² \(perimeter 91\.416 mm\)$/],
  ];
  for (const [what, [x, y], readout] of cases) {
    const [px, py] = map.toPixel(x, y);
    await page.mouse.click(box.x + px, box.y + py);
    assert.match(await page.textContent('#measure-readout'), readout, what);
  }
  assert.match(await page.textContent('#notice'), /1 image shown as frame: images are not loaded \(site-photo\.jpg not found\)/);
  const notice = await page.locator('#notice').boundingBox();
  assert.ok(notice.y + notice.height <= box.y + 0.5, `the notice (to ${notice.y + notice.height}) ends above the drawing (from ${box.y})`);
  assert.deepEqual(problems, []);
  await close();
});

test('a text file named .dwg gets the sentence of any file that is not a drawing', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/app/`);
  await chooseFile(page, 'notes.dwg', Buffer.from('Meeting notes\nbring the plans\n'));
  await waitForStatus(page, 'error');
  assert.match(await page.textContent('#status'), /^notes\.dwg is not a DXF or DWG drawing; open a \.dxf or \.dwg file/);
  assert.deepEqual(problems, []);
  await close();
});

test('a click inspects an entity: its type, layer, colour and key values in the panel; Escape clears; measuring still measures', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(env, page, 'inspect.dxf', Buffer.from(toText(inspectable())));
  const box = await page.locator('#canvas').boundingBox();
  const click = async (x, y) => {
    const [px, py] = map.toPixel(x, y);
    await page.mouse.click(box.x + px, box.y + py);
  };
  const panel = () => page.$$eval('#inspect-rows dt', (labels) => Object.fromEntries(labels.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
  const rows = [
    ['a line', [25, 30], {
      Type: 'LINE', Layer: 'Walls', Colour: '#ff0000 (by layer)', 'Line type': 'ByLayer', Length: '50.000 mm', Start: '10.000, 10.000', End: '40.000, 50.000',
    }],
    ['a circle', [80, 20], { Type: 'CIRCLE', Layer: '0', Colour: '#0000ff (index 5, its own)', Radius: '10.000 mm', Centre: '70.000, 20.000', Area: '314.16 mm²', Perimeter: '62.832 mm' }],
    ['a block with its attribute, by its circle', [23, 80], { Type: 'INSERT', Layer: 'Notes', Colour: '#ff00ff (index 6, its own)', Block: 'TAG', 'Attribute NO': 'A12' }],
    ['a block, by its attribute', [25.5, 81], { Type: 'INSERT', Block: 'TAG' }],
    ['a dimension', [60, 70], { Type: 'DIMENSION', Colour: '#00ffff (index 4, its own)', Measured: '40.000 mm' }],
    ['an MTEXT', [58, 95.5], { Type: 'MTEXT', Layer: 'Notes', Colour: '#00ff00 (by layer)', Text: 'Room 12 west', Height: '3.0000 mm' }],
  ];
  for (const [what, [x, y], expected] of rows) {
    await click(x, y);
    const shown = await panel();
    for (const [label, value] of Object.entries(expected)) assert.equal(shown[label], value, `${what}: ${label}`);
  }
  // The selection is marked in yellow over what it draws; Escape clears mark and panel.
  await click(25, 30);
  await checkPoints(page, map, [['the selected line, marked', 32.5, 40, 'yellow', true]]);
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#inspect'), true, 'Escape hides the panel');
  await checkPoints(page, map, [['the line, no longer marked', 32.5, 40, 'yellow', false]]);
  await page.click('[data-measure="radius"]');
  await click(80, 20);
  assert.match(await page.textContent('#measure-readout'), /^Radius 10\.000 mm/);
  assert.equal(await page.isHidden('#inspect'), true, 'a pick while measuring selects nothing');
  assert.deepEqual(problems, []);
  await close();
});

// Contrast against white from the sRGB relative luminance.
function contrastOnWhite([r, g, b]) {
  const lin = [r, g, b].map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 1.05 / (0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2] + 0.05);
}

test('on white paper colour 7 is black and yellow, cyan and light grey are darkened in their hue, on the stage and in the SVG', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/app/`);
  for (let i = 0; i < 3 && (await page.getAttribute('html', 'data-theme')) !== 'light'; i++) await page.click('#theme-toggle');
  const lines = [[7, 20], [2, 40], [4, 60], [9, 80]].map(([color, y]) => [
    [0, 'LINE'], [8, '0'], [62, color], [100, 'AcDbEntity'], [100, 'AcDbLine'], [10, 10], [20, y], [30, 0], [11, 90], [21, y], [31, 0],
  ]);
  const { drawingGroups } = await import('./fixtures/drawings2d.mjs');
  await chooseFile(page, 'colours.dxf', Buffer.from(toText(drawingGroups({ entities: lines }))));
  await waitForStatus(page, 'loaded');
  // Each line's colour as the canvas shows it: the strongest pixel of its run down the middle.
  const inks = await page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const x = Math.round(canvas.width / 2);
    const found = [];
    let last = -10;
    for (let y = 0; y < canvas.height; y++) {
      const i = (y * canvas.width + x) * 4;
      const rgb = [data[i], data[i + 1], data[i + 2]];
      if (Math.min(...rgb) >= 250) continue;
      if (y > last + 3) found.push(rgb);
      else if (rgb[0] + rgb[1] + rgb[2] < found.at(-1).reduce((a, b) => a + b)) found[found.length - 1] = rgb;
      last = y;
    }
    return found;
  });
  // From the top: the frame's top side, then the lines at y = 80, 60, 40 and 20, then the frame's
  // bottom. A line a pixel wide lies across two rows, each half lit: its ink is its colour
  // halfway to white.
  assert.equal(inks.length, 6, `six runs of ink down the middle: ${JSON.stringify(inks)}`);
  const [, grey, cyan, yellow, seven] = inks;
  assert.ok(Math.max(...seven) < 100 && Math.max(...seven) - Math.min(...seven) < 10, `colour 7 is black on paper: ${seven}`);
  const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
  const svg = await svgOf(page, 'colours.svg');
  const strokes = [...svg.matchAll(/<path d="M[^"]*" stroke="(#[0-9a-f]{6})"\/>/g)].map(([, c]) => c);
  // Each with the brightest channel of its own colour: a line in it would light that channel to
  // at least halfway between it and white.
  const cases = [['yellow', yellow, [1, 1, 0], 255], ['cyan', cyan, [0, 1, 1], 255], ['light grey', grey, [1, 1, 1], 192]];
  cases.forEach(([what, rgb, hue, own], i) => {
    assert.ok(Math.max(...rgb) < (own + 255) / 2 - 8, `${what} on the stage is darker than its own colour: ${rgb}`);
    const ink = hex(strokes[i + 2]);
    assert.ok(contrastOnWhite(ink) >= 2.99, `${what} in the SVG stands out from white: ${strokes[i + 2]}`);
    const top = Math.max(...ink);
    assert.ok(ink.every((c, k) => Math.abs(c / top - hue[k]) < 0.1), `${what} in the SVG keeps its hue: ${strokes[i + 2]}`);
  });
  assert.equal(strokes[1], '#000000', 'colour 7 is black in the SVG');
  assert.deepEqual(problems, []);
  await close();
});
