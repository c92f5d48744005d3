// Kestrane's readers of the common DXF entities: each takes the scanner at the entity's (0, name)
// group and reads its groups up to the next entity, into the fields the drawing is built from.
// The groups every entity may carry (handle, layer, colour, line type, visibility, paper space,
// extended data) are read once for all kinds.
import { entityColorValue } from './colour.js';

const DEGREES = Math.PI / 180;

// A point whose x is the current group (code c): its y (c + 10) must follow, its z (c + 20) may.
// The scanner is left on the point's last group.
export function readPoint(scanner) {
  const first = scanner.lastReadGroup;
  const point = { x: first.value };
  let group = scanner.next();
  if (group.code !== first.code + 10) throw new Error(`Expected code for point value to be ${first.code + 10} but got ${group.code}.`);
  point.y = group.value;
  group = scanner.next();
  if (group.code !== first.code + 20) {
    scanner.rewind();
    return point;
  }
  point.z = group.value;
  return point;
}

function common(entity, group, scanner) {
  switch (group.code) {
    case 0: entity.type = group.value; break;
    case 5: entity.handle = group.value; break;
    case 6: entity.lineType = group.value; break;
    case 8: entity.layer = group.value; break;
    case 48: entity.lineTypeScale = group.value; break;
    case 60: entity.visible = group.value === 0; break;
    case 62:
      entity.colorIndex = group.value;
      entity.color = entityColorValue(group.value);
      break;
    case 67: entity.inPaperSpace = group.value !== 0; break;
    case 101: {
      // An embedded object (newer files) runs to the next entity; its groups are not the entity's.
      let at = group;
      while (at.code !== 0) at = scanner.next();
      scanner.rewind();
      break;
    }
    case 330: entity.ownerHandle = group.value; break;
    case 347: entity.materialObjectHandle = group.value; break;
    case 370: entity.lineweight = group.value; break;
    case 420: entity.color = group.value; break;
    case 1000:
      entity.extendedData ??= {};
      (entity.extendedData.customStrings ??= []).push(group.value);
      break;
    case 1001:
      (entity.extendedData ??= {}).applicationName = group.value;
      break;
    default:
  }
}

// Reads groups up to the next (0, …) group: each through the kind's own fields (which answer
// false for a code that is not theirs), else as a group every entity has.
function readGroups(scanner, entity, own) {
  let group = scanner.next();
  while (!scanner.isEOF()) {
    if (group.code === 0) break;
    if (!own(entity, group, scanner)) common(entity, group, scanner);
    group = scanner.next();
  }
  return entity;
}

function line(entity, group, scanner) {
  if (group.code === 10) entity.vertices.unshift(readPoint(scanner));
  else if (group.code === 11) entity.vertices.push(readPoint(scanner));
  else if (group.code === 210) entity.extrusionDirection = readPoint(scanner);
  else return false;
  return true;
}

function circle(entity, group, scanner) {
  switch (group.code) {
    case 10: entity.center = readPoint(scanner); break;
    case 40: entity.radius = group.value; break;
    case 50: entity.startAngle = DEGREES * group.value; break;
    case 51: {
      const end = DEGREES * group.value;
      entity.angleLength = end < entity.startAngle ? end + 2 * Math.PI - entity.startAngle : end - entity.startAngle;
      entity.endAngle = end;
      break;
    }
    default: return false;
  }
  return true;
}

function arc(entity, group, scanner) {
  switch (group.code) {
    case 10: entity.center = readPoint(scanner); break;
    case 40: entity.radius = group.value; break;
    case 50: entity.startAngle = DEGREES * group.value; break;
    case 51:
      entity.endAngle = DEGREES * group.value;
      entity.angleLength = entity.endAngle - entity.startAngle;
      break;
    case 210: entity.extrusionDirectionX = group.value; break;
    case 220: entity.extrusionDirectionY = group.value; break;
    case 230: entity.extrusionDirectionZ = group.value; break;
    default: return false;
  }
  return true;
}

function point(entity, group, scanner) {
  if (group.code === 10) entity.position = readPoint(scanner);
  else if (group.code === 39) entity.thickness = group.value;
  else if (group.code === 210) entity.extrusionDirection = readPoint(scanner);
  else return false;
  return true;
}

function solid(entity, group, scanner) {
  if (group.code >= 10 && group.code <= 13) entity.points[group.code - 10] = readPoint(scanner);
  else if (group.code === 210) entity.extrusionDirection = readPoint(scanner);
  else return false;
  return true;
}

function ellipse(entity, group, scanner) {
  switch (group.code) {
    case 10: entity.center = readPoint(scanner); break;
    case 11: entity.majorAxisEndPoint = readPoint(scanner); break;
    case 40: entity.axisRatio = group.value; break;
    case 41: entity.startAngle = group.value; break;
    case 42: entity.endAngle = group.value; break;
    case 2: entity.name = group.value; break;
    default: return false;
  }
  return true;
}

function insert(entity, group, scanner) {
  switch (group.code) {
    case 2: entity.name = group.value; break;
    case 41: entity.xScale = group.value; break;
    case 42: entity.yScale = group.value; break;
    case 43: entity.zScale = group.value; break;
    case 10: entity.position = readPoint(scanner); break;
    case 50: entity.rotation = group.value; break;
    case 70: entity.columnCount = group.value; break;
    case 71: entity.rowCount = group.value; break;
    case 44: entity.columnSpacing = group.value; break;
    case 45: entity.rowSpacing = group.value; break;
    case 210: entity.extrusionDirection = readPoint(scanner); break;
    default: return false;
  }
  return true;
}

const DIMENSION_POINTS = {
  10: 'anchorPoint', 11: 'middleOfText', 12: 'insertionPoint', 13: 'linearOrAngularPoint1', 14: 'linearOrAngularPoint2',
  15: 'diameterOrRadiusPoint', 16: 'arcPoint',
};
const DIMENSION_VALUES = { 2: 'block', 70: 'dimensionType', 71: 'attachmentPoint', 42: 'actualMeasurement', 1: 'text', 50: 'angle' };

function dimension(entity, group, scanner) {
  const at = DIMENSION_POINTS[group.code];
  if (at) entity[at] = readPoint(scanner);
  else if (DIMENSION_VALUES[group.code]) entity[DIMENSION_VALUES[group.code]] = group.value;
  else return false;
  return true;
}

function spline(entity, group, scanner) {
  switch (group.code) {
    case 10: (entity.controlPoints ??= []).push(readPoint(scanner)); break;
    case 11: (entity.fitPoints ??= []).push(readPoint(scanner)); break;
    case 12: entity.startTangent = readPoint(scanner); break;
    case 13: entity.endTangent = readPoint(scanner); break;
    case 40: (entity.knotValues ??= []).push(group.value); break;
    case 70: {
      const flags = group.value;
      if (flags & 1) entity.closed = true;
      if (flags & 2) entity.periodic = true;
      if (flags & 4) entity.rational = true;
      if (flags & 8) entity.planar = true;
      if (flags & 16) {
        entity.planar = true;
        entity.linear = true;
      }
      break;
    }
    case 71: entity.degreeOfSplineCurve = group.value; break;
    case 72: entity.numberOfKnots = group.value; break;
    case 73: entity.numberOfControlPoints = group.value; break;
    case 74: entity.numberOfFitPoints = group.value; break;
    case 210: entity.normalVector = readPoint(scanner); break;
    default: return false;
  }
  return true;
}

// A light polyline's vertices, the scanner at the first one's x: up to the count (90) of them,
// each from its x to the next x. A group that belongs to no vertex ends them; the scanner is
// left so that the entity's reading goes on from the group before it.
function lightVertices(count, scanner) {
  if (!count || count <= 0) throw Error('n must be greater than 0 verticies');
  const vertices = [];
  let group = scanner.lastReadGroup;
  for (let i = 0; i < count; i++) {
    const vertex = {};
    let started = false;
    while (!scanner.isEOF() && group.code !== 0) {
      const code = group.code;
      if (code === 10) {
        if (started) break;
        vertex.x = group.value;
        started = true;
      } else if (code === 20) vertex.y = group.value;
      else if (code === 30) vertex.z = group.value;
      else if (code === 40) vertex.startWidth = group.value;
      else if (code === 41) vertex.endWidth = group.value;
      else if (code === 42) {
        if (group.value != 0) vertex.bulge = group.value;
      } else {
        scanner.rewind();
        if (started) vertices.push(vertex);
        scanner.rewind();
        return vertices;
      }
      group = scanner.next();
    }
    vertices.push(vertex);
  }
  scanner.rewind();
  return vertices;
}

function lightPolyline(entity, group) {
  switch (group.code) {
    case 38: entity.elevation = group.value; break;
    case 39: entity.depth = group.value; break;
    case 70:
      entity.shape = (group.value & 1) === 1;
      entity.hasContinuousLinetypePattern = (group.value & 128) === 128;
      break;
    case 43: if (group.value !== 0) entity.width = group.value; break;
    case 210: entity.extrusionDirectionX = group.value; break;
    case 220: entity.extrusionDirectionY = group.value; break;
    case 230: entity.extrusionDirectionZ = group.value; break;
    default: return false;
  }
  return true;
}

function readLightPolyline(scanner, group) {
  let count = 0;
  return readGroups(scanner, { type: group.value, vertices: [] }, (entity, at) => {
    if (at.code === 90) count = at.value;
    else if (at.code === 10) entity.vertices = lightVertices(count, scanner);
    else return lightPolyline(entity, at);
    return true;
  });
}

const POLYLINE_FLAGS = [
  ['shape', 1], ['includesCurveFitVertices', 2], ['includesSplineFitVertices', 4], ['is3dPolyline', 8], ['is3dPolygonMesh', 16],
  ['is3dPolygonMeshClosed', 32], ['isPolyfaceMesh', 64], ['hasContinuousLinetypePattern', 128],
];

function polyline(entity, group, scanner) {
  const code = group.code;
  if (code === 39) entity.thickness = group.value;
  else if (code === 70) for (const [name, bit] of POLYLINE_FLAGS) entity[name] = (group.value & bit) !== 0;
  else if (code === 210) entity.extrusionDirection = readPoint(scanner);
  // The header's point (always 0 but for the elevation), widths and mesh counts are not drawn.
  else if (!(code === 10 || code === 20 || code === 30 || code === 40 || code === 41 || (code >= 71 && code <= 75))) return false;
  return true;
}

const VERTEX_FLAGS = [
  ['curveFittingVertex', 1], ['curveFitTangent', 2], ['splineVertex', 8], ['splineControlPoint', 16], ['threeDPolylineVertex', 32],
  ['threeDPolylineMesh', 64], ['polyfaceMeshVertex', 128],
];
const FACE_CORNERS = { 71: 'faceA', 72: 'faceB', 73: 'faceC', 74: 'faceD' };

function vertex(entity, group) {
  const code = group.code;
  if (code === 10) entity.x = group.value;
  else if (code === 20) entity.y = group.value;
  else if (code === 30) entity.z = group.value;
  else if (code === 42) {
    if (group.value != 0) entity.bulge = group.value;
  } else if (code === 70) for (const [name, bit] of VERTEX_FLAGS) entity[name] = (group.value & bit) !== 0;
  else if (FACE_CORNERS[code]) entity[FACE_CORNERS[code]] = group.value;
  else if (!(code === 40 || code === 41 || code === 50)) return false;
  return true;
}

const none = () => false;

// A polyline's header, then its VERTEX entities up to SEQEND. Another entity where a vertex or
// the SEQEND belongs (a damaged file) ends the polyline with the vertices it has, and is read next.
function readPolyline(scanner, group) {
  const entity = readGroups(scanner, { type: group.value, vertices: [] }, polyline);
  const vertices = [];
  let at = scanner.lastReadGroup;
  while (!scanner.isEOF() && at.code === 0) {
    if (at.value === 'VERTEX') {
      vertices.push(readGroups(scanner, { type: at.value }, vertex));
      at = scanner.lastReadGroup;
    } else {
      if (at.value === 'SEQEND') readGroups(scanner, { type: at.value }, none);
      break;
    }
  }
  entity.vertices = vertices;
  return entity;
}

function reader(name, own, fields = () => ({})) {
  return { ForEntityName: name, parseEntity: (scanner, group) => readGroups(scanner, { type: group.value, ...fields() }, own) };
}

// The readers by entity name.
export function commonReaders() {
  return [
    reader('LINE', line, () => ({ vertices: [] })),
    reader('CIRCLE', circle),
    reader('ARC', arc),
    reader('POINT', point),
    reader('SOLID', solid, () => ({ points: [] })),
    reader('ELLIPSE', ellipse),
    reader('INSERT', insert),
    reader('DIMENSION', dimension),
    reader('SPLINE', spline),
    { ForEntityName: 'LWPOLYLINE', parseEntity: readLightPolyline },
    { ForEntityName: 'POLYLINE', parseEntity: readPolyline },
  ];
}
