// The floor plan the first-picture and DXF reading benchmarks open, and a way to grow a
// generated file to a wanted size.
import { drawingGroups, toText } from '../tests/web/fixtures/drawings2d.mjs';

// A floor plan as drawings hold one: rooms of walls, furniture and doors as block inserts, window
// arcs, column circles, room names and a few solid and patterned hatches, on several layers.
export function plan(rooms) {
  const entity = (type, layer, subclass, groups, color = 256) => [[0, type], [8, layer], [62, color], [100, 'AcDbEntity'], [100, subclass], ...groups];
  const line = (layer, x1, y1, x2, y2) => entity('LINE', layer, 'AcDbLine', [[10, x1], [20, y1], [30, 0], [11, x2], [21, y2], [31, 0]]);
  const polyline = (layer, points, closed = 1) =>
    entity('LWPOLYLINE', layer, 'AcDbPolyline', [[90, points.length], [70, closed], ...points.flatMap(([x, y]) => [[10, x], [20, y]])]);
  const arc = (layer, x, y, r, a, b) => entity('ARC', layer, 'AcDbCircle', [[10, x], [20, y], [30, 0], [40, r], [100, 'AcDbArc'], [50, a], [51, b]]);
  const circle = (layer, x, y, r) => entity('CIRCLE', layer, 'AcDbCircle', [[10, x], [20, y], [30, 0], [40, r]]);
  const text = (layer, x, y, h, value) => entity('TEXT', layer, 'AcDbText', [[10, x], [20, y], [30, 0], [40, h], [1, value]]);
  const insert = (name, x, y, angle) => entity('INSERT', 'FURNITURE', 'AcDbBlockReference', [[2, name], [10, x], [20, y], [30, 0], [50, angle]]);
  const hatch = (x, y, w, h, pattern) =>
    entity('HATCH', 'HATCH', 'AcDbHatch', [
      [10, 0], [20, 0], [30, 0], [210, 0], [220, 0], [230, 1], [2, pattern], [70, pattern === 'SOLID' ? 1 : 0], [71, 0], [91, 1],
      [92, 3], [72, 0], [73, 1], [93, 4], [10, x], [20, y], [10, x + w], [20, y], [10, x + w], [20, y + h], [10, x], [20, y + h], [97, 0],
      [75, 0], [76, 1], ...(pattern === 'SOLID' ? [] : [[52, 0], [41, 1], [77, 0], [78, 0]]), [98, 0],
    ], 8);
  const entities = [];
  const across = Math.ceil(Math.sqrt(rooms));
  for (let i = 0; i < rooms; i++) {
    const x = (i % across) * 60;
    const y = Math.floor(i / across) * 45;
    entities.push(line('WALLS', x, y, x + 60, y), line('WALLS', x, y, x, y + 45), line('WALLS', x + 0.3, y + 0.3, x + 59.7, y + 0.3));
    entities.push(polyline('FURNITURE', [[x + 5, y + 5], [x + 25, y + 5], [x + 25, y + 15], [x + 18, y + 15], [x + 18, y + 20], [x + 5, y + 20]]));
    entities.push(polyline('ELEC', [[x + 30, y + 40], [x + 40, y + 38], [x + 50, y + 40], [x + 55, y + 30]], 0));
    entities.push(arc('WINDOWS', x + 30, y, 4, 0, 180), arc('WINDOWS', x, y + 22, 3, 270, 90));
    entities.push(circle('COLUMNS', x, y, 0.8), circle('ELEC', x + 45, y + 20, 0.5));
    entities.push(text('TEXT', x + 8, y + 30, 2.5, `ROOM ${i + 1}`), text('DIMS', x + 28, y + 2, 1, '6000'));
    entities.push(insert('DOOR', x + 50, y, 0), insert('CHAIR', x + 12, y + 24, (i * 30) % 360));
    if (i % 40 === 0) entities.push(hatch(x + 35, y + 8, 15, 10, i % 80 ? 'ANSI31' : 'SOLID'));
  }
  return toText(drawingGroups({
    units: 4,
    layers: [['WALLS', 7], ['WINDOWS', 4], ['FURNITURE', 3], ['ELEC', 1], ['COLUMNS', 5], ['TEXT', 2], ['DIMS', 6], ['HATCH', 8]],
    blocks: [
      { name: 'DOOR', entities: [line('0', 0, 0, 0, 9), arc('0', 0, 0, 9, 0, 90)] },
      { name: 'CHAIR', entities: [polyline('0', [[0, 0], [4, 0], [4, 4], [0, 4]]), circle('0', 2, 2, 1)] },
    ],
    entities,
  }));
}

// Grows a generator's size until its text reaches the wanted number of bytes.
export function sized(generate, bytes) {
  let count = 100;
  for (;;) {
    const text = generate(count);
    if (text.length >= bytes) return Buffer.from(text);
    count = Math.ceil(count * Math.max(1.05, (bytes / text.length) * 1.01));
  }
}
