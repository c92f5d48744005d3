// Turns a parsed DXF document into what the viewer draws: point runs, filled outlines and texts,
// each tagged with its layers and resolved colour, in world coordinates.
import ACI from 'dxf-parser/dist/AutoCadColorIndex.js';
import { readFace, readHatch, readImage, readLeader, readMText, readMultiLeader, readText } from './entities.js';
import {
  IDENTITY, applyInPlace, applyToPoint, arcRun, bulgePoints, ellipsePoints, multiply, rotation, scaling, splinePoints, translation,
} from './geometry.js';
import { units_of } from '../shared/paper.js';
import { boundaryRings, clipPattern, patternLines } from './hatch.js';
import { newRun, runOf } from './runs.js';
import { cleanSpecials, decodeDxfString, parseMText, stackRows, textWidth, wrapRuns } from './text.js';

const BY_BLOCK = 0;
const BY_LAYER = 256;
const MAX_DEPTH = 16;
const MAX_ARRAY_COPIES = 10000;
const DEFAULT_COLOR = 0xffffff;

function hex(color) {
  return `#${(color & 0xffffff).toString(16).padStart(6, '0')}`;
}

// Entities with an extrusion direction of -Z (mirrored in their plane) have their x axis reversed.
function planeMatrix(entity) {
  const z = entity.extrusionZ ?? entity.extrusionDirectionZ ?? entity.extrusionDirection?.z;
  return z !== undefined && z < 0 ? [-1, 0, 0, 1, 0, 0] : IDENTITY;
}

// Entities read group by group come in as their groups; they are turned into their fields here.
function normalise(entity) {
  if (!entity.groups) return entity;
  const common = {
    type: entity.type,
    handle: entity.handle,
    layer: entity.layer,
    colorIndex: entity.colorIndex,
    color: entity.trueColor ?? (entity.colorIndex !== undefined ? ACI[Math.abs(entity.colorIndex)] : undefined),
    visible: entity.visible,
    inPaperSpace: entity.inPaperSpace,
  };
  switch (entity.type) {
    case 'TEXT':
    case 'ATTRIB':
    case 'ATTDEF':
      return Object.assign(readText(entity), common);
    case 'MTEXT':
      return Object.assign(readMText(entity), common);
    case 'HATCH':
      return Object.assign(readHatch(entity), common);
    case '3DFACE':
      return Object.assign(readFace(entity), common);
    case 'IMAGE':
    case 'WIPEOUT':
      return Object.assign(readImage(entity), common);
    case 'LEADER':
      return Object.assign(readLeader(entity), common);
    case 'MULTILEADER':
    case 'MLEADER':
      return Object.assign(readMultiLeader(entity), common);
    default:
      return common;
  }
}

// Adds an entity's paths and fills: its coordinates in its plane become typed runs in the
// drawing's, tagged with its layers and colour. The drawing's extent grows with each run while
// its points are at hand.
class Pen {
  // sink: the drawing's paths and fills, and the extent of their coordinates so far.
  constructor(sink, matrix, tags, color) {
    this.sink = sink;
    this.matrix = matrix;
    this.tags = tags;
    this.color = color;
  }

  run(coords) {
    const typed = coords instanceof Float64Array ? coords : runOf(coords);
    return this.matrix === IDENTITY ? typed : applyInPlace(this.matrix, typed);
  }

  path(coords, closed = false, segments = false, snap = null) {
    if (coords.length < 4) return;
    const matrix = this.matrix;
    const path = { layers: this.tags, color: this.color, coords: this.run(coords), closed, segments };
    if (snap?.vertices) path.vertices = this.run(snap.vertices);
    if (snap?.center) {
      // Circles and arcs keep their centre and radius for measuring and snapping.
      const [cx, cy] = applyToPoint(matrix, snap.center.x, snap.center.y);
      const r = snap.radius * Math.sqrt(Math.abs(matrix[0] * matrix[3] - matrix[1] * matrix[2]));
      path.shape = { cx, cy, r };
      if (!closed) path.shape.ends = [[path.coords[0], path.coords[1]], [path.coords[path.coords.length - 2], path.coords[path.coords.length - 1]]];
    }
    growBounds(this.sink.extent, path.coords);
    this.sink.paths.push(path);
  }

  fill(coords, rings = null) {
    if (coords.length < 6) return;
    const fill = { layers: this.tags, color: this.color, coords: this.run(coords) };
    if (rings) fill.rings = rings.map((r) => this.run(r));
    growBounds(this.sink.extent, fill.coords);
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

// The x and y of points ({ x, y }) one after another.
function xyOf(points) {
  const out = newRun(points.length * 2);
  for (let i = 0; i < points.length; i++) {
    out[2 * i] = points[i].x;
    out[2 * i + 1] = points[i].y;
  }
  return out;
}

const TEXT_SPACING = 5 / 3;

// options.styles: text styles by upper-case name ({ vertical, widthFactor, oblique });
// options.blockRecords: block names by the handle of their block record.
export function buildDrawing(dxf, options = {}) {
  const styles = options.styles || new Map();
  const layers = new Map();
  for (const [rawName, layer] of Object.entries(dxf.tables?.layer?.layers || {})) {
    const name = decodeDxfString(rawName);
    layers.set(name, {
      name,
      color: hex(layer.color ?? DEFAULT_COLOR),
      visible: layer.visible !== false && !layer.frozen,
      count: 0,
    });
  }
  const layerOf = (name) => {
    let layer = layers.get(name);
    if (!layer) {
      layer = { name, color: hex(DEFAULT_COLOR), visible: true, count: 0 };
      layers.set(name, layer);
    }
    return layer;
  };
  const blocks = dxf.blocks || {};
  const paths = [];
  const fills = [];
  const texts = [];
  const sink = { paths, fills, extent: noBounds() };
  const skipped = new Map();
  const counts = new Map();
  const notices = new Map();
  const notice = (key, text) => notices.set(key, text);
  let images = 0;
  const blockNames = new Set();
  // Block records name their blocks by handle; a block whose record the table lacks names its
  // record as its owner.
  let recordNames = null;
  const blockNameOf = (handle) => {
    if (!recordNames) {
      recordNames = new Map();
      for (const [name, block] of Object.entries(blocks)) if (block.ownerHandle) recordNames.set(String(block.ownerHandle).toUpperCase(), name);
      for (const [h, name] of options.blockRecords || []) recordNames.set(h.toUpperCase(), name);
    }
    const name = handle && recordNames.get(String(handle).toUpperCase());
    return name && blocks[name] ? name : null;
  };
  // Layer names as written and decoded; the layer tags of items, one array for each layer within
  // the same inserts, so the items of a layer share theirs.
  const names = new Map();
  const decodedName = (raw) => {
    let name = names.get(raw);
    if (name === undefined) {
      name = decodeDxfString(raw);
      names.set(raw, name);
    }
    return name;
  };
  const tagsFor = (ctx, layerName) => {
    if (ctx.layers.includes(layerName)) return ctx.layers;
    let tags = ctx.tagged.get(layerName);
    if (!tags) {
      tags = [...ctx.layers, layerName];
      ctx.tagged.set(layerName, tags);
    }
    return tags;
  };

  // ctx: the transform, the layers of the inserts around the entity, the insert's layer and colour.
  const emit = (raw, ctx, depth, stack) => {
    const entity = normalise(raw);
    if (entity.inPaperSpace || entity.visible === false) return;
    const ownLayer = decodedName(entity.layer || '0');
    const layerName = ownLayer === '0' && ctx.layer ? ctx.layer : ownLayer;
    const layer = layerOf(layerName);
    let color;
    if (entity.colorIndex === BY_BLOCK) color = ctx.color ?? layer.color;
    else if (entity.colorIndex === BY_LAYER || entity.color === undefined) color = layer.color;
    else color = hex(entity.color);
    const tags = tagsFor(ctx, layerName);
    const plane = planeMatrix(entity);
    const matrix = plane === IDENTITY ? ctx.matrix : multiply(ctx.matrix, plane);
    const pen = new Pen(sink, matrix, tags, color);
    const type = entity.type;
    if (type === 'SEQEND') return;
    // A block's entities drawn through each transform, in the layer and by-block colour of the
    // entity that places them.
    const drawBlock = (name, copies, blockColor) => {
      if (depth >= MAX_DEPTH || stack.includes(name)) return;
      if (type !== 'DIMENSION') blockNames.add(name);
      const inner = { layers: tags, tagged: new Map(), layer: layerName, color: blockColor };
      const within = [...stack, name];
      for (const copy of copies) {
        const placed = { ...inner, matrix: copy };
        for (const child of blocks[name].entities || []) emit(child, placed, depth + 1, within);
      }
    };
    counts.set(type, (counts.get(type) || 0) + 1);
    if (depth === 0) layer.count++;

    switch (type) {
      case 'LINE': {
        const [a, b] = entity.vertices || [];
        if (a && b) pen.path(Float64Array.of(a.x, a.y, b.x, b.y));
        break;
      }
      case 'LWPOLYLINE':
      case 'POLYLINE': {
        const vertices = (entity.vertices || []).filter((v) => Number.isFinite(v.x) && Number.isFinite(v.y));
        if (entity.isPolyfaceMesh || entity.is3dPolygonMesh) {
          // Meshes: their vertices are drawn as points joined in order, which shows the outline.
          pen.path(xyOf(vertices));
          break;
        }
        if (vertices.length < 2) break;
        const closed = Boolean(entity.shape);
        const coords = [vertices[0].x, vertices[0].y];
        const count = closed ? vertices.length : vertices.length - 1;
        for (let i = 0; i < count; i++) {
          const from = vertices[i];
          const to = vertices[(i + 1) % vertices.length];
          bulgePoints(from.x, from.y, to.x, to.y, from.bulge || 0, coords);
        }
        pen.path(coords, closed, false, { vertices: xyOf(vertices) });
        break;
      }
      case 'CIRCLE':
        if (entity.center && entity.radius > 0) {
          pen.path(arcRun(entity.center.x, entity.center.y, entity.radius, 0, Math.PI * 2), true, false, entity);
        }
        break;
      case 'ARC':
        if (entity.center && entity.radius > 0) {
          pen.path(arcRun(entity.center.x, entity.center.y, entity.radius, entity.startAngle || 0, entity.endAngle ?? Math.PI * 2), false, false, entity);
        }
        break;
      case 'ELLIPSE': {
        const { center, majorAxisEndPoint: major } = entity;
        if (center && major && entity.axisRatio > 0) {
          const start = entity.startAngle ?? 0;
          const end = entity.endAngle ?? Math.PI * 2;
          const full = Math.abs(end - start - Math.PI * 2) < 1e-9;
          pen.path(ellipsePoints(center.x, center.y, major.x, major.y, entity.axisRatio, start, end), full);
        }
        break;
      }
      case 'SPLINE': {
        const control = (entity.controlPoints || []).map((p) => [p.x, p.y]);
        const coords = splinePoints(control, entity.knotValues || [], entity.degreeOfSplineCurve || 3);
        if (coords) pen.path(coords, Boolean(entity.closed));
        else if (entity.fitPoints?.length >= 2) pen.path(xyOf(entity.fitPoints));
        else if (control.length >= 2) pen.path(control.flat());
        break;
      }
      case 'SOLID': {
        // The third and fourth corners are stored crosswise.
        const p = (entity.points || []).filter(Boolean);
        if (p.length >= 3) {
          const corners = p.length === 4 ? [p[0], p[1], p[3], p[2]] : p;
          pen.fill(xyOf(corners));
        }
        break;
      }
      case '3DFACE': {
        // Bits 1, 2, 4 and 8 hide the first to fourth edges.
        const p = entity.corners || (entity.vertices || []).filter(Boolean);
        if (p.length < 3) break;
        const hidden = entity.hidden || 0;
        const coords = [];
        for (let i = 0; i < p.length; i++) {
          if (hidden & (1 << i)) continue;
          const q = p[(i + 1) % p.length];
          coords.push(p[i].x, p[i].y, q.x, q.y);
        }
        pen.path(coords, false, true);
        break;
      }
      case 'HATCH': {
        const rings = boundaryRings(entity);
        if (!rings.length) break;
        if (entity.solid || entity.gradient) {
          pen.fill(rings.flatMap((r) => [...r]), rings);
          break;
        }
        const lines = patternLines(entity);
        const segments = lines && clipPattern(lines, rings);
        if (segments) {
          pen.path(segments.flat(), false, true);
        } else {
          for (const ring of rings) pen.path([...ring], true);
          const name = entity.pattern || 'without a name';
          notice(`hatch:${name}`, lines
            ? `hatch pattern ${name} is too fine to draw and is shown as its boundary`
            : `hatch pattern ${name} is not known and is shown as its boundary`);
        }
        break;
      }
      case 'IMAGE':
      case 'WIPEOUT': {
        const { origin, u, v, size } = entity;
        if (!origin || !u || !v) break;
        const at = (a, b) => [origin.x + u.x * a + v.x * b, origin.y + u.y * a + v.y * b];
        pen.path([...at(0, 0), ...at(size.x, 0), ...at(size.x, size.y), ...at(0, size.y)], true);
        if (type === 'IMAGE') images++;
        break;
      }
      case 'LEADER': {
        const v = entity.vertices;
        if (v.length < 2) break;
        pen.path(xyOf(v));
        if (entity.arrow) pen.arrow(v[0], v[1], leaderArrow(v));
        break;
      }
      case 'MULTILEADER':
      case 'MLEADER': {
        let drawn = false;
        for (const line of entity.lines) {
          const points = line.end ? [...line.points, line.end] : line.points;
          if (points.length < 2) continue;
          pen.path(xyOf(points));
          pen.arrow(points[0], points[1], leaderArrow(points));
          drawn = true;
        }
        // Block content is drawn like an insert of its block at the content's place.
        const content = entity.block;
        const name = content && blockNameOf(content.handle);
        // A multileader with nothing to draw is one that could not be read: it is counted among
        // what is not shown.
        if (!drawn && !name && !(entity.text && entity.textPoint)) skipped.set(type, (skipped.get(type) || 0) + 1);
        if (name) {
          const base = blocks[name].position || { x: 0, y: 0 };
          const at = placement(content.position, content.rotation, content.scale.x || 1, content.scale.y || 1, base);
          drawBlock(name, [multiply(matrix, at)], rawColor(content.color, color, layer.color));
        }
        if (entity.text && entity.textPoint) {
          addMText({
            text: entity.text, position: entity.textPoint, height: entity.height, width: 0, attachment: 1,
            rotation: 0, lineSpacing: 1,
          }, matrix, tags, color);
        }
        break;
      }
      case 'TEXT':
      case 'ATTRIB':
      case 'ATTDEF': {
        if (entity.flags & 1) break;
        let text = entity.text;
        if (type === 'ATTDEF') {
          // In a block only constant attributes show their value; the others come as ATTRIBs
          // of each insert. A definition outside any block shows its tag.
          if (depth === 0) text = entity.tag;
          else if (!(entity.flags & 2)) break;
        }
        addText({ ...entity, text }, matrix, tags, color);
        break;
      }
      case 'MTEXT':
        addMText(entity, matrix, tags, color);
        break;
      case 'INSERT':
      case 'DIMENSION': {
        const name = type === 'INSERT' ? entity.name : entity.block;
        const block = blocks[name];
        if (!block && type === 'DIMENSION') {
          dimensionFromGeometry(entity, (...run) => pen.path(...run), (t) => addMText(t, matrix, tags, color));
          break;
        }
        if (!block) break;
        if (type === 'DIMENSION') {
          drawBlock(name, [matrix], color);
          break;
        }
        const base = block.position || { x: 0, y: 0 };
        const position = entity.position || { x: 0, y: 0 };
        const angle = ((entity.rotation || 0) * Math.PI) / 180;
        const columns = Math.max(1, entity.columnCount || 1);
        const rows = Math.max(1, entity.rowCount || 1);
        const copies = [];
        for (let r = 0; r < rows && copies.length < MAX_ARRAY_COPIES; r++) {
          for (let c = 0; c < columns && copies.length < MAX_ARRAY_COPIES; c++) {
            const cell = translation(c * (entity.columnSpacing || 0), r * (entity.rowSpacing || 0));
            copies.push(multiply(matrix, placement(position, angle, entity.xScale ?? 1, entity.yScale ?? 1, base, cell)));
          }
        }
        drawBlock(name, copies, color);
        break;
      }
      case 'POINT':
        break;
      default:
        skipped.set(type, (skipped.get(type) || 0) + 1);
    }
  };

  // Places a text whose anchor, direction and height are given in the entity's plane.
  const place = (matrix, anchor, angle, height) => {
    const [x, y] = applyToPoint(matrix, anchor.x, anchor.y);
    const ux = matrix[0] * Math.cos(angle) + matrix[2] * Math.sin(angle);
    const uy = matrix[1] * Math.cos(angle) + matrix[3] * Math.sin(angle);
    const vx = -matrix[0] * Math.sin(angle) + matrix[2] * Math.cos(angle);
    const vy = -matrix[1] * Math.sin(angle) + matrix[3] * Math.cos(angle);
    const across = Math.hypot(vx, vy);
    return { x, y, height: height * across, rotation: Math.atan2(uy, ux), stretch: Math.hypot(ux, uy) / (across || 1) };
  };

  const addText = (entity, matrix, tags, color) => {
    const text = cleanSpecials(decodeDxfString(entity.text || ''));
    if (!text.trim() || !entity.startPoint) return;
    const style = styles.get(String(entity.style || '').toUpperCase()) || {};
    const h = entity.halign || 0;
    const v = entity.valign || 0;
    let anchor = entity.startPoint;
    let angle = ((entity.rotation || 0) * Math.PI) / 180;
    let align = ['left', 'center', 'right', 'left', 'center', 'left'][h] || 'left';
    let baseline = h === 4 ? 'middle' : ['alphabetic', 'bottom', 'middle', 'top'][v] || 'alphabetic';
    let fit = null;
    if ((h === 3 || h === 5) && entity.endPoint) {
      // Aligned and fitted texts run from the first point to the second on the baseline.
      const end = entity.endPoint;
      angle = Math.atan2(end.y - anchor.y, end.x - anchor.x);
      fit = { mode: h === 3 ? 'aligned' : 'fit', width: Math.hypot(end.x - anchor.x, end.y - anchor.y) };
      align = 'left';
      baseline = 'alphabetic';
    } else if ((h || v) && entity.endPoint) {
      anchor = entity.endPoint;
    }
    const placed = place(matrix, anchor, angle, entity.height || 1);
    const generation = entity.generation || 0;
    texts.push({
      layers: tags,
      color,
      x: placed.x,
      y: placed.y,
      height: placed.height,
      rotation: placed.rotation,
      lines: [text],
      align,
      baseline,
      widthFactor: (entity.widthFactor ?? style.widthFactor ?? 1) * placed.stretch || 1,
      oblique: (((entity.oblique ?? style.oblique ?? 0) * Math.PI) / 180),
      mirrorX: Boolean(generation & 2),
      mirrorY: Boolean(generation & 4),
      fit: fit && { mode: fit.mode, width: fit.width * placed.height / (entity.height || 1) },
      vertical: Boolean(style.vertical),
      spacing: TEXT_SPACING,
    });
    const last = texts[texts.length - 1];
    last.width = last.fit ? last.fit.width : textWidth(text, last.height) * last.widthFactor;
    if (last.vertical) last.width = last.height;
  };

  const addMText = (entity, matrix, tags, color) => {
    if (!entity.text || !entity.position) return;
    const height = entity.height || 1;
    const parsed = parseMText(decodeDxfString(entity.text), height);
    if (!parsed.text.trim()) return;
    const angle = entity.direction
      ? Math.atan2(entity.direction.y, entity.direction.x)
      : ((entity.rotation || 0) * Math.PI) / 180;
    const point = (entity.attachment || entity.attachmentPoint || 1) - 1;
    const align = ['left', 'center', 'right'][point % 3] || 'left';
    const baseline = ['top', 'middle', 'bottom'][Math.floor(point / 3)] || 'top';
    const spacing = TEXT_SPACING * (entity.lineSpacing || 1);
    const columned = entity.columnType > 0 && entity.columnWidth > 0;
    const runs = parsed.runs.map((run) => ({ ...run, color: run.color === null ? null : hex(run.color) }));
    const rows = wrapRuns(runs, height, columned ? entity.columnWidth : entity.width);
    // Columns: rows flow down a column until its height is full or a column break ends it, then
    // on to the next; the last of a counted set of columns takes the rest. Without columns a
    // column break only starts a new line.
    const groups = [];
    if (columned) {
      const columnHeight = (i) => entity.columnHeights?.[i] || entity.rectHeight || Infinity;
      const fits = (i) => Math.max(1, Math.floor((columnHeight(i) - height) / (height * spacing)) + 1);
      let column = [];
      for (const row of rows) {
        const last = entity.columnCount > 0 && groups.length === entity.columnCount - 1;
        if (column.length && !last && (row.columnBreak || column.length >= fits(groups.length))) {
          groups.push(column);
          column = [];
        }
        column.push(row);
      }
      groups.push(column);
    } else {
      groups.push(rows);
    }
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    groups.forEach((column, i) => {
      const shift = i * ((entity.columnWidth || 0) + (entity.columnGutter || 0));
      const anchor = { x: entity.position.x + c * shift, y: entity.position.y + s * shift };
      const placed = place(matrix, anchor, angle, height);
      // Rows are laid out in the entity's units and drawn scaled to the placed height.
      const k = placed.height / height;
      const stack = stackRows(column, spacing, align, baseline);
      texts.push({
        layers: tags,
        color,
        x: placed.x,
        y: placed.y,
        height: placed.height,
        rotation: placed.rotation,
        lines: column.map((row) => row.runs.map((run) => run.text).join('')),
        rows: stack.rows.map((row) => ({
          y: row.y * k,
          runs: row.runs.map((run) => ({ ...run, x: run.x * k, width: run.width * k, height: run.height * k })),
        })),
        align,
        baseline,
        widthFactor: placed.stretch || 1,
        oblique: 0,
        spacing,
        width: stack.width * k * (placed.stretch || 1),
        tall: stack.tall * k,
      });
    });
  };

  const top = { matrix: IDENTITY, layers: [], tagged: new Map(), layer: null, color: null };
  for (const entity of dxf.entities || []) emit(entity, top, 0, []);
  if (images) notice('images', `${images} image${images === 1 ? '' : 's'} shown as frame${images === 1 ? '' : 's'}: images are not loaded`);

  const units = units_of(dxf.header?.$INSUNITS);
  return {
    layers, paths, fills, texts, counts, skipped, notices, units, blocks: [...blockNames],
    bounds: textBounds(sink.extent, texts),
  };
}

// The transform of a block placed with its base point at a point, turned by an angle (radians)
// and scaled; cell moves an array's copy along the turned axes.
function placement(position, angle, xScale, yScale, base, cell = IDENTITY) {
  return multiply(translation(position.x, position.y), multiply(rotation(angle), multiply(cell, multiply(
    scaling(xScale, yScale), translation(-base.x, -base.y)))));
}

// Multileaders keep a colour as one raw number whose top byte says how to read it: by layer
// (0xC0), by block (0xC1), a true colour in the low three bytes (0xC2) or an index in the low
// byte (0xC3).
function rawColor(raw, byBlock, byLayer) {
  if (raw === undefined) return byBlock;
  const method = (raw >>> 24) & 0xff;
  if (method === 0xc0) return byLayer;
  if (method === 0xc2) return hex(raw & 0xffffff);
  if (method === 0xc3 && (raw & 0xff) > 0) return hex(ACI[raw & 0xff]);
  return byBlock;
}

function leaderArrow(points) {
  const first = Math.hypot(points[1].x - points[0].x, points[1].y - points[0].y);
  let total = 0;
  for (let i = 1; i < points.length; i++) total += Math.hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  return Math.min(first / 2, total / 8);
}

// A dimension whose block is missing: extension and dimension lines of linear dimensions, and
// the measurement text at its place for every kind.
function dimensionFromGeometry(entity, addPath, addLabel) {
  const kind = (entity.dimensionType || 0) & 7;
  const p1 = entity.linearOrAngularPoint1;
  const p2 = entity.linearOrAngularPoint2;
  const at = entity.anchorPoint;
  let measured = entity.actualMeasurement;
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
    measured ??= Math.hypot(q2.x - q1.x, q2.y - q1.y);
  } else if ((kind === 3 || kind === 4) && at && entity.diameterOrRadiusPoint) {
    const q = entity.diameterOrRadiusPoint;
    addPath([at.x, at.y, q.x, q.y]);
    measured ??= Math.hypot(q.x - at.x, q.y - at.y);
  }
  const value = measured === undefined ? '' : Number(measured.toPrecision(6)).toString();
  const text = entity.text && entity.text !== '<>' ? entity.text.replace('<>', value) : value;
  const place = entity.middleOfText;
  if (text && place) {
    const size = Math.max(Math.hypot((p2?.x ?? 0) - (p1?.x ?? 0), (p2?.y ?? 0) - (p1?.y ?? 0)) / 15, 1e-3);
    addLabel({ text, position: place, height: size, width: 0, attachment: 5, rotation: entity.angle || 0, lineSpacing: 1 });
  }
}

const noBounds = () => ({ minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity });

// Grows an extent by the points of a run whose coordinates are both finite.
function growBounds(b, c) {
  let { minX, minY, maxX, maxY } = b;
  for (let i = 0; i < c.length; i += 2) {
    const x = c[i];
    const y = c[i + 1];
    // x - x is 0 for a finite x only.
    if (x - x !== 0 || y - y !== 0) continue;
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  b.minX = minX;
  b.minY = minY;
  b.maxX = maxX;
  b.maxY = maxY;
}

export function boundsOf(paths, fills, texts, isVisible = () => true) {
  const b = noBounds();
  for (const items of [paths, fills]) {
    for (const item of items) if (isVisible(item)) growBounds(b, item.coords);
  }
  return textBounds(b, texts, isVisible);
}

// An extent grown by the boxes of texts, or null when nothing has a place.
function textBounds(b, texts, isVisible = () => true) {
  let { minX, minY, maxX, maxY } = b;
  const add = (x, y) => {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    if (x < minX) minX = x;
    if (y < minY) minY = y;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;
  };
  for (const text of texts) {
    if (!isVisible(text)) continue;
    const width = text.width ?? Math.max(...text.lines.map((l) => l.length)) * text.height * 0.6;
    const tall = text.tall ?? (text.lines.length - 1) * text.height * (text.spacing || TEXT_SPACING) + text.height;
    const x0 = text.align === 'center' ? -width / 2 : text.align === 'right' ? -width : 0;
    const y0 = text.baseline === 'top' ? -tall : text.baseline === 'middle' ? -tall / 2 : 0;
    const c = Math.cos(text.rotation);
    const s = Math.sin(text.rotation);
    for (const [u, v] of [[x0, y0], [x0 + width, y0], [x0, y0 + tall], [x0 + width, y0 + tall]]) {
      add(text.x + u * c - v * s, text.y + u * s + v * c);
    }
  }
  if (minX > maxX) return null;
  return { minX, minY, maxX, maxY };
}

export function summary(drawing) {
  const kinds = [...drawing.counts.entries()].sort((a, b) => b[1] - a[1]).map(([k, n]) => `${n} ${k}`).join(', ');
  const layers = [...drawing.layers.values()].map((l) => `${l.name}${l.visible ? '' : ' (hidden)'}`).join(', ');
  const b = drawing.bounds;
  const extent = b ? `extent ${fmt(b.minX)},${fmt(b.minY)} to ${fmt(b.maxX)},${fmt(b.maxY)}` : 'empty';
  const blocks = drawing.blocks?.length ? `; blocks: ${drawing.blocks.join(', ')}` : '';
  const units = drawing.units ? `; units: ${drawing.units.name}` : '';
  return `entities: ${kinds || 'none'}; layers: ${layers || 'none'}; ${extent}${units}${blocks}`;
}

function fmt(value) {
  return Number(value.toPrecision(6)).toString();
}
