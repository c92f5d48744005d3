// How the 2D viewer resolves the colour and layer of an entity, and how a colour is drawn on
// white paper.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ACI } from '../../web/src/app/aci.js';
import { TOP, indexColor, paperColor, resolveColor, resolveLayer, resolveRawColor } from '../../web/src/app/colour.js';
import { buildDrawing } from '../../web/src/app/drawing.js';

const RED = '#ff0000';

test('the colour index: primaries, greys, each hue at its brightnesses full and half saturated, the last greys', () => {
  const cases = [
    [1, 0xff0000], [2, 0xffff00], [3, 0x00ff00], [4, 0x00ffff], [5, 0x0000ff], [6, 0xff00ff], [7, 0xffffff], [8, 0x808080], [9, 0xc0c0c0],
    [10, 0xff0000], [11, 0xff7f7f], [12, 0xcc0000], [13, 0xcc6666], [16, 0x7f0000], [18, 0x4c0000], [20, 0xff3f00], [21, 0xff9f7f],
    [40, 0xffbf00], [130, 0x00ffff], [170, 0x0000ff], [171, 0x7f7fff], [250, 0x333333], [251, 0x5b5b5b], [255, 0xffffff],
  ];
  for (const [index, color] of cases) assert.equal(ACI[index].toString(16).padStart(6, '0'), color.toString(16).padStart(6, '0'), `colour ${index}`);
});
const BLUE = '#0000ff';
const WALLS = '#00ff00';

test('colour resolution: by layer, by block through nested inserts, own index and true colours', () => {
  // An insert on layer Walls in red; an insert inside it that is by block, so also red.
  const inRed = { layer: 'Walls', color: RED };
  const cases = [
    ['by layer at the top', { colorIndex: 256, color: 0xffffff }, TOP, { color: WALLS, from: 'layer' }],
    ['no colour at all is by layer', {}, TOP, { color: WALLS, from: 'layer' }],
    ['own index colour', { colorIndex: 5, color: 0x0000ff }, TOP, { color: BLUE, from: 'own' }],
    ['a true colour beside its index', { colorIndex: 1, color: 0x123456 }, TOP, { color: '#123456', from: 'own' }],
    ['a true colour alone', { color: 0xa0b0c0 }, TOP, { color: '#a0b0c0', from: 'own' }],
    ['by block inside an insert', { colorIndex: 0, color: 0 }, inRed, { color: RED, from: 'block' }],
    ['by block inside a by-block insert inside a red one', { colorIndex: 0 }, { layer: 'Walls', color: RED }, { color: RED, from: 'block' }],
    ['by block outside any insert is colour 7', { colorIndex: 0 }, TOP, { color: '#ffffff', from: 'block' }],
    ['by layer inside an insert stays the layer\'s', { colorIndex: 256 }, inRed, { color: WALLS, from: 'layer' }],
  ];
  for (const [what, entity, inside, expected] of cases) assert.deepEqual(resolveColor(entity, WALLS, inside), expected, what);
});

test('layer resolution: layer 0 inside an insert is the insert\'s layer, at every depth', () => {
  const cases = [
    ['own layer at the top', 'Walls', TOP, 'Walls'],
    ['layer 0 at the top', '0', TOP, '0'],
    ['no layer named is 0', undefined, TOP, '0'],
    ['layer 0 inside an insert on Doors', '0', { layer: 'Doors', color: null }, 'Doors'],
    ['own layer inside an insert on Doors', 'Walls', { layer: 'Doors', color: null }, 'Walls'],
  ];
  for (const [what, own, inside, expected] of cases) assert.equal(resolveLayer(own, inside), expected, what);
});

test('multileader raw colours: by layer, by block, true colour, index', () => {
  const cases = [
    ['by layer', 0xc0000000, { color: WALLS, from: 'layer' }],
    ['by block', 0xc1000000, { color: BLUE, from: 'block' }],
    ['true colour', 0xc2102030, { color: '#102030', from: 'own' }],
    ['index 1', 0xc3000001, { color: RED, from: 'own' }],
    ['none kept', undefined, { color: BLUE, from: 'block' }],
  ];
  for (const [what, raw, expected] of cases) assert.deepEqual(resolveRawColor(raw, BLUE, WALLS), expected, what);
});

// Contrast against white, as the sRGB relative luminance gives it.
function contrastOnWhite(hex) {
  const v = parseInt(hex.slice(1), 16);
  const lin = [(v >> 16) & 255, (v >> 8) & 255, v & 255].map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 1.05 / (0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2] + 0.05);
}

test('on white paper colour 7 is black and every other index colour is readable, in its hue', () => {
  assert.equal(paperColor(indexColor(7)), '#000000');
  assert.equal(paperColor('#FFFFFF'), '#000000');
  for (const kept of ['#ff0000', '#0000ff', '#808080', '#000000']) assert.equal(paperColor(kept), kept, `${kept} is readable as it is`);
  for (let index = 1; index < 256; index++) {
    const color = indexColor(index);
    const ink = paperColor(color);
    assert.ok(contrastOnWhite(ink) >= 2.99, `colour ${index} (${color}) drawn as ${ink} stands out from white`);
    const hue = (c) => {
      const v = parseInt(c.slice(1), 16);
      const rgb = [(v >> 16) & 255, (v >> 8) & 255, v & 255];
      const max = Math.max(...rgb);
      return max ? rgb.map((x) => Math.round((x / max) * 8)) : [0, 0, 0];
    };
    if (ink !== '#000000') assert.deepEqual(hue(ink), hue(color), `colour ${index} keeps its hue on paper`);
  }
});

// Lines in a block inserted in a block inserted on layer Doors in magenta: each drawn in the
// colour and on the layer the drawing resolves through both inserts.
test('a drawing resolves colours and layers through nested inserts', () => {
  const line = (y, layer, colorIndex, color) => ({ type: 'LINE', layer, colorIndex, color, vertices: [{ x: 0, y }, { x: 10, y }] });
  const dxf = {
    tables: {
      layer: {
        layers: {
          0: { colorIndex: 7, color: 0xffffff }, Walls: { colorIndex: 3, color: 0x00ff00 }, Doors: { colorIndex: 5, color: 0x0000ff },
        },
      },
    },
    blocks: {
      Inner: {
        position: { x: 0, y: 0 },
        entities: [line(1, '0', 0, 0), line(2, '0', 256), line(3, 'Walls', 256), line(4, 'Walls', 1, 0xff0000)],
      },
      Outer: { position: { x: 0, y: 0 }, entities: [{ type: 'INSERT', name: 'Inner', layer: '0', colorIndex: 0, position: { x: 0, y: 0 } }] },
    },
    entities: [
      { type: 'INSERT', name: 'Outer', layer: 'Doors', colorIndex: 6, color: 0xff00ff, position: { x: 0, y: 0 } },
      line(9, 'Walls', 0),
    ],
  };
  const drawing = buildDrawing(dxf);
  const byY = new Map(drawing.paths.map((p) => [p.coords[1], p]));
  const cases = [
    ['by block, through a by-block insert, to the outer insert\'s colour', 1, '#ff00ff', 'Doors'],
    ['by layer on layer 0: the outer insert\'s layer', 2, '#0000ff', 'Doors'],
    ['by layer on a layer of its own', 3, '#00ff00', 'Walls'],
    ['its own colour', 4, '#ff0000', 'Walls'],
    ['by block at the top of the drawing: colour 7', 9, '#ffffff', 'Walls'],
  ];
  for (const [what, y, color, layer] of cases) {
    const path = byY.get(y);
    assert.equal(path.color, color, what);
    assert.equal(path.layers.at(-1), layer, what);
    // A click on any of the inner lines selects the insert placed in the drawing.
    if (y < 9) assert.equal(drawing.selection(path.source).block, 'Outer', what);
  }
});
