// Measuring on the drawing: distance between two points, the angle at a vertex of three, the
// radius of a picked arc or circle and the area of a picked closed outline. Picks snap to end
// points, mid points and centres near the pointer. Also the scale bar under the drawing.
import { markColor } from './colour.js';
import { bulgedMeasures, ringContains } from './geometry.js';
import { stage_colors } from '../shared/theme.js';

const SNAP_PIXELS = 10;
const PICK_PIXELS = 8;
const MAX_SNAPS = 400000;

function round(value) {
  const digits = Math.max(0, Math.min(6, 4 - Math.floor(Math.log10(Math.abs(value) || 1))));
  return value.toFixed(digits);
}

// Points a pick can snap to, from the vertices the entities were drawn from.
function snapPoints(drawing) {
  const points = [];
  for (const path of drawing.paths) {
    if (points.length > MAX_SNAPS) break;
    if (path.shape) {
      points.push({ x: path.shape.cx, y: path.shape.cy, kind: 'centre' });
      if (path.shape.ends) for (const [x, y] of path.shape.ends) points.push({ x, y, kind: 'end' });
      continue;
    }
    const v = path.vertices || (path.segments ? null : path.coords);
    if (!v || v.length < 4) continue;
    const n = v.length / 2;
    const step = path.segments ? 2 : 1;
    for (let i = 0; i < n; i++) points.push({ x: v[2 * i], y: v[2 * i + 1], kind: 'end' });
    const last = path.closed ? n : n - 1;
    for (let i = 0; i < last; i += step) {
      const j = (i + 1) % n;
      points.push({ x: (v[2 * i] + v[2 * j]) / 2, y: (v[2 * i + 1] + v[2 * j + 1]) / 2, kind: 'mid' });
    }
  }
  return points;
}

function polygonArea(c) {
  let twice = 0;
  const n = c.length / 2;
  for (let i = 0; i < n; i++) {
    const j = (i + 1) % n;
    twice += c[2 * i] * c[2 * j + 1] - c[2 * j] * c[2 * i + 1];
  }
  return Math.abs(twice) / 2;
}

function perimeter(c, closed) {
  let length = 0;
  const n = c.length / 2;
  for (let i = 0; i < (closed ? n : n - 1); i++) {
    const j = (i + 1) % n;
    length += Math.hypot(c[2 * j] - c[2 * i], c[2 * j + 1] - c[2 * i + 1]);
  }
  return length;
}

// The area and perimeter of a closed outline from what it was drawn from: a circle's radius, a
// polyline's vertices with the bulges of its arcs; else from its drawn points.
export function outlineMeasures(path) {
  if (path.shape && path.closed) return { area: Math.PI * path.shape.r ** 2, perimeter: 2 * Math.PI * path.shape.r };
  if (path.bulges && path.vertices && path.vertices.length / 2 === path.bulges.length) {
    const { area, length } = bulgedMeasures(path.vertices, path.bulges, true);
    return { area, perimeter: length };
  }
  return { area: polygonArea(path.coords), perimeter: perimeter(path.coords, true) };
}

// A round length (1, 2 or 5 times a power of ten) near the given one.
export function roundLength(length) {
  const power = 10 ** Math.floor(Math.log10(length));
  const unit = length / power;
  return (unit >= 5 ? 5 : unit >= 2 ? 2 : 1) * power;
}

export function createMeasure(view, { buttons, readout, scaleBar }) {
  let tool = null;
  let picks = [];
  let hover = null;
  let snaps = null;
  let result = null;
  let highlight = null;

  const unit = () => (view.drawing?.units ? ` ${view.drawing.units.symbol}` : '');
  const show = (text) => {
    readout.textContent = text;
    readout.hidden = !text;
  };
  const prompts = {
    distance: ['Distance: pick the first point', 'Distance: pick the second point'],
    angle: ['Angle: pick a point on the first arm', 'Angle: pick the vertex', 'Angle: pick a point on the second arm'],
    radius: ['Radius: pick an arc or a circle'],
    area: ['Area: pick inside a closed outline'],
  };

  const setTool = (next, redraw = true) => {
    tool = next;
    picks = [];
    result = null;
    highlight = null;
    for (const button of buttons) button.setAttribute('aria-pressed', String(button.dataset.measure === tool));
    show(tool ? prompts[tool][0] : '');
    if (redraw) view.render();
  };

  // The snapped world point under a screen point.
  const snapAt = (sx, sy) => {
    const [wx, wy] = view.toWorld(sx, sy);
    snaps ??= snapPoints(view.drawing);
    const limit = SNAP_PIXELS / view.scale;
    let best = null;
    let bestDistance = limit;
    for (const p of snaps) {
      const d = Math.hypot(p.x - wx, p.y - wy);
      if (d < bestDistance) {
        bestDistance = d;
        best = p;
      }
    }
    return best || { x: wx, y: wy, kind: null };
  };

  const pickCircle = (sx, sy) => {
    const [wx, wy] = view.toWorld(sx, sy);
    let best = null;
    let bestDistance = PICK_PIXELS / view.scale;
    for (const path of view.drawing.paths) {
      if (!path.shape || !view.isVisible(path)) continue;
      const d = Math.abs(Math.hypot(wx - path.shape.cx, wy - path.shape.cy) - path.shape.r);
      if (d < bestDistance) {
        bestDistance = d;
        best = path;
      }
    }
    return best;
  };

  const pickOutline = (sx, sy) => {
    const [wx, wy] = view.toWorld(sx, sy);
    let best = null;
    let bestArea = Infinity;
    for (const path of view.drawing.paths) {
      if (!path.closed || path.segments || !view.isVisible(path) || !ringContains(path.coords, wx, wy)) continue;
      const area = polygonArea(path.coords);
      if (area < bestArea) {
        bestArea = area;
        best = path;
      }
    }
    return best;
  };

  const finish = () => {
    const u = unit();
    if (tool === 'distance' && picks.length === 2) {
      const [a, b] = picks;
      result = `Distance ${round(Math.hypot(b.x - a.x, b.y - a.y))}${u} (Δx ${round(b.x - a.x)}, Δy ${round(b.y - a.y)})`;
    } else if (tool === 'angle' && picks.length === 3) {
      const [a, v, b] = picks;
      const turn = Math.abs(Math.atan2(a.y - v.y, a.x - v.x) - Math.atan2(b.y - v.y, b.x - v.x));
      const degrees = ((turn > Math.PI ? 2 * Math.PI - turn : turn) * 180) / Math.PI;
      result = `Angle ${round(degrees)}°`;
    } else {
      return false;
    }
    show(result);
    return true;
  };

  const pick = (sx, sy) => {
    if (!tool || !view.drawing) return;
    if (result && (tool === 'distance' || tool === 'angle')) {
      picks = [];
      result = null;
    }
    if (tool === 'radius') {
      const path = pickCircle(sx, sy);
      highlight = path;
      if (!path) show('Radius: no arc or circle there; pick on one');
      else show(`Radius ${round(path.shape.r)}${unit()} (diameter ${round(path.shape.r * 2)}${unit()})`);
    } else if (tool === 'area') {
      const path = pickOutline(sx, sy);
      highlight = path;
      if (!path) show('Area: no closed outline there; pick inside one');
      else {
        const { area, perimeter: around } = outlineMeasures(path);
        show(`Area ${round(area)}${unit() ? `${unit()}²` : ''} (perimeter ${round(around)}${unit()})`);
      }
    } else {
      picks.push(snapAt(sx, sy));
      if (!finish()) show(prompts[tool][picks.length]);
    }
    view.render();
  };

  const drawScaleBar = () => {
    const drawing = view.drawing;
    if (!drawing || !(view.scale > 0)) {
      scaleBar.hidden = true;
      return;
    }
    const length = roundLength(120 / view.scale);
    scaleBar.hidden = false;
    scaleBar.style.width = `${Math.round(length * view.scale)}px`;
    scaleBar.dataset.length = String(length);
    scaleBar.textContent = `${Number(length.toPrecision(6))}${drawing.units ? ` ${drawing.units.symbol}` : ' units'}`;
  };

  // Marks the picks, the line between them and the snap under the pointer over the drawing.
  const overlay = (ctx) => {
    drawScaleBar();
    if (!tool) return;
    ctx.strokeStyle = markColor(stage_colors().light);
    ctx.fillStyle = ctx.strokeStyle;
    ctx.lineWidth = 1.5;
    const screen = picks.map((p) => view.toScreen(p.x, p.y));
    if (hover && !result && (tool === 'distance' || tool === 'angle') && picks.length) screen.push(view.toScreen(hover.x, hover.y));
    if (screen.length > 1) {
      ctx.beginPath();
      ctx.moveTo(...screen[0]);
      for (const p of screen.slice(1)) ctx.lineTo(...p);
      ctx.stroke();
    }
    for (const [x, y] of screen) ctx.fillRect(x - 3, y - 3, 6, 6);
    if (hover?.kind && !result) {
      const [x, y] = view.toScreen(hover.x, hover.y);
      ctx.strokeRect(x - 6, y - 6, 12, 12);
    }
    if (highlight) {
      const c = highlight.coords;
      ctx.beginPath();
      for (let i = 0; i < c.length; i += 2) ctx[i ? 'lineTo' : 'moveTo'](...view.toScreen(c[i], c[i + 1]));
      if (highlight.closed) ctx.closePath();
      ctx.lineWidth = 3;
      ctx.stroke();
    }
  };

  for (const button of buttons) {
    button.addEventListener('click', () => setTool(tool === button.dataset.measure ? null : button.dataset.measure));
  }

  return {
    get active() {
      return Boolean(tool);
    },
    // Draws the marks over the drawing; the viewer calls it after each picture.
    draw: overlay,
    pick,
    hover(sx, sy) {
      if (!tool || !view.drawing || tool === 'radius' || tool === 'area') return;
      hover = snapAt(sx, sy);
      view.schedule();
    },
    stop() {
      if (tool) setTool(null);
    },
    // Ends any measurement for a drawing about to be shown; showing it draws the view.
    reset() {
      snaps = null;
      setTool(null, false);
    },
  };
}
