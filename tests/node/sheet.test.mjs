// A layout's sheet made from its paper space and the model: the model moved into each viewport
// and clipped to its frame, line by line, outline by outline and fill by fill.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { buildSheet, viewportMatrix } from '../../web/src/app/sheet.js';
import { applyToPoint } from '../../web/src/app/geometry.js';

const layers = new Map([['0', { name: '0', color: '#ffffff', visible: true }], ['Hidden', { name: 'Hidden', color: '#ffffff', visible: true }]]);
const item = (coords, more = {}) => ({ layers: ['0'], color: '#ff0000', source: 1, coords: Float64Array.from(coords), closed: false, segments: false, ...more });
// The viewport shows the model's (0,0) to (10,10) in the sheet's (100,100) to (120,120).
const viewport = { center: { x: 110, y: 110 }, width: 20, height: 20, viewCenter: { x: 5, y: 5 }, viewHeight: 10, twist: 0, flags: 0, frozen: ['AB'] };
const paper = { paths: [], fills: [], texts: [], layers, viewports: [viewport], bounds: null, units: null };
const layout = { name: 'Sheet', min: { x: 0, y: 0 }, max: { x: 200, y: 150 }, inches: false };
const round = (c) => [...c].map((v) => Math.round(v * 1e9) / 1e9);

test('the model in a viewport is clipped to its frame: lines, closed outlines, segment lists and fills', () => {
  const model = {
    layers,
    paths: [
      item([-5, 5, 15, 5]),
      item([2, 2, 8, 2, 8, 8, 2, 8], { closed: true }),
      item([8, 2, 14, 2, 14, 8, 8, 8], { closed: true }),
      item([-5, 1, 5, 1, 20, 3, 21, 3], { segments: true }),
      item([20, 20, 30, 30]),
      item([1, 9, 9, 9], { layers: ['Hidden'] }),
    ],
    fills: [item([8, 2, 14, 2, 14, 8, 8, 8])],
    texts: [],
  };
  const sheet = buildSheet(paper, model, layout, new Map([['AB', 'Hidden']]));
  const shown = sheet.paths.filter((p) => p.source === 1).map((p) => [round(p.coords), p.closed, p.segments]);
  assert.deepEqual(shown, [
    // Across the frame: cut at both sides.
    [[100, 110, 120, 110], false, false],
    // Wholly inside: kept closed.
    [[104, 104, 116, 104, 116, 116, 104, 116], true, false],
    // Its right half outside: the sides inside, open, from where it leaves the frame round to where it enters.
    [[116, 104, 120, 104], false, false],
    [[120, 116, 116, 116, 116, 104], false, false],
    // Segments: each cut on its own; the one wholly outside left out.
    [[100, 102, 110, 102], false, true],
  ], 'the paths inside the frame; the line wholly outside and the one on a layer frozen in the viewport are left out');
  assert.deepEqual(sheet.fills.map((f) => round(f.coords)), [[116, 104, 120, 104, 120, 116, 116, 116]], 'the fill cut at the frame');
  assert.deepEqual(round(sheet.paths.at(-1).coords), [0, 0, 200, 0, 200, 150, 0, 150], 'the paper\'s edge at the layout\'s limits');
  assert.deepEqual(sheet.bounds, { minX: 0, minY: 0, maxX: 200, maxY: 150 });
});

test('a viewport\'s view: its centre, scale and twist', () => {
  const cases = [
    ['no twist', { twist: 0, viewCenter: { x: 5, y: 5 } }, [[5, 5], [110, 110]], [[10, 5], [120, 110]]],
    // The view's axes turned a quarter: the model's x runs down the sheet; its centre is in those axes.
    ['a quarter turn', { twist: 90, viewCenter: { x: 5, y: -5 } }, [[5, 5], [110, 110]], [[10, 5], [110, 100]]],
    ['twice the view\'s height', { twist: 0, viewCenter: { x: 0, y: 0 }, viewHeight: 20 }, [[0, 0], [110, 110]], [[10, 0], [120, 110]]],
  ];
  for (const [what, view, ...points] of cases) {
    const matrix = viewportMatrix({ ...viewport, ...view });
    for (const [[x, y], expected] of points) assert.deepEqual(round(applyToPoint(matrix, x, y)), expected, `${what}: (${x}, ${y})`);
  }
});

test('a viewport clipped by an outline shows the model inside the outline only', () => {
  // A triangle on the sheet from (100,100) and (120,100) up to (110,120), clockwise.
  const outline = Float64Array.of(100, 100, 110, 120, 120, 100);
  const model = {
    layers,
    paths: [item([-5, 2.5, 15, 2.5]), item([-5, 2.5, 15, 2.5, 20, 20, 25, 20], { segments: true }), item([0, 9.5, 10, 9.5])],
    fills: [item([0, 0, 10, 0, 10, 10, 0, 10])],
    texts: [],
  };
  const sheet = buildSheet({ ...paper, viewports: [{ ...viewport, outline }] }, model, layout, new Map());
  assert.deepEqual(sheet.paths.filter((p) => p.source === 1).map((p) => [round(p.coords), p.segments]), [
    [[102.5, 105, 117.5, 105], false],
    [[102.5, 105, 117.5, 105], true],
    // y = 119 crosses the triangle between x = 109.5 and 110.5.
    [[109.5, 119, 110.5, 119], false],
  ]);
  const [fill] = sheet.fills;
  let twice = 0;
  for (let i = 0; i < fill.coords.length; i += 2) {
    const j = (i + 2) % fill.coords.length;
    twice += fill.coords[i] * fill.coords[j + 1] - fill.coords[j] * fill.coords[i + 1];
  }
  assert.ok(Math.abs(Math.abs(twice) / 2 - 200) < 1e-9, `the fill is the triangle's 200 mm², not ${Math.abs(twice) / 2}`);
});
