// The 2D viewer on everyday drawing content: each fixture is drawn and checked at known points
// against what the drawing defines there. Every fixture has a white frame from (0,0) to
// (100,100), from which world points are mapped to canvas pixels.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { chooseFile, fixture, handoffRecord, hueCounts, openPage, pixelAt, putHandoff, serverAndBrowser, waitForStatus } from './harness.mjs';
import { HUES, checkPoints, hasHue, huesIn, openDrawing as openIn, svgOf } from './view2d.mjs';
import {
  annotations, drawingGroups, formattedTexts, hatches, lineDrawing, measuring, stacksAndColumns, texts, toBinary, toText, unendedPolylines,
} from './fixtures/drawings2d.mjs';
import {
  LAYER_FROZEN, LAYER_OFF, arc, attdef, attrib, circle, dwgR2000, ellipse, hatch, insert, line, linearDimension, mtext, multileader,
  polyline, polyline2d, spline, text,
} from './fixtures/dwg_r2000.mjs';

const env = serverAndBrowser();
const openDrawing = (...args) => openIn(env, ...args);

test('hatches: solid fills keep their holes, edges of every kind bound them, patterns are lines', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(page, 'hatches.dxf', Buffer.from(toText(hatches())));
  await checkPoints(page, map, [
    ['polyline boundary', 15, 15, 'red', true],
    ['round hole from an arc edge', 25, 25, 'red', false],
    ['between hole and edge', 25, 35, 'red', true],
    ['inside the half circle of an arc edge', 92, 25, 'green', true],
    ['outside the half circle', 93, 37, 'green', false],
    ['elliptical hole', 65, 25, 'green', false],
    ['beside the elliptical hole', 65, 30, 'green', true],
    // A reader that ignores the clockwise flag fills the half disc above the chord instead.
    ['clockwise arc edge, below its chord', 25, 52, 'blue', true],
    ['clockwise arc edge, above its chord', 25, 68, 'blue', false],
    ['unknown pattern, inside its boundary', 25, 90, 'cyan', false],
    ['unknown pattern, on its boundary', 25, 85, 'cyan', true],
  ]);
  // ANSI31: 45° lines 3.175 apart light part of the square, not all of it and not none.
  const { magenta } = await huesIn(page, map, [61, 56, 89, 84], ['magenta']);
  const [a, b] = map.toPixel(61, 56);
  const [c, d] = map.toPixel(89, 84);
  const share = magenta.count / ((c - a + 1) * (b - d + 1));
  assert.ok(share > 0.03 && share < 0.5, `ANSI31 lights ${(share * 100).toFixed(1)} % of its square`);
  const { yellow } = await huesIn(page, map, [13, 67, 37, 79], ['yellow']);
  const [e, f] = map.toPixel(13, 67);
  const [g, h] = map.toPixel(37, 79);
  const crossed = yellow.count / ((g - e + 1) * (f - h + 1));
  assert.ok(crossed > 0.03 && crossed < 0.6, `ANSI37 without definition lines lights ${(crossed * 100).toFixed(1)} % of its square`);
  assert.match(await page.textContent('#notice'), /KESTRANE_FANCY is not known and is shown as its boundary/);
  assert.deepEqual(problems, []);
  await close();
});

test('texts: attributes, fitted and aligned text, width factor, flags, vertical style, MTEXT wrapping and codes', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(page, 'texts.dxf', Buffer.from(toText(texts())));
  // The insert's attribute value is drawn; the variable definition in the block is not.
  const attribute = await huesIn(page, map, [9, 4, 45, 12], ['red']);
  assert.ok(attribute.red.count > 20, 'the ATTRIB value is drawn');
  assert.equal((await huesIn(page, map, [9, 24, 45, 32], ['red'])).red.count, 0, 'a variable ATTDEF is not drawn in an insert');
  assert.ok((await huesIn(page, map, [9, 34, 45, 42], ['green'])).green.count > 20, 'a constant ATTDEF is drawn');

  const fit = (await huesIn(page, map, [5, 45, 98, 56], ['blue'])).blue;
  assert.ok(Math.abs(fit.x0 - 10) < 2 && Math.abs(fit.x1 - 90) < 2, `FIT runs from ${fit.x0} to ${fit.x1}`);
  assert.ok(fit.y1 - fit.y0 < 6, `FIT keeps its height: ${fit.y1 - fit.y0}`);
  const aligned = (await huesIn(page, map, [50, 58, 99, 99], ['magenta'])).magenta;
  assert.ok(Math.abs(aligned.x0 - 55) < 2 && Math.abs(aligned.x1 - 95) < 2, `ALIGNED runs from ${aligned.x0} to ${aligned.x1}`);
  assert.ok(aligned.y1 - aligned.y0 > 10, 'ALIGNED grows in height with its width');

  const wide = (await huesIn(page, map, [5, 70, 58, 82], ['cyan'])).cyan;
  const plain = (await huesIn(page, map, [58, 70, 99, 82], ['yellow'])).yellow;
  const ratio = (wide.x1 - wide.x0) / (plain.x1 - plain.x0);
  assert.ok(ratio > 1.7 && ratio < 2.3, `width factor 2 draws ${ratio.toFixed(2)} times as wide`);

  const upsideDown = (await huesIn(page, map, [55, 8, 85, 30], ['green'])).green;
  assert.ok(upsideDown.y1 < 20.8 && upsideDown.y0 < 17, `upside-down text spans ${upsideDown.y0}..${upsideDown.y1} below its baseline`);

  const backwards = (await huesIn(page, map, [28, 86, 58, 99], ['cyan'])).cyan;
  assert.ok(backwards.count > 10 && backwards.x1 < 55.6 && backwards.x0 < 52, `backwards text spans ${backwards.x0}..${backwards.x1}`);

  const vertical = (await huesIn(page, map, [45, 25, 56, 48], ['white'])).white;
  assert.ok(vertical.y1 - vertical.y0 > 2 * (vertical.x1 - vertical.x0), 'a vertical style stacks the letters');

  const wrapped = (await huesIn(page, map, [8, 60, 55, 97], ['red'])).red;
  assert.ok(wrapped.x1 - 10 < 16, `MTEXT wraps within its width: right edge at ${wrapped.x1}`);
  assert.ok(wrapped.y1 - wrapped.y0 > 12, `MTEXT wraps onto four lines: ${wrapped.y0}..${wrapped.y1}`);

  const columns = await huesIn(page, map, [9, 12, 21, 23.5], ['blue']);
  const second = await huesIn(page, map, [21, 12, 32, 23.5], ['blue']);
  assert.ok(columns.blue.count > 10 && second.blue.count > 10, 'MTEXT flows on into its second column');
  assert.ok(second.blue.y0 > 18, `the second column holds one line: ${second.blue.y0}..${second.blue.y1}`);

  const coded = await huesIn(page, map, [58, 80, 99.5, 97], ['green', 'yellow']);
  assert.ok(coded.green.count > 10 && coded.yellow.count > 10, 'a braced colour switch colours the braced text, the rest keeps the layer colour');
  const layerNames = await page.$$eval('#layer-list input', (boxes) => boxes.map((box) => box.dataset.layer));
  assert.ok(layerNames.includes('A\nB\u00d8'), `caret and \\U+ escapes in a layer name: ${JSON.stringify(layerNames)}`);

  const svg = await svgOf(page, 'texts.svg');
  for (const shown of ['WXYZ', 'REV C', '>Size <', 'next\u00a0line \u00d85', '>end<']) assert.ok(svg.includes(shown), `the SVG shows ${shown}`);
  for (const hidden of ['DEFAULT', '\\P', '\\C', '^J', 'Arial']) assert.ok(!svg.includes(hidden), `the SVG leaves out ${hidden}`);
  assert.deepEqual(problems, []);
  await close();
});

test('MTEXT inline formatting: heights, colours and lines per run, braces end switches, wrapping by run widths', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(page, 'formatted.dxf', Buffer.from(toText(formattedTexts())));
  const ink = async (box, hue) => (await huesIn(page, map, box, [hue]))[hue];

  const plain = await ink([9, 78, 15.5, 95], 'cyan');
  const tall = await ink([17, 78, 32, 95], 'cyan');
  assert.ok(tall.y1 > plain.y1 + 1.5, `the \\H2x run reaches higher (${tall.y1}) than the plain run (${plain.y1})`);
  assert.ok(Math.abs(tall.y0 - plain.y0) < 0.7, `both runs stand on one baseline: ${plain.y0} and ${tall.y0}`);
  const next = await ink([9, 60, 32, 78], 'cyan');
  assert.ok(next.count > 10 && next.y1 < 78 && next.x1 < 17, `the next line is plain and spaced from the tall run: ${next.y0}..${next.y1}, to x ${next.x1}`);

  // Colours mid-text and in braces: each hue where its run is, in the order of the runs.
  const cases = [
    ['indexed and true colour switches mid-text', [9, 44, 45, 52], ['blue', 'red', 'yellow']],
    ['a colour switch ending at its brace', [9, 24, 30, 32], ['red', 'green']],
  ];
  for (const [what, box, hues] of cases) {
    const found = await huesIn(page, map, box, hues);
    for (const hue of hues) assert.ok(found[hue].count > 10, `${what}: ${hue} is drawn`);
    for (let i = 1; i < hues.length; i++) {
      assert.ok(found[hues[i]].x0 > found[hues[i - 1]].x1 - 0.5, `${what}: ${hues[i]} follows ${hues[i - 1]}`);
    }
  }

  const wrapped = await ink([49, 60, 99, 95], 'magenta');
  const second = await ink([49, 60, 99, 78], 'magenta');
  assert.ok(wrapped.x1 < 67.5, `the text wraps within its width of 17: right edge at ${wrapped.x1}`);
  assert.ok(second.count > 10, 'the word after the tall run wraps onto the next line');

  // Underlining draws below the baseline, 0.8 of the height under the top.
  const underlined = await ink([49, 40, 70, 52], 'magenta');
  assert.ok(underlined.y0 < 50 - 3.2 - 0.3, `the underline lies under the baseline: ink down to ${underlined.y0}`);

  const svg = await svgOf(page, 'formatted.svg');
  assert.match(svg, /font-size="8"[^>]*>HH</, 'the SVG draws the tall run at its own size');
  assert.match(svg, /fill="#ff0000"[^>]*>BBB</, 'the SVG colours the switched run');
  assert.match(svg, /text-decoration="underline"[^>]*>UUU</, 'the SVG underlines');
  assert.deepEqual(problems, []);
  await close();
});

// Checks extents of ink in world units, [x0, x1, y0, y1]: each a range [low, high] or null for free.
function assertExtents(what, found, expected) {
  assert.ok(found.count > 10, `${what}: drawn`);
  const got = [found.x0, found.x1, found.y0, found.y1];
  expected.forEach((want, i) => {
    if (want === null) return;
    const [low, high] = want;
    assert.ok(got[i] >= low && got[i] <= high, `${what}: ${['x0', 'x1', 'y0', 'y1'][i]} is ${got[i].toFixed(2)}, not within ${low}..${high}`);
  });
}

test('MTEXT stacks: fractions with a bar, tolerances, diagonal fractions and one-part stacks at 0.7 height round the line middle; column breaks', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(page, 'stacks.dxf', Buffer.from(toText(stacksAndColumns())));
  const ink = async (box, hue) => (await huesIn(page, map, box, [hue]))[hue];
  // Top row: baseline 90.2, full-height digits reach 94.5, the line middle is 92.36. Stacked
  // parts are 4.2 high: an upper one stands 0.36-0.48 above the middle, a lower one hangs as far
  // below it.
  const extents = [
    ['fraction \\S1/2;', [3, 85, 18, 99], 'red', [null, [6.5, 8.5], [87.5, 89.4], [95.2, 97.5]]],
    ['tolerance \\S+0.1^-0.2;, one part over the other at the left', [33, 85, 58, 99], 'green', [[34.5, 36], [42, 47], [88.5, 89.5], [95.2, 96.5]]],
    ['diagonal \\S1#2;, its raised numerator', [59.5, 85, 62.3, 99], 'blue', [null, null, [91, 92.2], [93.8, 95.2]]],
    ['diagonal \\S1#2;, its denominator on the baseline', [65.2, 85, 69, 99], 'blue', [null, null, [89.8, 90.6], [92.6, 93.6]]],
    ['\\S2^; above the middle', [73, 85, 84, 99], 'cyan', [null, null, [92.5, 93.2], [95.2, 96.5]]],
    ['\\S^2; below the middle', [83, 85, 97, 99], 'magenta', [null, null, [88.5, 89.2], [91.5, 92.2]]],
    // 17.5 wide: wrapping measures the stack, not "1/2" at full height, and keeps one line.
    ['a stack in wrapped text', [3, 50, 30, 80], 'magenta', [null, [17, 21], [68, 69.5], null]],
    // The column break moves BB from beside AA into the second column, which starts at x = 65.
    ['text after a column break', [62, 50, 95, 80], 'cyan', [[65, 66.5], null, [70, 70.6], [74, 75]]],
    ['text before the column break', [38, 50, 62, 80], 'cyan', [[40, 41.5], [47, 50], null, null]],
    // Without columns the break starts the next line, 10 lower.
    ['a column break without columns, two lines', [3, 20, 40, 48], 'green', [null, [12, 15], [30, 30.6], [44, 45]]],
  ];
  for (const [what, box, hue, expected] of extents) assertExtents(what, await ink(box, hue), expected);

  const fraction = await ink([3, 85, 18, 99], 'red');
  const plain = await ink([18, 85, 34, 99], 'yellow');
  assert.ok(fraction.x1 - fraction.x0 < 0.6 * (plain.x1 - plain.x0), `the fraction (${fraction.x1 - fraction.x0} wide) is narrower than 1/2 at full height (${plain.x1 - plain.x0})`);
  // A thin strip along the line middle: the fraction's bar fills it, the tolerance leaves it empty.
  const strip = async ([x0, x1], hue) => {
    const found = await ink([x0, 92.3, x1, 92.42], hue);
    return found.count / (map.toPixel(x1, 0)[0] - map.toPixel(x0, 0)[0] + 1);
  };
  assert.ok(await strip([fraction.x0 + 0.2, fraction.x1 - 0.2], 'red') > 0.8, 'a bar runs between numerator and denominator');
  assert.equal(await strip([36, 44], 'green'), 0, 'a tolerance has no bar');

  const svg = await svgOf(page, 'stacks.svg');
  assert.match(svg, /font-size="4.2"[^>]*>1<\/tspan><tspan[^>]*font-size="4.2"[^>]*>2</, 'the SVG sets the stacked parts at 0.7 height');
  assert.equal(svg.match(/<rect transform=/g)?.length, 2, 'the SVG draws a bar for each of the two fractions, none for the other stacks');
  assert.ok(svg.includes('>BB<') && !svg.includes('AABB'), 'the SVG puts the text after the column break apart');
  assert.deepEqual(problems, []);
  await close();
});

test('3DFACE edges, image frames, leaders, multileaders and dimensions without their block', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(page, 'annotations.dxf', Buffer.from(toText(annotations())));
  // The tip of the leader's arrow is filled: a point beside the line near the tip is lit.
  await checkPoints(page, map, [
    ['3DFACE visible left edge', 10, 25, 'red', true],
    ['3DFACE visible right edge', 40, 25, 'red', true],
    ['3DFACE invisible bottom edge', 25, 10, 'red', false],
    ['3DFACE invisible top edge', 25, 40, 'red', false],
    ['image frame bottom', 70, 10, 'green', true],
    ['image frame left', 55, 20, 'green', true],
    ['inside the image frame', 70, 20, 'green', false],
    ['wipeout frame', 70, 55, 'green', true],
    ['leader line', 25, 70, 'blue', true],
    ['leader arrowhead', 12.25, 62.04, 'blue', true],
    ['dimension extension line', 60, 80, 'magenta', true],
    ['dimension line', 75, 90, 'magenta', true],
    ['multileader line', 70, 62.5, 'cyan', true],
    // Block content: TAG's circle of radius 2 and line along x, at (25, 88), scaled 2, turned 90°.
    ['multileader block circle, scaled', 29, 88, 'red', true],
    ['multileader block circle at its unscaled size', 27, 88, 'red', false],
    ['multileader block line, turned', 25, 94, 'red', true],
    ['multileader block line, unturned', 31, 88, 'red', false],
  ]);
  assert.match(await page.textContent('#notice'), /1 image shown as frame: images are not loaded/);
  const svg = await svgOf(page, 'annotations.svg');
  assert.ok(svg.includes('>30<'), 'the dimension shows its measurement');
  assert.ok(svg.includes('>NOTE<'), 'the multileader shows its text');
  assert.deepEqual(problems, []);
  await close();
});

test('a binary DXF is read like its ASCII form', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(page, 'line-binary.dxf', toBinary(lineDrawing()));
  await checkPoints(page, map, [['the line across the middle', 50, 50, 'red', true], ['beside it', 50, 45, 'red', false]]);
  assert.deepEqual(problems, []);
  await close();
});

// The general parser waited for ever for the missing SEQEND, and the page hung at "Reading…".
test('a damaged file\'s polyline without its SEQEND ends where the next entity begins', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(page, 'unended.dxf', Buffer.from(toText(unendedPolylines())));
  await checkPoints(page, map, [
    ['the polyline through its vertices', 50, 20, 'red', true],
    ['the line after it', 50, 50, 'green', true],
    ['the line after the polyline without vertices', 50, 80, 'yellow', true],
  ]);
  assert.deepEqual(problems, []);
  await close();
});

// The fitted view draws a circle far smaller than a pixel with a few points; zoomed in, it is
// drawn with all of them again, round and hollow, not as its distant few points scaled up.
test('a circle too small to see when fitted is a dot there and a round ring when zoomed in on', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const tiny = [[0, 'CIRCLE'], [8, '0'], [62, 1], [100, 'AcDbEntity'], [100, 'AcDbCircle'], [10, 50], [20, 50], [30, 0], [40, 0.01]];
  const map = await openDrawing(page, 'tiny.dxf', Buffer.from(toText(drawingGroups({ entities: [tiny] }))));
  assert.ok(await hasHue(page, map, 50, 50, 'red'), 'the tiny circle shows as a dot');
  const box = await page.locator('#canvas').boundingBox();
  const [px, py] = map.toPixel(50, 50);
  await page.mouse.move(box.x + px, box.y + py);
  for (let i = 0; i < 7; i++) await page.mouse.wheel(0, -600);
  await page.waitForFunction(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))));
  const { red } = await hueCounts(page, '#canvas', { red: HUES.red });
  const across = red.maxX - red.minX;
  assert.ok(across > 20 && Math.abs(red.maxY - red.minY - across) <= 2, `the circle spans ${across} by ${red.maxY - red.minY} pixels`);
  const centre = await pixelAt(page, '#canvas', Math.round((red.minX + red.maxX) / 2), Math.round((red.minY + red.maxY) / 2));
  assert.ok(centre[0] < 100, `the circle is hollow: its centre is ${centre}`);
  assert.deepEqual(problems, []);
  await close();
});

// A DWG written by the fixture's own R2000 writer: a frame on layer "0", lines, a circle, an arc
// and a closed polyline on two layers, by layer and with colours of their own; a line on each of
// a layer that is off by its flag, one frozen, and one off by its negative colour index; a solid
// hatch bounded by spline and ellipse edges and a patterned one; multileaders with a text and
// with a block, and one the reader cannot make out.
const frame = [[[0, 0], [100, 0]], [[100, 0], [100, 100]], [[100, 100], [0, 100]], [[0, 100], [0, 0]]]
  .map(([from, to]) => ({ type: 'LINE', geometry: line(from, to) }));
const planDwg = () => dwgR2000({
  layers: [['Walls', 1], ['Pipes', 5], ['Off', 2, LAYER_OFF], ['Frozen', 2, LAYER_FROZEN], ['Dark', -6]],
  blocks: [{ name: 'Tag', entities: [{ type: 'CIRCLE', color: 4, geometry: circle([0, 0], 2) }] }],
  entities: [
    { type: 'LINE', layer: 'Off', geometry: line([10, 8], [90, 8]) },
    { type: 'LINE', layer: 'Frozen', geometry: line([10, 12], [90, 12]) },
    { type: 'LINE', layer: 'Dark', geometry: line([10, 90], [40, 90]) },
    ...frame,
    { type: 'LINE', layer: 'Walls', geometry: line([10, 20], [90, 20]) },
    { type: 'LINE', layer: 'Walls', color: 3, geometry: line([10, 80], [40, 80]) },
    { type: 'CIRCLE', layer: 'Pipes', geometry: circle([60, 55], 20) },
    // From its arrow at (4,28) up to (14,38), landing at (18,38), its text at (19,40) below it.
    { type: 'MULTILEADER', color: 2, geometry: multileader({ points: [[4, 28], [14, 38]], landing: [18, 38], text: 'ML', at: [19, 40], height: 3 }) },
    // Its block's circle, scaled 1.5, round (32,30).
    {
      type: 'MULTILEADER', color: 2, block: 'Tag',
      geometry: multileader({ points: [[38, 46], [34, 40]], landing: [34, 34], at: [32, 30], scale: 1.5 }),
    },
    // Its data ends after two fields: the reader hands it over empty.
    { type: 'MULTILEADER', color: 2, geometry: (bits) => { bits.bl(1000); bits.b(1); } },
    { type: 'ARC', layer: 'Walls', color: 6, geometry: arc([25, 50], 10, 0, Math.PI / 2) },
    { type: 'LWPOLYLINE', layer: 'Walls', color: 4, geometry: polyline([[70, 85], [90, 85], [90, 95], [70, 95]], true) },
    // Between y = 54 and y = 74: its right side a spline edge bulging out to x = 22 under its
    // control points' x = 24, its left side the left half of an ellipse round (6,64), 20 tall
    // and 8 wide.
    {
      type: 'HATCH', color: 4, geometry: hatch([{
        edges: [
          { line: [[6, 54], [16, 54]] },
          { spline: { degree: 3, knots: [0, 0, 0, 0, 1, 1, 1, 1], control: [[16, 54], [24, 60], [24, 68], [16, 74]] } },
          { line: [[16, 74], [6, 74]] },
          { ellipse: { center: [6, 64], major: [0, 10], ratio: 0.4, start: 0, end: Math.PI, ccw: true } },
        ],
      }]),
    },
    // ANSI31 over a rectangle: 45° lines 3.175 apart, as the file lists them.
    {
      type: 'HATCH', color: 1, geometry: hatch([[[84, 26], [98, 26], [98, 78], [84, 78]]], {
        name: 'ANSI31', lines: [{ angle: Math.PI / 4, base: [0, 0], offset: [-3.175 * Math.SQRT1_2, 3.175 * Math.SQRT1_2], dashes: [] }],
      }),
    },
  ],
});

test('a DWG is drawn through the DXF drawing model: its lines, circle, hatches, multileaders, layers that are off or frozen, and their colours', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(page, 'plan.dwg', Buffer.from(planDwg()));
  assert.match(await page.textContent('#status'), /^plan\.dwg: \d+ items on 6 layers; not shown: 1 MULTILEADER$/);
  // The reader leaves an indexed layer colour beside a white "colour": a by-layer line drawn
  // white instead of red took the wrong one.
  await checkPoints(page, map, [
    ['by-layer line on Walls', 50, 20, 'red', true],
    ['beside it', 50, 24, 'red', false],
    ['line with its own colour', 25, 80, 'green', true],
    ['circle on Pipes, right', 80, 55, 'blue', true],
    ['circle on Pipes, bottom', 60, 35, 'blue', true],
    ['circle, centre', 60, 55, 'blue', false],
    // The arc's angles are radians in DWG as in the DXF reading: in degrees it would wind round.
    ['arc at 45°', 25 + 10 * Math.SQRT1_2, 50 + 10 * Math.SQRT1_2, 'magenta', true],
    ['no arc at 225°', 25 - 10 * Math.SQRT1_2, 50 - 10 * Math.SQRT1_2, 'magenta', false],
    // DWG keeps a light polyline's "closed" in bit 512: the closing side is drawn.
    ['closing side of the polyline', 70, 90, 'cyan', true],
    ['polyline top', 80, 95, 'cyan', true],
    ['line on a layer that is off', 50, 8, 'yellow', false],
    ['line on a frozen layer', 50, 12, 'yellow', false],
    ['line on a layer off by its colour', 25, 90, 'magenta', false],
    ['multileader line', 9, 33, 'yellow', true],
    ['multileader landing', 16, 38, 'yellow', true],
    ['multileader block content, scaled', 35, 30, 'cyan', true],
    ['multileader block content, not at its own size', 34, 30, 'cyan', false],
    ['multileader block content, its centre', 32, 30, 'cyan', false],
    ['hatch inside its spline edge', 20.5, 64, 'cyan', true],
    ['hatch, not out to the spline\'s control points', 23.2, 64, 'cyan', false],
    // A ratio taken for the minor axis' length, or a clockwise half, leaves this out.
    ['hatch inside its ellipse edge', 3, 64, 'cyan', true],
    ['hatch, not past its ellipse edge', 1.2, 64, 'cyan', false],
    ['hatch beside its ellipse edge, not cut out by a right half', 7.5, 57, 'cyan', true],
  ]);
  // ANSI31 lights part of its rectangle, not all of it and not none.
  const { red } = await huesIn(page, map, [85, 27, 97, 77], ['red']);
  const [a, b] = map.toPixel(85, 27);
  const [c, d] = map.toPixel(97, 77);
  const share = red.count / ((c - a + 1) * (b - d + 1));
  assert.ok(share > 0.03 && share < 0.5, `ANSI31 lights ${(share * 100).toFixed(1)} % of its rectangle`);
  // The multileader's text hangs from its top left corner at (19,40).
  const { yellow: label } = await huesIn(page, map, [18.5, 34, 30, 42], ['yellow']);
  assert.ok(label.count > 10 && Math.abs(label.x0 - 19) < 1.2 && Math.abs(label.y1 - 40) < 1.2 && label.y0 > 36,
    `the multileader's text spans x ${label.x0?.toFixed(2)}.., y ${label.y0?.toFixed(2)}..${label.y1?.toFixed(2)}`);
  const layers = await page.$$eval('#layer-list input', (boxes) => boxes.map((box) => [box.dataset.layer, box.checked]));
  assert.deepEqual(layers, [['0', true], ['Dark', false], ['Frozen', false], ['Off', false], ['Pipes', true], ['Walls', true]]);
  await page.uncheck('input[data-layer="Pipes"]');
  await page.check('input[data-layer="Off"]');
  await page.check('input[data-layer="Dark"]');
  await checkPoints(page, map, [
    ['hidden layer', 80, 55, 'blue', false], ['shown layer', 50, 20, 'red', true],
    ['layer turned on', 50, 8, 'yellow', true],
    // Its colour is the index without the sign that turned it off.
    ['layer turned on, in its colour', 25, 90, 'magenta', true],
  ]);
  assert.deepEqual(problems, []);
  await close();
});

// The content DWG drawings hold most, each with a colour of its own: a TEXT turned a quarter
// and right-aligned, an MTEXT of two paragraphs, a block ("Mark") inserted scaled and turned
// with an attribute, a block holding an insert with its attribute, a linear dimension drawn by
// its block, an ellipse, a spline, light and heavy polylines, and a solid hatch with a hole.
// Mark's line is BYBLOCK and takes the insert's colour; its circle and attribute definitions
// are BYLAYER on layer "0" and take the insert's layer's. Its base point (5,0) is the point
// that lands on the insertion point.
const contentDwg = () => dwgR2000({
  layers: [['Walls', 1], ['Pipes', 4]],
  blocks: [{
    name: 'Mark',
    base: [5, 0],
    entities: [
      { type: 'LINE', color: 0, geometry: line([5, 0], [15, 0]) },
      { type: 'CIRCLE', geometry: circle([15, 0], 2) },
      { type: 'ATTDEF', geometry: attdef('NO', 'Number', { text: 'X9', start: [5, 3], height: 2 }) },
      { type: 'ATTDEF', geometry: attdef('KIND', 'Kind', { text: 'C7', start: [5, -6], height: 2 }, 2) },
    ],
  }, {
    name: 'Pin',
    entities: [{ type: 'CIRCLE', color: 0, geometry: circle([0, 0], 1) }],
  }, {
    // A block holding an insert of another with its attribute: both BYBLOCK, so both take the
    // colour of the insert of this one.
    name: 'Board',
    entities: [{
      type: 'INSERT', color: 0, block: 'Pin', geometry: insert([0, 0], [1, 1], 0),
      attribs: [{ color: 0, geometry: attrib('PIN', { text: 'P1', start: [2, -1], height: 2 }) }],
    }],
  }, {
    // What a linear dimension from (70,40) to (95,40) shows, in BYBLOCK: extension lines that
    // start clear of the measured points, the dimension line at y = 48 with ticks, the text.
    name: '*D1',
    entities: [
      ...[[[70, 41], [70, 49.5]], [[95, 41], [95, 49.5]], [[70, 48], [95, 48]], [[69, 47], [71, 49]], [[94, 47], [96, 49]]]
        .map(([from, to]) => ({ type: 'LINE', color: 0, geometry: line(from, to) })),
      { type: 'TEXT', color: 0, geometry: text({ text: '25', start: [81, 48.7], at: [82.5, 48.7], height: 2, halign: 1 }) },
    ],
  }],
  entities: [
    ...frame,
    // Right-aligned: drawn to end at the alignment point (15, 90), not from the insertion point.
    {
      type: 'TEXT', color: 1,
      geometry: text({ text: 'TEXT90', start: [15, 50], at: [15, 90], height: 6, rotation: Math.PI / 2, widthFactor: 0.5, halign: 2 }),
    },
    // Attached at its top right: its lines end at x = 45.
    { type: 'MTEXT', color: 3, geometry: mtext({ text: 'AB\\PCD', at: [45, 95], height: 4, width: 40, attachment: 3 }) },
    {
      type: 'INSERT', layer: 'Pipes', color: 5, block: 'Mark', geometry: insert([60, 20], [2, 1], Math.PI / 2),
      attribs: [{ color: 6, geometry: attrib('NO', { text: 'A1', start: [40, 10], height: 4 }) }],
    },
    {
      type: 'DIMENSION_LINEAR', color: 6, block: '*D1',
      geometry: linearDimension({ from: [70, 40], to: [95, 40], line: [95, 48], textAt: [82.5, 49.5], measurement: 25 }),
    },
    // The upper half of an ellipse round (40,70), 8 by 4, and a cubic spline whose curve peaks at
    // (25,62) under its control points' (25,64).
    { type: 'ELLIPSE', color: 7, geometry: ellipse([40, 70], [8, 0], 0.5, 0, Math.PI) },
    { type: 'SPLINE', color: 5, geometry: spline(3, [0, 0, 0, 0, 1, 1, 1, 1], [[20, 56], [20, 64], [30, 64], [30, 56]]) },
    // A light polyline whose second side bulges out to x = 35, and a closed square as a heavy
    // polyline of four VERTEX entities.
    { type: 'LWPOLYLINE', color: 3, geometry: polyline([[20, 20], [30, 20, 1], [30, 30]], false) },
    { type: 'POLYLINE_2D', color: 1, geometry: polyline2d(true), points: [[28, 36], [45, 36], [45, 46], [28, 46]] },
    { type: 'INSERT', color: 7, block: 'Board', geometry: insert([52, 40], [1, 1], 0) },
    // The outer boundary's top side bulges into a half circle; the hole is the half disc below
    // the chord y = 65, closed by a clockwise arc edge.
    {
      type: 'HATCH', color: 2, geometry: hatch([
        [[70, 55], [95, 55], [95, 85, 1], [70, 85]],
        { edges: [{ line: [[78, 65], [87, 65]] }, { arc: { center: [82.5, 65], radius: 4.5, start: 0, end: Math.PI, ccw: false } }] },
      ]),
    },
  ],
  // A layout's line, in the paper space: not part of the model the viewer draws.
  paper: [{ type: 'LINE', color: 1, geometry: line([30, 50], [55, 50]) }],
});

test('a DWG\'s texts, block inserts with their attributes, dimensions, curves, polylines and solid hatches are drawn where they are defined, its paper space is not', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(page, 'content.dwg', Buffer.from(contentDwg()));
  await checkPoints(page, map, [
    // The insert maps the block's line from its base point (5,0) to (15,0), scaled 2 in x and
    // turned 90°, to (60,20)-(60,40).
    ['inserted BYBLOCK line', 60, 30, 'blue', true],
    ['inserted line, at the insertion point', 60, 21, 'blue', true],
    ['inserted line, near its scaled end', 60, 38, 'blue', true],
    ['inserted line, not turned', 70, 20, 'blue', false],
    // The circle of radius 2 at (15,0) becomes an ellipse round (60,40): 4 along y, 2 along x.
    ['inserted circle, top', 60, 44, 'cyan', true],
    ['inserted circle, side', 62, 40, 'cyan', true],
    ['inserted circle, not scaled alike', 64, 40, 'cyan', false],
    ['solid hatch', 73, 58, 'yellow', true],
    ['solid hatch, inside its bulge', 82.5, 95, 'yellow', true],
    ['beside the bulge', 72, 95, 'yellow', false],
    ['the hole below its chord', 82.5, 62, 'yellow', false],
    // A reader that takes the clockwise flag's 0 for "counter-clockwise" cuts the hole above.
    ['above the chord of the hole', 82.5, 68, 'yellow', true],
    ['beside the hatch', 97, 70, 'yellow', false],
    ['paper space line', 40, 50, 'red', false],
    ['dimension line, from its block', 82, 48, 'magenta', true],
    ['dimension tick, which only its block draws', 69.4, 47.4, 'magenta', true],
    ['dimension extension line, clear of the measured point', 70, 40.2, 'magenta', false],
    ['circle of an insert inside an insert', 53, 40, 'white', true],
    ['half ellipse, top', 40, 74, 'white', true],
    ['half ellipse, end of its major axis', 48, 70, 'white', true],
    ['half ellipse, no lower half', 40, 66, 'white', false],
    ['spline, its peak', 25, 62, 'blue', true],
    ['spline, not its control polygon', 25, 64, 'blue', false],
    ['light polyline, straight side', 25, 20, 'green', true],
    ['light polyline, its bulge', 35, 25, 'green', true],
    ['light polyline, not bulging the other way', 25, 25, 'green', false],
    ['heavy polyline, side to its last vertex', 36.5, 46, 'red', true],
    ['heavy polyline, closing side from its last vertex', 28, 41, 'red', true],
    ['heavy polyline, no short cut past its last vertex', 36.5, 41, 'red', false],
  ]);
  // Extents of the texts in world units, [x0, x1, y0, y1]: each a value (to within 1.5), a
  // range [low, high], or null for free.
  const extents = [
    // Height 6, turned to run up, ending at its alignment point (15,90), half as long as its
    // letters' own width would make it.
    ['right-aligned TEXT', [3, 40, 25, 99], 'red', [[8, 12], 15, [76, 81], 90]],
    // Top right at (45,95), broken by \P into two short lines.
    ['MTEXT', [22, 70, 55, 99], 'green', [[37, 42], 45, [82, 88], 95]],
    ['ATTRIB of the insert', [35, 4, 55, 20], 'magenta', [40, null, 10, [12, 14]]],
    ['attribute of an insert inside a block', [53.5, 38, 58, 42], 'white', [[53.5, 54.8], null, [38.5, 39.5], [40, 41]]],
    // The constant definition at (5,-6) in the block lands at (66,20), turned and twice as wide.
    ['constant ATTDEF in the insert', [63, 18, 70, 40], 'cyan', [[63.5, 65.2], 66, 20, [23.5, 26]]],
  ];
  for (const [what, rect, hue, expected] of extents) {
    const found = (await huesIn(page, map, rect, [hue]))[hue];
    assert.ok(found.count > 10, `${what}: drawn in ${hue}`);
    const got = [found.x0, found.x1, found.y0, found.y1];
    expected.forEach((want, i) => {
      if (want === null) return;
      const [low, high] = Array.isArray(want) ? want : [want - 1.5, want + 1.5];
      assert.ok(got[i] >= low && got[i] <= high, `${what}: ${['x0', 'x1', 'y0', 'y1'][i]} is ${got[i].toFixed(2)}, not within ${low}..${high}`);
    });
  }
  const variable = await huesIn(page, map, [53, 19, 57.5, 32], ['cyan', 'white']);
  assert.ok(variable.cyan.count === 0 && variable.white.count === 0, 'a variable ATTDEF is not drawn in an insert');
  const svg = await svgOf(page, 'content.svg');
  for (const shown of ['>TEXT90<', '>AB<', '>CD<', '>A1<', '>C7<', '>25<']) assert.ok(svg.includes(shown), `the SVG shows ${shown}`);
  assert.ok(!svg.includes('\\P'), 'the SVG leaves out the paragraph code');
  assert.deepEqual(problems, []);
  await close();
});

test('files that are not drawings get one plain sentence; DWG files name their version', async () => {
  const binary = toBinary(lineDrawing());
  const cases = [
    ['notes.txt', Buffer.from('Shopping list\nmilk\n'), 'error', /^notes\.txt is not a DXF or DWG drawing; open a \.dxf or \.dwg file/],
    ['scan.dxf', Buffer.from('%PDF-1.7\n%âãÏÓ\n'), 'error', /^scan\.dxf is a PDF document, not a DXF or DWG drawing; open a \.dxf or \.dwg file\.$/],
    ['empty.dxf', Buffer.alloc(0), 'error', /^empty\.dxf holds no bytes, so it is not a drawing/],
    ['cut.dxf', Buffer.from('  0\nSECTION\n  2\nENTITIES\n  0\nLINE\n 10\n'), 'error', /^cut\.dxf is not a complete DXF drawing: it may be damaged or cut short\. Save the drawing again as DXF/],
    ['cut-binary.dxf', binary.subarray(0, binary.length - 40), 'error', /^cut-binary\.dxf is a binary DXF file that is damaged or cut short/],
    ['plan.dwg', Buffer.concat([Buffer.from('AC1032'), Buffer.alloc(200, 0x5a)]), 'unsupported', /^plan\.dwg is a DWG 2018 \(AC1032\) file that Kestrane's DWG reader cannot read\. Save the drawing as DXF/],
    ['old.dwg', Buffer.concat([Buffer.from('AC1015'), Buffer.alloc(200, 0)]), 'unsupported', /^old\.dwg is a DWG R2000 \(AC1015\) file/],
  ];
  const { page, problems, close } = await openPage(env.browser);
  const loaded = [];
  page.on('request', (request) => loaded.push(new URL(request.url()).pathname));
  await page.goto(`${env.server.origin}/app/`);
  await chooseFile(page, 'line.dxf', await readFile(fixture('line.dxf')));
  await waitForStatus(page, 'loaded');
  assert.ok(!loaded.some((path) => path.startsWith('/app/dwg')), 'the DWG reader is not loaded for a DXF');
  for (const [name, buffer, state, sentence] of cases) {
    await page.evaluate(() => { document.getElementById('stage').dataset.status = 'ready'; });
    await chooseFile(page, name, buffer);
    await waitForStatus(page, state);
    assert.match(await page.textContent('#status'), sentence, name);
    assert.match(await page.textContent('#empty span'), sentence, name);
    assert.equal(await page.isDisabled('#export-svg'), true, name);
  }
  assert.ok(loaded.includes('/app/dwg/libredwg-web.wasm'), 'the DWG reader was loaded from the package');
  assert.deepEqual(problems, []);
  await close();
});

test('a 3D model opened in the 2D viewer moves to the 3D viewer, and a handed file opens in 2D', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/app/`);
  const stl = await readFile(fixture('cube.stl'));
  await Promise.all([
    page.waitForURL(`${env.server.origin}/3d/?open=handoff`),
    page.setInputFiles('#file', { name: 'cube.stl', mimeType: 'model/stl', buffer: stl }),
  ]);
  const handed = await handoffRecord(page);
  // Either the file waits in the store, or the 3D viewer has taken it and shows it.
  if (handed) assert.deepEqual(handed, { name: 'cube.stl', size: stl.length });
  else assert.match(await page.textContent('#status'), /cube\.stl/);

  await putHandoff(page, 'handed.dxf', Buffer.from(toText(lineDrawing())));
  await page.goto(`${env.server.origin}/app/?open=handoff`);
  await waitForStatus(page, 'loaded');
  assert.match(await page.textContent('#status'), /^handed\.dxf: /);
  assert.deepEqual(problems.filter((p) => !p.includes('/3d/')), []);
  await close();
});

test('measuring: distance, angle, radius and area with snapping; units and scale bar; Escape ends, F fits', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const map = await openDrawing(page, 'measure.dxf', Buffer.from(toText(measuring())));
  const box = await page.locator('#canvas').boundingBox();
  // Clicks land a little off the points they mean; snapping puts them on the end points.
  const click = async (x, y) => {
    const [px, py] = map.toPixel(x, y);
    await page.mouse.click(box.x + px + 3, box.y + py - 2);
  };
  const readout = () => page.textContent('#measure-readout');
  await page.click('[data-measure="distance"]');
  await click(10, 10);
  await click(40, 50);
  assert.match(await readout(), /^Distance 50\.000 mm \(Δx 30\.000, Δy 40\.000\)$/);
  await page.click('[data-measure="angle"]');
  await click(50, 10);
  await click(10, 10);
  await click(40, 50);
  assert.match(await readout(), /^Angle 53\.130°$/);
  await page.click('[data-measure="radius"]');
  const [px, py] = map.toPixel(85, 30);
  await page.mouse.click(box.x + px, box.y + py);
  assert.match(await readout(), /^Radius 10\.000 mm \(diameter 20\.000 mm\)$/);
  await page.click('[data-measure="area"]');
  await click(30, 75);
  assert.match(await readout(), /^Area 800\.00 mm² \(perimeter 120\.00 mm\)$/);
  assert.match(await page.textContent('#scale-bar'), /^\d+(\.\d+)? mm$/);
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#measure-readout'), true);
  assert.equal(await page.getAttribute('[data-measure="area"]', 'aria-pressed'), 'false');
  const before = await hueCounts(page, '#canvas', { white: HUES.white });
  await page.mouse.wheel(0, 600);
  await page.waitForTimeout(100);
  await page.keyboard.press('f');
  assert.deepEqual(await hueCounts(page, '#canvas', { white: HUES.white }), before, 'F fits the drawing again');
  assert.deepEqual(problems, []);
  await close();
});
