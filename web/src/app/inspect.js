// A click on the drawing selects the entity under the pointer: everything it draws is marked, and
// the side panel lists what it is: its type, layer, colour (with where it came from), line type
// and its key values. An entity placed by an insert is selected as that insert. Items name the
// entity they belong to by its number in the drawing's selections.
import { markColor } from './colour.js';
import { bulgedMeasures, ringContains } from './geometry.js';
import { stage_colors } from '../shared/theme.js';
import { textCorners } from './labels.js';

const PICK_PIXELS = 6;

function number(value) {
  if (!Number.isFinite(value)) return '';
  const digits = Math.max(0, Math.min(6, 4 - Math.floor(Math.log10(Math.abs(value) || 1))));
  return value.toFixed(digits);
}

const point = (p) => (p ? `${number(p.x)}, ${number(p.y)}` : '');
const selectable = (item) => item.source !== null && item.source !== undefined;

// Distance from (x, y) to the segment from (ax, ay) to (bx, by), squared.
function segmentDistance2(x, y, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const length2 = dx * dx + dy * dy;
  let t = length2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / length2 : 0;
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  const ex = ax + t * dx - x;
  const ey = ay + t * dy - y;
  return ex * ex + ey * ey;
}

function pathDistance2(path, x, y, limit2) {
  const c = path.coords;
  let best = Infinity;
  const step = path.segments ? 4 : 2;
  for (let i = 0; i + 3 < c.length; i += step) {
    // Segments far from the point on either axis are passed over at once.
    const limit = Math.sqrt(Math.min(best, limit2));
    if ((c[i] < x - limit && c[i + 2] < x - limit) || (c[i] > x + limit && c[i + 2] > x + limit)) continue;
    if ((c[i + 1] < y - limit && c[i + 3] < y - limit) || (c[i + 1] > y + limit && c[i + 3] > y + limit)) continue;
    const d = segmentDistance2(x, y, c[i], c[i + 1], c[i + 2], c[i + 3]);
    if (d < best) best = d;
  }
  if (path.closed && !path.segments && c.length >= 4) {
    best = Math.min(best, segmentDistance2(x, y, c[c.length - 2], c[c.length - 1], c[0], c[1]));
  }
  return best;
}

function fillContains(fill, x, y) {
  let inside = false;
  for (const ring of fill.rings || [fill.coords]) if (ringContains(ring, x, y)) inside = !inside;
  return inside;
}

// The entity drawn nearest a world point within a tolerance: a line or outline near it, else a
// text or a fill under it; null for none.
export function pickSource(drawing, isVisible, x, y, tolerance) {
  const limit2 = tolerance * tolerance;
  let best = null;
  let bestDistance = limit2;
  for (const path of drawing.paths) {
    if (!selectable(path) || !isVisible(path)) continue;
    const d = pathDistance2(path, x, y, bestDistance);
    if (d <= bestDistance) {
      bestDistance = d;
      best = path.source;
    }
  }
  if (best !== null) return best;
  for (let i = drawing.texts.length - 1; i >= 0; i--) {
    const text = drawing.texts[i];
    if (selectable(text) && isVisible(text) && ringContains(textCorners(text).flat(), x, y)) return text.source;
  }
  for (let i = drawing.fills.length - 1; i >= 0; i--) {
    const fill = drawing.fills[i];
    if (selectable(fill) && isVisible(fill) && fillContains(fill, x, y)) return fill.source;
  }
  return null;
}

const FROM = { layer: 'by layer', block: 'by block', own: 'its own' };

// The rows the panel shows for a selected entity, [label, value] pairs: what it keeps, and the
// values its drawn items show (its layer, colour, the points of a line, a circle's centre and
// radius, an outline's vertices and bulges, the lines of a text).
export function describe(kept, items, units) {
  const first = items[0]?.origin ?? items[0];
  const source = { ...kept, layer: first?.layers[0] ?? '0', color: kept.color ?? first?.color ?? '' };
  const u = units ? ` ${units.symbol}` : '';
  const u2 = units ? ` ${units.symbol}²` : '';
  const index = source.index ? `index ${source.index}, ` : '';
  const rows = [
    ['Type', source.type],
    ['Layer', source.layer],
    ['Colour', `${source.color} (${index}${FROM[source.from]})`],
    ['Line type', source.lineType || 'ByLayer'],
  ];
  const add = (label, value) => value !== '' && value !== undefined && value !== null && rows.push([label, value]);
  // On a sheet, the items of a viewport list the values of the model's items they show.
  const drawn = items.map((item) => item.origin ?? item);
  const path = drawn.find((item) => item.coords && 'closed' in item);
  const texts = drawn.filter((item) => item.lines);
  switch (source.type) {
    case 'LINE': {
      if (!path) break;
      const [x1, y1, x2, y2] = path.coords;
      add('Length', `${number(Math.hypot(x2 - x1, y2 - y1))}${u}`);
      add('Start', point({ x: x1, y: y1 }));
      add('End', point({ x: x2, y: y2 }));
      break;
    }
    case 'CIRCLE':
    case 'ARC': {
      const shape = path?.shape;
      if (!shape) break;
      add('Radius', `${number(shape.r)}${u}`);
      add('Centre', point({ x: shape.cx, y: shape.cy }));
      if (source.type === 'ARC' && shape.ends) {
        // The arc runs counter-clockwise from its first end to its second.
        const [[sx, sy], [ex, ey]] = shape.ends;
        let sweep = Math.atan2(ey - shape.cy, ex - shape.cx) - Math.atan2(sy - shape.cy, sx - shape.cx);
        if (sweep <= 1e-12) sweep += 2 * Math.PI;
        add('Length', `${number(shape.r * sweep)}${u}`);
      } else {
        add('Area', `${number(Math.PI * shape.r ** 2)}${u2}`);
        add('Perimeter', `${number(2 * Math.PI * shape.r)}${u}`);
      }
      break;
    }
    case 'LWPOLYLINE':
    case 'POLYLINE': {
      if (!path?.vertices) break;
      const { length, area } = bulgedMeasures(path.vertices, path.bulges, path.closed);
      add('Vertices', String(path.vertices.length / 2));
      if (path.closed) {
        add('Area', `${number(area)}${u2}`);
        add('Perimeter', `${number(length)}${u}`);
      } else {
        add('Length', `${number(length)}${u}`);
      }
      break;
    }
    case 'TEXT':
    case 'ATTRIB':
    case 'ATTDEF':
    case 'MTEXT':
      add('Text', texts.flatMap((t) => t.lines).join(' ').replace(/\s+/g, ' ').trim());
      add('Height', `${number(texts[0]?.height)}${u}`);
      break;
    case 'INSERT':
      add('Block', source.block);
      add('Position', point(source.position));
      for (const [tag, value] of source.attributes || []) add(`Attribute ${tag}`, value);
      break;
    case 'DIMENSION':
      add('Measured', source.measured === undefined ? '' : `${number(source.measured)}${u}`);
      add('Text', source.text);
      break;
    case 'HATCH':
      add('Pattern', source.pattern);
      break;
    default:
  }
  return rows;
}

// panel: the side panel, shown while something is selected; rows: the list in it.
export function createInspector(view, { panel, rows }) {
  let selected = null;
  let items = [];

  const show = () => {
    rows.replaceChildren();
    const kept = selected === null ? null : view.drawing?.selection?.(selected);
    panel.hidden = !kept;
    if (!kept) return;
    // What a viewport shows is in the model's units, the rest of a sheet in the paper's.
    const units = items[0]?.origin ? view.drawing.modelUnits : view.drawing.units;
    for (const [label, value] of describe(kept, items, units)) {
      const dt = document.createElement('dt');
      dt.textContent = label;
      const dd = document.createElement('dd');
      dd.textContent = value;
      if (label === 'Colour') {
        const swatch = document.createElement('span');
        swatch.className = 'swatch';
        swatch.style.background = value.split(' ')[0];
        dd.prepend(swatch);
      }
      rows.append(dt, dd);
    }
  };

  const select = (source) => {
    selected = source;
    const drawing = view.drawing;
    items = source === null || !drawing ? [] : [...drawing.paths, ...drawing.fills, ...drawing.texts].filter((item) => item.source === source);
    show();
    view.render();
  };

  // Marks everything the selected entity draws.
  const draw = (ctx) => {
    if (!items.length) return;
    ctx.strokeStyle = markColor(stage_colors().light);
    ctx.lineWidth = 3;
    ctx.lineJoin = 'round';
    ctx.beginPath();
    const outline = (c, closed, segments) => {
      for (let i = 0; i + 1 < c.length; i += 2) {
        const [x, y] = view.toScreen(c[i], c[i + 1]);
        if (i === 0 || (segments && i % 4 === 0)) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }
      if (closed) ctx.closePath();
    };
    for (const item of items) {
      if (item.coords) for (const c of item.rings || [item.coords]) outline(c, item.closed || !('closed' in item), item.segments);
      else outline(textCorners(item).flat(), true, false);
    }
    ctx.stroke();
  };

  return {
    draw,
    // Selects what is under a screen point; a click on nothing clears the selection.
    pick(sx, sy) {
      if (!view.drawing) return;
      const [x, y] = view.toWorld(sx, sy);
      select(pickSource(view.drawing, view.isVisible, x, y, PICK_PIXELS / view.scale));
    },
    clear() {
      if (selected !== null) select(null);
    },
    get selected() {
      return selected;
    },
  };
}
