// The DXF files two readers must read into the same drawings: the 2D viewer's fixtures as text
// and binary DXF, the same with CR LF lines and padded group codes, a drawing of every entity kind
// the viewer reads (and some it skips), and damaged files that must fail the same way.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import {
  annotations, drawingGroups, formattedTexts, hatches, lineDrawing, measuring, texts, toBinary, toText,
} from '../tests/web/fixtures/drawings2d.mjs';

function entity(type, color, subclass, groups, layer = '0') {
  return [[0, type], [8, layer], [62, color], [100, 'AcDbEntity'], [100, subclass], ...groups];
}

// Every entity kind the viewer reads, in and out of blocks, with the groups that change how.
function everyKind() {
  const vertex = (x, y, bulge = 0, flags = 0) => [[0, 'VERTEX'], [8, '0'], [100, 'AcDbEntity'], [100, 'AcDbVertex'], [10, x], [20, y], [30, 0], [42, bulge], [70, flags]];
  const polyline = (flags, points) => [
    ...entity('POLYLINE', 2, 'AcDb2dPolyline', [[66, 1], [10, 0], [20, 0], [30, 0], [70, flags]]),
    ...points.flatMap(([x, y, b]) => vertex(x, y, b)), [0, 'SEQEND'], [8, '0'],
  ];
  return drawingGroups({
    units: 6,
    layers: [['FROZEN', 3], ['OFF', -4], ['A^JB', 5]],
    blocks: [
      { name: 'NEST', entities: [entity('CIRCLE', 0, 'AcDbCircle', [[10, 1], [20, 1], [30, 0], [40, 0.5]]), entity('INSERT', 3, 'AcDbBlockReference', [[2, 'LEAF'], [10, 2], [20, 0], [30, 0], [41, 2], [42, 0.5]])] },
      { name: 'LEAF', entities: [entity('LINE', 0, 'AcDbLine', [[10, 0], [20, 0], [30, 0], [11, 1], [21, 1], [31, 0]]), entity('ATTDEF', 1, 'AcDbText', [[10, 0], [20, 2], [30, 0], [40, 1], [1, 'K'], [100, 'AcDbAttributeDefinition'], [2, 'TAG'], [70, 2]])] },
      { name: 'SELF', entities: [entity('INSERT', 1, 'AcDbBlockReference', [[2, 'SELF'], [10, 1], [20, 1], [30, 0]])] },
      { name: '*D1', entities: [entity('LINE', 0, 'AcDbLine', [[10, 0], [20, 90], [30, 0], [11, 30], [21, 90], [31, 0]])] },
    ],
    entities: [
      entity('LINE', 1, 'AcDbLine', [[5, '2F'], [10, 1.5], [20, 2.25], [30, 0], [11, 40], [21, 50.125], [31, 0], [210, 0], [220, 0], [230, -1]]),
      entity('LINE', 256, 'AcDbLine', [[10, 5], [20, 5], [30, 0], [11, 6], [21, 6], [31, 0]], 'FROZEN'),
      entity('LINE', 256, 'AcDbLine', [[60, 1], [10, 5], [20, 5], [30, 0], [11, 6], [21, 6], [31, 0]]),
      entity('LINE', 256, 'AcDbLine', [[67, 1], [10, 5], [20, 5], [30, 0], [11, 6], [21, 6], [31, 0]]),
      entity('LINE', 5, 'AcDbLine', [[420, 0x12ab34], [10, 7], [20, 5], [30, 0], [11, 8], [21, 6], [31, 0]], 'OFF'),
      entity('LWPOLYLINE', 3, 'AcDbPolyline', [[90, 3], [70, 1], [43, 0], [10, 10], [20, 10], [42, 0.5], [10, 20], [20, 10], [10, 20], [20, 20], [42, -1], [210, 0], [220, 0], [230, 1]]),
      entity('LWPOLYLINE', 4, 'AcDbPolyline', [[90, 2], [70, 0], [10, 30], [20, 10], [40, 1], [41, 2], [10, 40], [20, 30]], 'A^JB'),
      polyline(1, [[50, 50, 0], [60, 50, 0.3], [60, 60, 0]]),
      polyline(0, [[70, 50, 0], [80, 55, 0]]),
      polyline(16, [[70, 70, 0], [80, 75, 0], [75, 80, 0]]),
      entity('CIRCLE', 6, 'AcDbCircle', [[10, 50], [20, 20], [30, 0], [40, 7.5], [210, 0], [220, 0], [230, -1]]),
      entity('ARC', 2, 'AcDbCircle', [[10, 30], [20, 70], [30, 0], [40, 5], [100, 'AcDbArc'], [50, 300], [51, 45]]),
      entity('ELLIPSE', 3, 'AcDbEllipse', [[10, 60], [20, 30], [30, 0], [11, 8], [21, 3], [31, 0], [40, 0.4], [41, 0], [42, 6.283185307179586]]),
      entity('ELLIPSE', 4, 'AcDbEllipse', [[10, 60], [20, 40], [30, 0], [11, 4], [21, 0], [31, 0], [40, 0.5], [41, 1], [42, 3]]),
      entity('SPLINE', 5, 'AcDbSpline', [[70, 8], [71, 3], [72, 8], [73, 4], [74, 0], [40, 0], [40, 0], [40, 0], [40, 0], [40, 1], [40, 1], [40, 1], [40, 1],
        [10, 10], [20, 80], [30, 0], [10, 20], [20, 95], [30, 0], [10, 30], [20, 65], [30, 0], [10, 40], [20, 80], [30, 0]]),
      entity('SPLINE', 6, 'AcDbSpline', [[70, 0], [71, 3], [74, 2], [11, 1], [21, 2], [31, 0], [11, 3], [21, 1], [31, 0]]),
      entity('SOLID', 1, 'AcDbTrace', [[10, 80], [20, 10], [30, 0], [11, 90], [21, 10], [31, 0], [12, 80], [22, 20], [32, 0], [13, 90], [23, 20], [33, 0]]),
      entity('SOLID', 2, 'AcDbTrace', [[10, 80], [20, 30], [30, 0], [11, 90], [21, 30], [31, 0], [12, 85], [22, 40], [32, 0], [13, 85], [23, 40], [33, 0]]),
      entity('INSERT', 4, 'AcDbBlockReference', [[2, 'NEST'], [10, 5], [20, 60], [30, 0], [41, 1.5], [42, 1.5], [50, 30], [70, 3], [71, 2], [44, 4], [45, 3]]),
      entity('INSERT', 0, 'AcDbBlockReference', [[2, 'SELF'], [10, 1], [20, 1], [30, 0]]),
      entity('INSERT', 1, 'AcDbBlockReference', [[2, 'MISSING'], [10, 1], [20, 1], [30, 0]]),
      entity('DIMENSION', 3, 'AcDbDimension', [[2, '*D1'], [10, 0], [20, 0], [30, 0], [11, 15], [21, 92], [31, 0], [70, 32], [1, '<> mm']]),
      entity('DIMENSION', 3, 'AcDbDimension', [[2, '*D_GONE'], [10, 40], [20, 20], [30, 0], [11, 45], [21, 25], [31, 0], [70, 3], [42, 12.5], [1, 'R<>'],
        [100, 'AcDbRadialDimension'], [15, 52.5], [25, 20], [35, 0]]),
      entity('POINT', 1, 'AcDbPoint', [[10, 3], [20, 3], [30, 0]]),
      entity('RAY', 1, 'AcDbRay', [[10, 3], [20, 3], [30, 0], [11, 1], [21, 0], [31, 0]]),
      entity('XLINE', 1, 'AcDbXline', [[10, 3], [20, 3], [30, 0], [11, 1], [21, 0], [31, 0]]),
      entity('TEXT', 2, 'AcDbText', [[10, 20], [20, 30], [30, 0], [40, 2.5], [1, '%%c50 %%d %%p1 %%%'], [50, 15], [72, 1], [11, 22], [21, 31], [31, 0], [100, 'AcDbText'], [73, 2]]),
      entity('MTEXT', 3, 'AcDbMText', [[10, 20], [20, 40], [30, 0], [40, 2], [41, 20], [71, 5], [3, 'a long first part that is cut '], [1, 'and ends here'], [11, 1], [21, 1], [31, 0]]),
      entity('MTEXT', 3, 'AcDbMText', [[10, 20], [20, 40], [30, 0], [40, 2], [41, 20], [101, 'Embedded Object'], [10, 99], [20, 99], [1, 'inside']]),
      [[999, 'a comment between entities']],
      entity('3DFACE', 4, 'AcDbFace', [[10, 0], [20, 0], [30, 0], [11, 5], [21, 0], [31, 0], [12, 5], [22, 5], [32, 0], [13, 5], [23, 5], [33, 0]]),
      entity('LINE', 256, 'AcDbLine', [[10, 1e-3], [20, -2.5e+2], [30, 0], [11, 0.1], [21, 1E2], [31, 0]]),
    ],
  });
}

// The groups with a header of every kind of variable, a line type table and viewports before the
// layers, as drawings from real programs carry them.
function fullHeader() {
  const g = everyKind();
  const header = [[9, '$EXTMIN'], [10, -1], [20, -2], [30, 0], [9, '$LIMMAX'], [10, 100], [20, 100], [9, '$DWGCODEPAGE'], [3, 'ANSI_1252'], [9, '$PDMODE'], [70, 0]];
  const tables = [
    [0, 'TABLE'], [2, 'VPORT'], [5, '8'], [330, '0'], [100, 'AcDbSymbolTable'], [70, 1],
    [0, 'VPORT'], [2, '*ACTIVE'], [70, 0], [10, 0], [20, 0], [11, 1], [21, 1], [12, 50], [22, 50], [40, 100], [41, 1.5], [0, 'ENDTAB'],
    [0, 'TABLE'], [2, 'LTYPE'], [70, 2], [0, 'LTYPE'], [2, 'CONTINUOUS'], [70, 0], [3, 'Solid line'], [72, 65], [73, 0], [40, 0],
    [0, 'LTYPE'], [2, 'DASHED'], [70, 0], [3, '__ __'], [72, 65], [73, 2], [40, 0.75], [49, 0.5], [49, -0.25], [0, 'ENDTAB'],
  ];
  const at = g.findIndex(([code, value]) => code === 2 && value === 'TABLES') + 1;
  g.splice(at, 0, ...tables);
  g.splice(4, 0, ...header);
  return g;
}

export async function fixtureDrawings(fixtures) {
  const drawings = {
    hatches: hatches(), texts: texts(), formatted: formattedTexts(), annotations: annotations(), measuring: measuring(), 'one-line': lineDrawing(),
    every: everyKind(), header: fullHeader(),
  };
  const cases = [];
  for (const [name, groups] of Object.entries(drawings)) {
    const text = toText(groups);
    cases.push([`${name}.dxf`, Buffer.from(text)]);
    cases.push([`${name}-crlf.dxf`, Buffer.from(text.replaceAll('\n', '\r\n'))]);
    cases.push([`${name}-padded.dxf`, Buffer.from(groups.map(([code, value]) => `  ${code}  \n${value}  `).join('\r\n'))]);
    cases.push([`${name}-binary.dxf`, toBinary(groups)]);
    // Cut short within the entities, and without its end-of-file group.
    cases.push([`${name}-cut.dxf`, Buffer.from(text.slice(0, Math.floor(text.length * 0.8)))]);
    cases.push([`${name}-no-eof.dxf`, Buffer.from(text.slice(0, text.lastIndexOf('  0\nEOF')))]);
  }
  for (const name of ['line.dxf', 'layers-blocks.dxf']) cases.push([name, await readFile(join(fixtures, name))]);
  cases.push(['latin1.dxf', Buffer.from(toText(drawingGroups({ layers: [['CAFÉ', 2]], entities: [entity('TEXT', 2, 'AcDbText', [[10, 1], [20, 1], [30, 0], [40, 2], [1, 'Ærø']], 'CAFÉ')] })), 'latin1')]);
  cases.push(['cr.dxf', Buffer.from(toText(lineDrawing()).replaceAll('\n', '\r'))]);
  cases.push(['empty-entities.dxf', Buffer.from(toText(drawingGroups({})))]);
  cases.push(['only-eof.dxf', Buffer.from('  0\nEOF\n')]);
  cases.push(['bad-code.dxf', Buffer.from(toText(lineDrawing()).replace('\n 10\n', '\nten\n'))]);
  return cases;
}
