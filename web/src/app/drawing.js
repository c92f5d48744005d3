// Turns a parsed DXF document into what the viewer draws: point runs, filled outlines and texts,
// each tagged with its layers and resolved colour, in world coordinates.
import {
  IDENTITY, applyInPlace, arcPoints, bulgePoints, ellipsePoints, multiply, rotation, scaling, splinePoints, translation,
} from './geometry.js';
import { units_of } from '../shared/paper.js';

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
  const z = entity.extrusionDirectionZ ?? entity.extrusionDirection?.z;
  return z !== undefined && z < 0 ? [-1, 0, 0, 1, 0, 0] : IDENTITY;
}

export function cleanMText(text) {
  return text
    .replace(/\\P/g, '\n')
    .replace(/\\S([^;]*?)[#^/]([^;]*?);/g, '$1/$2')
    .replace(/\\[ACFHQTWfchqtw][^;\\{}]*;/g, '')
    .replace(/\\[LlOoKkNn~]/g, (m) => (m === '\\~' ? ' ' : ''))
    .replace(/\\([\\{}])/g, '\u0000$1')
    .replace(/[{}]/g, '')
    .replace(/\u0000/g, '');
}

export function cleanText(text) {
  return text
    .replace(/%%[cC]/g, '\u2300')
    .replace(/%%[dD]/g, '\u00b0')
    .replace(/%%[pP]/g, '\u00b1')
    .replace(/%%[uUoOkK]/g, '')
    .replace(/%%%/g, '%');
}

export function buildDrawing(dxf) {
  const layers = new Map();
  for (const [name, layer] of Object.entries(dxf.tables?.layer?.layers || {})) {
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
  const skipped = new Map();
  const counts = new Map();

  // ctx: the transform, the layers of the inserts around the entity, the insert's layer and colour.
  const emit = (entity, ctx, depth, stack) => {
    if (entity.inPaperSpace || entity.visible === false) return;
    const ownLayer = entity.layer || '0';
    const layerName = ownLayer === '0' && ctx.layer ? ctx.layer : ownLayer;
    const layer = layerOf(layerName);
    let color;
    if (entity.colorIndex === BY_BLOCK) color = ctx.color ?? layer.color;
    else if (entity.colorIndex === BY_LAYER || entity.color === undefined) color = layer.color;
    else color = hex(entity.color);
    const tags = ctx.layers.includes(layerName) ? ctx.layers : [...ctx.layers, layerName];
    const matrix = multiply(ctx.matrix, planeMatrix(entity));
    const addPath = (coords, closed = false) => {
      if (coords.length < 4) return;
      paths.push({ layers: tags, color, coords: applyInPlace(matrix, Float64Array.from(coords)), closed });
    };
    const addFill = (coords) => {
      if (coords.length < 6) return;
      fills.push({ layers: tags, color, coords: applyInPlace(matrix, Float64Array.from(coords)) });
    };
    const type = entity.type;
    counts.set(type, (counts.get(type) || 0) + 1);
    if (depth === 0) layer.count++;

    switch (type) {
      case 'LINE': {
        const [a, b] = entity.vertices || [];
        if (a && b) addPath([a.x, a.y, b.x, b.y]);
        break;
      }
      case 'LWPOLYLINE':
      case 'POLYLINE': {
        const vertices = (entity.vertices || []).filter((v) => Number.isFinite(v.x) && Number.isFinite(v.y));
        if (entity.isPolyfaceMesh || entity.is3dPolygonMesh) {
          // Meshes: their vertices are drawn as points joined in order, which shows the outline.
          addPath(vertices.flatMap((v) => [v.x, v.y]));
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
        addPath(coords, closed);
        break;
      }
      case 'CIRCLE':
        if (entity.center && entity.radius > 0) {
          addPath(arcPoints(entity.center.x, entity.center.y, entity.radius, 0, Math.PI * 2), true);
        }
        break;
      case 'ARC':
        if (entity.center && entity.radius > 0) {
          addPath(arcPoints(entity.center.x, entity.center.y, entity.radius, entity.startAngle || 0, entity.endAngle ?? Math.PI * 2));
        }
        break;
      case 'ELLIPSE': {
        const { center, majorAxisEndPoint: major } = entity;
        if (center && major && entity.axisRatio > 0) {
          const start = entity.startAngle ?? 0;
          const end = entity.endAngle ?? Math.PI * 2;
          const full = Math.abs(end - start - Math.PI * 2) < 1e-9;
          addPath(ellipsePoints(center.x, center.y, major.x, major.y, entity.axisRatio, start, end), full);
        }
        break;
      }
      case 'SPLINE': {
        const control = (entity.controlPoints || []).map((p) => [p.x, p.y]);
        const coords = splinePoints(control, entity.knotValues || [], entity.degreeOfSplineCurve || 3);
        if (coords) addPath(coords, Boolean(entity.closed));
        else if (entity.fitPoints?.length >= 2) addPath(entity.fitPoints.flatMap((p) => [p.x, p.y]));
        else if (control.length >= 2) addPath(control.flat());
        break;
      }
      case 'SOLID': {
        // The third and fourth corners are stored crosswise.
        const p = (entity.points || []).filter(Boolean);
        if (p.length >= 3) {
          const corners = p.length === 4 ? [p[0], p[1], p[3], p[2]] : p;
          addFill(corners.flatMap((q) => [q.x, q.y]));
        }
        break;
      }
      case '3DFACE': {
        const p = (entity.vertices || []).filter(Boolean);
        if (p.length >= 3) addPath(p.flatMap((q) => [q.x, q.y]), true);
        break;
      }
      case 'TEXT':
      case 'MTEXT':
        addText(entity, type, matrix, tags, color);
        break;
      case 'INSERT':
      case 'DIMENSION': {
        const name = type === 'INSERT' ? entity.name : entity.block;
        const block = blocks[name];
        if (!block || depth >= MAX_DEPTH || stack.includes(name)) break;
        const inner = {
          layers: tags,
          layer: layerName,
          color,
        };
        const base = block.position || { x: 0, y: 0 };
        const copies = [];
        if (type === 'DIMENSION') {
          copies.push(matrix);
        } else {
          const position = entity.position || { x: 0, y: 0 };
          const angle = ((entity.rotation || 0) * Math.PI) / 180;
          const columns = Math.max(1, entity.columnCount || 1);
          const rows = Math.max(1, entity.rowCount || 1);
          const placed = multiply(matrix, multiply(translation(position.x, position.y), rotation(angle)));
          for (let r = 0; r < rows && copies.length < MAX_ARRAY_COPIES; r++) {
            for (let c = 0; c < columns && copies.length < MAX_ARRAY_COPIES; c++) {
              const cell = translation(c * (entity.columnSpacing || 0), r * (entity.rowSpacing || 0));
              copies.push(multiply(placed, multiply(cell, multiply(
                scaling(entity.xScale ?? 1, entity.yScale ?? 1), translation(-base.x, -base.y)))));
            }
          }
        }
        for (const copy of copies) {
          for (const child of block.entities || []) {
            if (child.type === 'ATTDEF') continue;
            emit(child, { ...inner, matrix: copy }, depth + 1, [...stack, name]);
          }
        }
        break;
      }
      case 'POINT':
      case 'ATTDEF':
        break;
      default:
        skipped.set(type, (skipped.get(type) || 0) + 1);
    }
  };

  const addText = (entity, type, matrix, tags, color) => {
    let lines;
    let anchor;
    let height;
    let angle;
    let align = 'left';
    let baseline = 'alphabetic';
    if (type === 'TEXT') {
      if (!entity.text || !entity.startPoint) return;
      lines = [cleanText(entity.text)];
      height = entity.textHeight || 1;
      angle = ((entity.rotation || 0) * Math.PI) / 180;
      const h = entity.halign || 0;
      const v = entity.valign || 0;
      anchor = entity.startPoint;
      if ((h || v) && entity.endPoint) anchor = entity.endPoint;
      if (h === 3 || h === 5) {
        // Aligned and fitted texts run between their two points.
        const end = entity.endPoint || entity.startPoint;
        anchor = { x: (entity.startPoint.x + end.x) / 2, y: (entity.startPoint.y + end.y) / 2 };
        align = 'center';
        angle = Math.atan2(end.y - entity.startPoint.y, end.x - entity.startPoint.x);
      } else {
        align = ['left', 'center', 'right', 'left', 'center'][h] || 'left';
      }
      if (h === 4) baseline = 'middle';
      else baseline = ['alphabetic', 'bottom', 'middle', 'top'][v] || 'alphabetic';
    } else {
      if (!entity.text || !entity.position) return;
      lines = cleanText(cleanMText(entity.text)).split('\n');
      height = entity.height || 1;
      anchor = entity.position;
      angle = entity.directionVector
        ? Math.atan2(entity.directionVector.y, entity.directionVector.x)
        : ((entity.rotation || 0) * Math.PI) / 180;
      const point = (entity.attachmentPoint || 1) - 1;
      align = ['left', 'center', 'right'][point % 3] || 'left';
      baseline = ['top', 'middle', 'bottom'][Math.floor(point / 3)] || 'top';
    }
    const [x, y] = applyInPlace(matrix, [anchor.x, anchor.y]);
    const ux = matrix[0] * Math.cos(angle) + matrix[2] * Math.sin(angle);
    const uy = matrix[1] * Math.cos(angle) + matrix[3] * Math.sin(angle);
    const vx = -matrix[0] * Math.sin(angle) + matrix[2] * Math.cos(angle);
    const vy = -matrix[1] * Math.sin(angle) + matrix[3] * Math.cos(angle);
    texts.push({
      layers: tags,
      color,
      x,
      y,
      height: height * Math.hypot(vx, vy),
      rotation: Math.atan2(uy, ux),
      lines,
      align,
      baseline,
    });
  };

  const top = { matrix: IDENTITY, layers: [], layer: null, color: null };
  for (const entity of dxf.entities || []) emit(entity, top, 0, []);

  return {
    layers, paths, fills, texts, counts, skipped, bounds: boundsOf(paths, fills, texts),
    units: units_of(dxf.header?.$INSUNITS),
    blocks: Object.keys(blocks).filter((name) => !name.startsWith('*')),
  };
}

export function boundsOf(paths, fills, texts, isVisible = () => true) {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  const add = (x, y) => {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    if (x < minX) minX = x;
    if (y < minY) minY = y;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;
  };
  for (const item of [...paths, ...fills]) {
    if (!isVisible(item)) continue;
    const c = item.coords;
    for (let i = 0; i < c.length; i += 2) add(c[i], c[i + 1]);
  }
  for (const text of texts) {
    if (!isVisible(text)) continue;
    // A rough box: glyphs about 0.6 of the height wide, lines 1.667 heights apart.
    const width = Math.max(...text.lines.map((l) => l.length)) * text.height * 0.6;
    const tall = (text.lines.length - 1) * text.height * 1.667 + text.height;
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
  return `entities: ${kinds || 'none'}; layers: ${layers || 'none'}; ${extent}`;
}

function fmt(value) {
  return Number(value.toPrecision(6)).toString();
}
