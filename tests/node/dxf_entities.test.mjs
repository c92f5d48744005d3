// The 2D viewer's reading of a text DXF: each common entity kind read into the fields the drawing
// is built from (as a table of groups and the entity they make), the sections in either order, and
// the files that are damaged or cut short.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { NODE_MODULES } from './modules.mjs';

const skip = NODE_MODULES ? false : 'the pages\' npm packages are not installed (KESTRANE_NODE_MODULES)';
const load = () => import('../../web/src/app/text-dxf.js');

const text = (groups) => `${groups.map(([code, value]) => `${String(code).padStart(3)}\n${value}`).join('\n')}\n`;
const section = (name, groups) => [[0, 'SECTION'], [2, name], ...groups, [0, 'ENDSEC']];
const file = (...sections) => text([...sections.flat(), [0, 'EOF']]);
const read = async (groups) => {
  const { readTextDxf } = await load();
  return [...readTextDxf(file(section('ENTITIES', groups))).entities];
};

const RED = 0xff0000;
const common = [[5, '2F'], [8, 'WALLS'], [62, 1], [6, 'DASHED'], [370, 25], [100, 'AcDbEntity']];
const commonFields = { handle: '2F', layer: 'WALLS', colorIndex: 1, color: RED, lineType: 'DASHED', lineweight: 25 };

test('each common entity kind is read into its fields', { skip }, async () => {
  const rows = [
    ['LINE, its end before its start', [[0, 'LINE'], ...common, [11, 4], [21, 5], [31, 0], [10, 1], [20, 2], [30, 3], [210, 0], [220, 0], [230, -1]],
      { type: 'LINE', vertices: [{ x: 1, y: 2, z: 3 }, { x: 4, y: 5, z: 0 }], ...commonFields, extrusionDirection: { x: 0, y: 0, z: -1 } }],
    ['CIRCLE', [[0, 'CIRCLE'], [8, '0'], [10, 1.5], [20, -2], [40, 0.75]], { type: 'CIRCLE', layer: '0', center: { x: 1.5, y: -2 }, radius: 0.75 }],
    ['ARC in degrees, read in radians', [[0, 'ARC'], [10, 0], [20, 0], [30, 0], [40, 2], [50, 90], [51, 180], [230, -1]],
      { type: 'ARC', center: { x: 0, y: 0, z: 0 }, radius: 2, startAngle: Math.PI / 2, endAngle: Math.PI, angleLength: Math.PI / 2, extrusionDirectionZ: -1 }],
    ['POINT', [[0, 'POINT'], [10, 3], [20, 4], [39, 1]], { type: 'POINT', position: { x: 3, y: 4 }, thickness: 1 }],
    ['SOLID, corners by code', [[0, 'SOLID'], [10, 0], [20, 0], [11, 1], [21, 0], [12, 0], [22, 1]],
      { type: 'SOLID', points: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 0, y: 1 }] }],
    ['ELLIPSE', [[0, 'ELLIPSE'], [10, 1], [20, 1], [11, 4], [21, 0], [40, 0.5], [41, 0], [42, 3]],
      { type: 'ELLIPSE', center: { x: 1, y: 1 }, majorAxisEndPoint: { x: 4, y: 0 }, axisRatio: 0.5, startAngle: 0, endAngle: 3 }],
    ['INSERT of an array', [[0, 'INSERT'], [2, 'DOOR'], [10, 5], [20, 6], [41, 2], [42, -1], [50, 30], [70, 3], [71, 2], [44, 10], [45, 20]],
      { type: 'INSERT', name: 'DOOR', position: { x: 5, y: 6 }, xScale: 2, yScale: -1, rotation: 30, columnCount: 3, rowCount: 2, columnSpacing: 10, rowSpacing: 20 }],
    ['DIMENSION', [[0, 'DIMENSION'], [2, '*D1'], [10, 0], [20, 0], [11, 5], [21, 1], [13, 0], [23, 0], [14, 10], [24, 0], [70, 32], [42, 10], [1, '<> mm']],
      { type: 'DIMENSION', block: '*D1', anchorPoint: { x: 0, y: 0 }, middleOfText: { x: 5, y: 1 }, linearOrAngularPoint1: { x: 0, y: 0 },
        linearOrAngularPoint2: { x: 10, y: 0 }, dimensionType: 32, actualMeasurement: 10, text: '<> mm' }],
    ['SPLINE', [[0, 'SPLINE'], [70, 8], [71, 2], [72, 6], [73, 3], [40, 0], [40, 0], [40, 0], [40, 1], [40, 1], [40, 1], [10, 0], [20, 0], [10, 1], [20, 2], [10, 2], [20, 0]],
      { type: 'SPLINE', planar: true, degreeOfSplineCurve: 2, numberOfKnots: 6, numberOfControlPoints: 3, knotValues: [0, 0, 0, 1, 1, 1],
        controlPoints: [{ x: 0, y: 0 }, { x: 1, y: 2 }, { x: 2, y: 0 }] }],
    ['LWPOLYLINE, closed, with a bulge and widths', [[0, 'LWPOLYLINE'], [90, 3], [70, 1], [43, 0], [10, 0], [20, 0], [42, 0.5], [10, 4], [20, 0], [40, 1], [41, 2], [10, 4], [20, 3], [210, 0], [220, 0], [230, 1]],
      { type: 'LWPOLYLINE', vertices: [{ x: 0, y: 0, bulge: 0.5 }, { x: 4, y: 0, startWidth: 1, endWidth: 2 }, { x: 4, y: 3 }], shape: true,
        hasContinuousLinetypePattern: false, extrusionDirectionX: 0, extrusionDirectionY: 0, extrusionDirectionZ: 1 }],
    ['POLYLINE with its vertices and SEQEND', [[0, 'POLYLINE'], [8, 'P'], [66, 1], [10, 0], [20, 0], [30, 0], [70, 1],
      [0, 'VERTEX'], [8, 'P'], [10, 1], [20, 1], [42, -1], [0, 'VERTEX'], [8, 'P'], [10, 2], [20, 1], [70, 32], [0, 'SEQEND'], [8, 'P']],
      { type: 'POLYLINE', vertices: [{ type: 'VERTEX', layer: 'P', x: 1, y: 1, bulge: -1 },
        { type: 'VERTEX', layer: 'P', x: 2, y: 1, curveFittingVertex: false, curveFitTangent: false, splineVertex: false, splineControlPoint: false,
          threeDPolylineVertex: true, threeDPolylineMesh: false, polyfaceMeshVertex: false }],
      layer: 'P', shape: true, includesCurveFitVertices: false, includesSplineFitVertices: false, is3dPolyline: false, is3dPolygonMesh: false,
      is3dPolygonMeshClosed: false, isPolyfaceMesh: false, hasContinuousLinetypePattern: false }],
    ['an entity of a newer file with an embedded object, in paper space, off', [[0, 'LINE'], [67, 1], [60, 1], [420, 0x12ab34], [10, 0], [20, 0], [11, 1], [21, 1],
      [101, 'Embedded Object'], [10, 9], [20, 9]],
      { type: 'LINE', vertices: [{ x: 0, y: 0 }, { x: 1, y: 1 }], inPaperSpace: true, visible: false, color: 0x12ab34 }],
  ];
  for (const [name, groups, expected] of rows) {
    const [entity, ...rest] = await read(groups);
    assert.deepEqual({ ...entity, handle: typeof entity.handle === 'number' ? undefined : entity.handle }, { ...expected, handle: expected.handle }, name);
    assert.deepEqual(rest, [], name);
  }
});

test('a polyline ends where another entity stands in for its SEQEND, and that entity is read next', { skip }, async () => {
  const entities = await read([[0, 'POLYLINE'], [70, 0], [0, 'VERTEX'], [10, 1], [20, 1], [0, 'VERTEX'], [10, 2], [20, 2], [0, 'CIRCLE'], [10, 0], [20, 0], [40, 1]]);
  assert.deepEqual(entities.map((e) => [e.type, e.vertices?.length ?? e.radius]), [['POLYLINE', 2], ['CIRCLE', 1]]);
});

test('sections: blocks after the entities still serve them, and a file cut short fails when its entities are read', { skip }, async () => {
  const { readTextDxf } = await load();
  const insert = [[0, 'INSERT'], [2, 'B'], [10, 1], [20, 1]];
  const blocks = section('BLOCKS', [[0, 'BLOCK'], [2, 'B'], [10, 0], [20, 0], [0, 'CIRCLE'], [10, 0], [20, 0], [40, 2], [0, 'ENDBLK']]);
  for (const order of [[blocks, section('ENTITIES', insert)], [section('ENTITIES', insert), blocks]]) {
    const dxf = readTextDxf(file(...order));
    assert.deepEqual([...dxf.entities].map((e) => e.name), ['B']);
    assert.equal(dxf.blocks.B.entities[0].radius, 2);
  }
  const whole = file(section('HEADER', [[9, '$INSUNITS'], [70, 4]]), section('ENTITIES', [...insert, ...insert]));
  const cut = whole.slice(0, whole.lastIndexOf('  0\nEOF'));
  const dxf = readTextDxf(cut);
  assert.equal(dxf.header.$INSUNITS, 4);
  assert.throws(() => [...dxf.entities], /EOF group not read/);
});
