// How each kind of entity is drawn: one function per kind, each given the entity (in its read
// form), where it is drawn (`at`: its pen, transform, layer and colour, its depth in inserts) and
// the drawing being built (`into`: blocks, texts, notices and the drawing of a block's entities).
import {
  IDENTITY, applyInPlace, applyToPoint, arcRun, bulgePoints, ellipsePoints, multiply, rotation, scaling, splinePoints, translation,
} from './geometry.js';
import { boundaryRings, clipPattern, islandRings, patternLines } from './hatch.js';
import { resolveRawColor } from './colour.js';
import { newRun, runOf } from './runs.js';

const MAX_ARRAY_COPIES = 10000;
export const CLIPPED_BY_OUTLINE = 65536;

// Adds an entity's paths and fills: its coordinates in its plane become typed runs in the
// drawing's, tagged with its layers, colour and the entity a click selects. The drawing's extent
// grows with each run while its points are at hand.
export class Pen {
  // sink: the drawing's paths and fills, and the extent of their coordinates so far.
  constructor(sink, matrix, tags, color, source) {
    this.sink = sink;
    this.matrix = matrix;
    this.tags = tags;
    this.color = color;
    this.source = source;
  }

  run(coords) {
    const typed = coords instanceof Float64Array ? coords : runOf(coords);
    return this.matrix === IDENTITY ? typed : applyInPlace(this.matrix, typed);
  }

  // snap: the vertices the run was made from, a circle's or arc's centre and radius, and for
  // bulged outlines their bulges, from which lengths and areas are exact.
  path(coords, closed = false, segments = false, snap = null) {
    if (coords.length < 4) return null;
    const matrix = this.matrix;
    const path = { layers: this.tags, color: this.color, coords: this.run(coords), closed, segments, source: this.source };
    if (snap?.vertices) path.vertices = this.run(snap.vertices);
    const det = matrix[0] * matrix[3] - matrix[1] * matrix[2];
    if (snap?.bulges && isSimilarity(matrix)) path.bulges = det < 0 ? snap.bulges.map((b) => -b) : snap.bulges;
    if (snap?.center) {
      // Circles and arcs keep their centre and radius for measuring and snapping.
      const [cx, cy] = applyToPoint(matrix, snap.center.x, snap.center.y);
      const r = snap.radius * Math.sqrt(Math.abs(det));
      path.shape = { cx, cy, r };
      if (!closed) path.shape.ends = [[path.coords[0], path.coords[1]], [path.coords[path.coords.length - 2], path.coords[path.coords.length - 1]]];
    }
    this.sink.grow(path.coords);
    this.sink.paths.push(path);
    return path;
  }

  fill(coords, rings = null) {
    if (coords.length < 6) return;
    const fill = { layers: this.tags, color: this.color, coords: this.run(coords), source: this.source };
    if (rings) fill.rings = rings.map((r) => this.run(r));
    this.sink.grow(fill.coords);
    this.sink.fills.push(fill);
  }

  arrow(tip, from, size) {
    const dx = from.x - tip.x;
    const dy = from.y - tip.y;
    const length = Math.hypot(dx, dy);
    if (!(length > 0) || !(size > 0)) return;
    const ux = dx / length;
    const uy = dy / length;
    const bx = tip.x + ux * size;
    const by = tip.y + uy * size;
    const w = size / 6;
    this.fill([tip.x, tip.y, bx - uy * w, by + ux * w, bx + uy * w, by - ux * w]);
  }
}

// A transform that keeps circles round (turns, mirrors and uniform scales).
function isSimilarity(m) {
  return Math.abs(Math.hypot(m[0], m[1]) - Math.hypot(m[2], m[3])) < 1e-9 * Math.hypot(m[0], m[1]) && Math.abs(m[0] * m[2] + m[1] * m[3]) < 1e-9 * (m[0] * m[0] + m[1] * m[1]);
}

// The x and y of points ({ x, y }) one after another.
export function xyOf(points) {
  const out = newRun(points.length * 2);
  for (let i = 0; i < points.length; i++) {
    out[2 * i] = points[i].x;
    out[2 * i + 1] = points[i].y;
  }
  return out;
}

// The transform of a block placed with its base point at a point, turned by an angle (radians)
// and scaled; cell moves an array's copy along the turned axes.
export function placement(position, angle, xScale, yScale, base, cell = IDENTITY) {
  return multiply(translation(position.x, position.y), multiply(rotation(angle), multiply(cell, multiply(
    scaling(xScale, yScale), translation(-base.x, -base.y)))));
}

// The moves from an array insert's first copy to each of its copies (MINSERT): columns along
// its turned x axis, rows along its y; one move, none, for a plain insert. Its attributes,
// placed at the first copy, move the same way.
export function arrayCells(entity) {
  const angle = ((entity.rotation || 0) * Math.PI) / 180;
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const columns = Math.max(1, entity.columnCount || 1);
  const rows = Math.max(1, entity.rowCount || 1);
  if (columns === 1 && rows === 1) return [IDENTITY];
  const cells = [];
  for (let r = 0; r < rows && cells.length < MAX_ARRAY_COPIES; r++) {
    for (let k = 0; k < columns && cells.length < MAX_ARRAY_COPIES; k++) {
      const x = k * (entity.columnSpacing || 0);
      const y = r * (entity.rowSpacing || 0);
      cells.push(translation(x * c - y * s, x * s + y * c));
    }
  }
  return cells;
}

function leaderArrow(points) {
  const first = Math.hypot(points[1].x - points[0].x, points[1].y - points[0].y);
  let total = 0;
  for (let i = 1; i < points.length; i++) total += Math.hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  return Math.min(first / 2, total / 8);
}

function drawLine(entity, at) {
  const [a, b] = entity.vertices || [];
  if (a && b) at.pen.path(Float64Array.of(a.x, a.y, b.x, b.y));
}

function drawPolyline(entity, at) {
  const vertices = (entity.vertices || []).filter((v) => Number.isFinite(v.x) && Number.isFinite(v.y));
  if (entity.isPolyfaceMesh || entity.is3dPolygonMesh) {
    // Meshes: their vertices are drawn as points joined in order, which shows the outline.
    at.pen.path(xyOf(vertices));
    return;
  }
  if (vertices.length < 2) return;
  const closed = Boolean(entity.shape);
  const coords = [vertices[0].x, vertices[0].y];
  const count = closed ? vertices.length : vertices.length - 1;
  let bulged = false;
  for (let i = 0; i < count; i++) {
    const from = vertices[i];
    const to = vertices[(i + 1) % vertices.length];
    if (from.bulge) bulged = true;
    bulgePoints(from.x, from.y, to.x, to.y, from.bulge || 0, coords);
  }
  const snap = { vertices: xyOf(vertices) };
  if (bulged) snap.bulges = vertices.map((v) => v.bulge || 0);
  at.pen.path(coords, closed, false, snap);
}

function drawCircle(entity, at) {
  if (entity.center && entity.radius > 0) {
    at.pen.path(arcRun(entity.center.x, entity.center.y, entity.radius, 0, Math.PI * 2), true, false, entity);
  }
}

function drawArc(entity, at) {
  if (entity.center && entity.radius > 0) {
    at.pen.path(arcRun(entity.center.x, entity.center.y, entity.radius, entity.startAngle || 0, entity.endAngle ?? Math.PI * 2), false, false, entity);
  }
}

function drawEllipse(entity, at) {
  const { center, majorAxisEndPoint: major } = entity;
  if (!center || !major || !(entity.axisRatio > 0)) return;
  const start = entity.startAngle ?? 0;
  const end = entity.endAngle ?? Math.PI * 2;
  const full = Math.abs(end - start - Math.PI * 2) < 1e-9;
  at.pen.path(ellipsePoints(center.x, center.y, major.x, major.y, entity.axisRatio, start, end), full);
}

function drawSpline(entity, at) {
  const control = (entity.controlPoints || []).map((p) => [p.x, p.y]);
  const coords = splinePoints(control, entity.knotValues || [], entity.degreeOfSplineCurve || 3);
  if (coords) at.pen.path(coords, Boolean(entity.closed));
  else if (entity.fitPoints?.length >= 2) at.pen.path(xyOf(entity.fitPoints));
  else if (control.length >= 2) at.pen.path(control.flat());
}

function drawSolid(entity, at) {
  // The third and fourth corners are stored crosswise.
  const p = (entity.points || []).filter(Boolean);
  if (p.length < 3) return;
  const corners = p.length === 4 ? [p[0], p[1], p[3], p[2]] : p;
  at.pen.fill(xyOf(corners));
}

function drawFace(entity, at) {
  // Bits 1, 2, 4 and 8 hide the first to fourth edges.
  const p = entity.corners || (entity.vertices || []).filter(Boolean);
  if (p.length < 3) return;
  const hidden = entity.hidden || 0;
  const coords = [];
  for (let i = 0; i < p.length; i++) {
    if (hidden & (1 << i)) continue;
    const q = p[(i + 1) % p.length];
    coords.push(p[i].x, p[i].y, q.x, q.y);
  }
  at.pen.path(coords, false, true);
}

function drawHatch(entity, at, into) {
  const rings = islandRings(boundaryRings(entity), entity.style || 0);
  if (!rings.length) return;
  if (entity.solid || entity.gradient) {
    at.pen.fill(rings.flatMap((r) => [...r]), rings);
    return;
  }
  const lines = patternLines(entity);
  const segments = lines && clipPattern(lines, rings);
  if (segments) {
    at.pen.path(segments.flat(), false, true);
    return;
  }
  for (const ring of rings) at.pen.path([...ring], true);
  const name = entity.pattern || 'without a name';
  into.notice(`hatch:${name}`, lines
    ? `hatch pattern ${name} is too fine to draw and is shown as its boundary`
    : `hatch pattern ${name} is not known and is shown as its boundary`);
}

function drawImage(entity, at, into) {
  const { origin, u, v, size } = entity;
  if (!origin || !u || !v) return;
  const p = (a, b) => [origin.x + u.x * a + v.x * b, origin.y + u.y * a + v.y * b];
  at.pen.path([...p(0, 0), ...p(size.x, 0), ...p(size.x, size.y), ...p(0, size.y)], true);
  if (entity.type === 'IMAGE') into.image(entity);
}

function drawLeader(entity, at) {
  const v = entity.vertices;
  if (v.length < 2) return;
  at.pen.path(xyOf(v));
  if (entity.arrow) at.pen.arrow(v[0], v[1], leaderArrow(v));
}

function drawMultiLeader(entity, at, into) {
  let drawn = false;
  for (const line of entity.lines) {
    const points = line.end ? [...line.points, line.end] : line.points;
    if (points.length < 2) continue;
    at.pen.path(xyOf(points));
    at.pen.arrow(points[0], points[1], leaderArrow(points));
    drawn = true;
  }
  // Block content is drawn like an insert of its block at the content's place.
  const content = entity.block;
  const name = content && into.blockNameOf(content.handle);
  // A multileader with nothing to draw is one that could not be read: it is counted among
  // what is not shown.
  if (!drawn && !name && !(entity.text && entity.textPoint)) into.skip(entity.type);
  if (name) {
    const base = into.blocks[name].position || { x: 0, y: 0 };
    const placed = placement(content.position, content.rotation, content.scale.x || 1, content.scale.y || 1, base);
    into.drawBlock(name, [multiply(at.matrix, placed)], resolveRawColor(content.color, at.color, at.layer.color).color, at);
  }
  if (entity.text && entity.textPoint) {
    into.addMText({
      text: entity.text, position: entity.textPoint, height: entity.height, width: 0, attachment: 1, rotation: 0, lineSpacing: 1,
    }, at);
  }
}

function drawText(entity, at, into) {
  if (entity.flags & 1) return;
  let text = entity.text;
  if (entity.type === 'ATTDEF') {
    // In a block only constant attributes show their value; the others come as ATTRIBs of each
    // insert. A definition outside any block shows its tag.
    if (at.depth === 0) text = entity.tag;
    else if (!(entity.flags & 2)) return;
  }
  into.addText({ ...entity, text }, at);
}

function drawMText(entity, at, into) {
  into.addMText(entity, at);
}

function drawInsert(entity, at, into) {
  const block = into.blocks[entity.name];
  if (!block) return;
  const base = block.position || { x: 0, y: 0 };
  const position = entity.position || { x: 0, y: 0 };
  const angle = ((entity.rotation || 0) * Math.PI) / 180;
  const placed = placement(position, angle, entity.xScale ?? 1, entity.yScale ?? 1, base);
  const copies = arrayCells(entity).map((cell) => multiply(at.matrix, multiply(cell, placed)));
  into.drawBlock(entity.name, copies, at.color, at);
}

function drawDimension(entity, at, into) {
  if (into.blocks[entity.block]) {
    into.drawBlock(entity.block, [at.matrix], at.color, at);
    return;
  }
  dimensionFromGeometry(entity, (...run) => at.pen.path(...run), (t) => into.addMText(t, at));
}

// A viewport of a paper space draws its frame; the sheet draws the model in it. The sheet's own
// view draws nothing.
function drawViewport(entity, at, into) {
  // One clipped by an outline has that outline for its frame, drawn by its own entity.
  if (!entity.center || into.viewport(entity) || (entity.flags & CLIPPED_BY_OUTLINE && entity.clipHandle)) return;
  const { x, y } = entity.center;
  const w = entity.width / 2;
  const h = entity.height / 2;
  if (w > 0 && h > 0) at.pen.path([x - w, y - h, x + w, y - h, x + w, y + h, x - w, y + h], true);
}

// Entities that draw nothing of their own.
const nothing = () => {};

export const KINDS = {
  LINE: drawLine,
  LWPOLYLINE: drawPolyline,
  POLYLINE: drawPolyline,
  CIRCLE: drawCircle,
  ARC: drawArc,
  ELLIPSE: drawEllipse,
  SPLINE: drawSpline,
  SOLID: drawSolid,
  '3DFACE': drawFace,
  HATCH: drawHatch,
  IMAGE: drawImage,
  WIPEOUT: drawImage,
  LEADER: drawLeader,
  MULTILEADER: drawMultiLeader,
  MLEADER: drawMultiLeader,
  TEXT: drawText,
  ATTRIB: drawText,
  ATTDEF: drawText,
  MTEXT: drawMText,
  INSERT: drawInsert,
  DIMENSION: drawDimension,
  POINT: nothing,
  SEQEND: nothing,
  VIEWPORT: drawViewport,
};

// The value a dimension measures: the one the file keeps, else the distance between its points.
export function dimensionValue(entity) {
  if (entity.actualMeasurement !== undefined) return entity.actualMeasurement;
  const kind = (entity.dimensionType || 0) & 7;
  const p1 = entity.linearOrAngularPoint1;
  const p2 = entity.linearOrAngularPoint2;
  const at = entity.anchorPoint;
  if ((kind === 0 || kind === 1) && p1 && p2 && at) {
    const angle = kind === 0 ? ((entity.angle || 0) * Math.PI) / 180 : Math.atan2(p2.y - p1.y, p2.x - p1.x);
    return Math.abs((p2.x - p1.x) * Math.cos(angle) + (p2.y - p1.y) * Math.sin(angle));
  }
  if ((kind === 3 || kind === 4) && at && entity.diameterOrRadiusPoint) {
    const q = entity.diameterOrRadiusPoint;
    return Math.hypot(q.x - at.x, q.y - at.y);
  }
  return undefined;
}

// A dimension whose block is missing: extension and dimension lines of linear dimensions, and
// the measurement text at its place for every kind.
function dimensionFromGeometry(entity, addPath, addLabel) {
  const kind = (entity.dimensionType || 0) & 7;
  const p1 = entity.linearOrAngularPoint1;
  const p2 = entity.linearOrAngularPoint2;
  const at = entity.anchorPoint;
  if ((kind === 0 || kind === 1) && p1 && p2 && at) {
    const angle = kind === 0 ? ((entity.angle || 0) * Math.PI) / 180 : Math.atan2(p2.y - p1.y, p2.x - p1.x);
    const dx = Math.cos(angle);
    const dy = Math.sin(angle);
    const project = (p) => {
      const t = (p.x - at.x) * dx + (p.y - at.y) * dy;
      return { x: at.x + dx * t, y: at.y + dy * t };
    };
    const q1 = project(p1);
    const q2 = project(p2);
    addPath([p1.x, p1.y, q1.x, q1.y]);
    addPath([p2.x, p2.y, q2.x, q2.y]);
    addPath([q1.x, q1.y, q2.x, q2.y]);
  } else if ((kind === 3 || kind === 4) && at && entity.diameterOrRadiusPoint) {
    const q = entity.diameterOrRadiusPoint;
    addPath([at.x, at.y, q.x, q.y]);
  }
  const measured = dimensionValue(entity);
  const value = measured === undefined ? '' : Number(measured.toPrecision(6)).toString();
  const text = entity.text && entity.text !== '<>' ? entity.text.replace('<>', value) : value;
  const place = entity.middleOfText;
  if (text && place) {
    const size = Math.max(Math.hypot((p2?.x ?? 0) - (p1?.x ?? 0), (p2?.y ?? 0) - (p1?.y ?? 0)) / 15, 1e-3);
    addLabel({ text, position: place, height: size, width: 0, attachment: 5, rotation: entity.angle || 0, lineSpacing: 1 });
  }
}
