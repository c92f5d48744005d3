// A layout as a sheet of paper: what its paper space draws (title block, borders, notes) and, in
// each of its viewports, the model as built for the Model tab, moved to the viewport's centre,
// scale and twist, clipped to its frame, with the layers frozen in it left out.
import { applyToPoint, multiply, ringContains, rotation, scaling, translation } from './geometry.js';
import { textCorners } from './labels.js';
import { newRun, runOf } from './runs.js';
import { units_of } from '../shared/paper.js';

const SHEET_EDGE = '#8a939d';
// Viewports off by their flag (bit 18 of group 90).
const VIEWPORT_OFF = 131072;

// The transform from model to sheet. The view's axes are the model's turned by the twist
// counter-clockwise round its target, so the model shows turned the other way; the view's centre
// is a point in those axes, and lands on the viewport's centre; the view's height fills the
// viewport's.
export function viewportMatrix(vp) {
  const k = vp.height / vp.viewHeight;
  const target = vp.target || { x: 0, y: 0 };
  return multiply(translation(vp.center.x, vp.center.y), multiply(scaling(k, k), multiply(
    translation(-vp.viewCenter.x, -vp.viewCenter.y), multiply(rotation(-(vp.twist * Math.PI) / 180), translation(-target.x, -target.y)))));
}

// The viewports that show the model: not those turned off by their flag. (Their status tells
// only which are active while the drawing is edited; files leave the other layouts' at 0.)
export function modelViewports(viewports) {
  return viewports.filter((vp) => !(vp.flags & VIEWPORT_OFF) && vp.center && vp.width > 0 && vp.height > 0 && vp.viewHeight > 0);
}

// Parts of a run of points inside a rectangle, each a run of its own (Liang and Barsky's
// clipping of each segment); closed runs are clipped with their closing side.
function clipRun(c, closed, segments, box, out) {
  const { x0, y0, x1, y1 } = box;
  let inside = true;
  for (let i = 0; i < c.length; i += 2) {
    if (c[i] < x0 || c[i] > x1 || c[i + 1] < y0 || c[i + 1] > y1) {
      inside = false;
      break;
    }
  }
  if (inside) {
    out.push({ coords: c, closed });
    return;
  }
  const clipped = (ax, ay, bx, by) => {
    let t0 = 0;
    let t1 = 1;
    const dx = bx - ax;
    const dy = by - ay;
    for (const [p, q] of [[-dx, ax - x0], [dx, x1 - ax], [-dy, ay - y0], [dy, y1 - ay]]) {
      if (p === 0) {
        if (q < 0) return null;
      } else {
        const r = q / p;
        if (p < 0) {
          if (r > t1) return null;
          if (r > t0) t0 = r;
        } else {
          if (r < t0) return null;
          if (r < t1) t1 = r;
        }
      }
    }
    return [ax + t0 * dx, ay + t0 * dy, ax + t1 * dx, ay + t1 * dy, t1 < 1];
  };
  if (segments) {
    const kept = [];
    for (let i = 0; i + 3 < c.length; i += 4) {
      const s = clipped(c[i], c[i + 1], c[i + 2], c[i + 3]);
      if (s) kept.push(s[0], s[1], s[2], s[3]);
    }
    if (kept.length) out.push({ coords: runOf(kept), closed: false, segments: true });
    return;
  }
  let run = null;
  const n = c.length / 2;
  const sides = closed ? n : n - 1;
  for (let i = 0; i < sides; i++) {
    const j = (i + 1) % n;
    const s = clipped(c[2 * i], c[2 * i + 1], c[2 * j], c[2 * j + 1]);
    if (!s) {
      if (run) out.push({ coords: runOf(run), closed: false });
      run = null;
      continue;
    }
    if (run && (run[run.length - 2] !== s[0] || run[run.length - 1] !== s[1])) {
      out.push({ coords: runOf(run), closed: false });
      run = null;
    }
    if (!run) run = [s[0], s[1]];
    run.push(s[2], s[3]);
    if (s[4]) {
      out.push({ coords: runOf(run), closed: false });
      run = null;
    }
  }
  if (run) out.push({ coords: runOf(run), closed: false });
}

// A ring clipped to a rectangle, side by side of the rectangle (Sutherland and Hodgman).
function clipRing(c, box) {
  let points = [];
  for (let i = 0; i < c.length; i += 2) points.push([c[i], c[i + 1]]);
  const edges = [
    [(p) => p[0] >= box.x0, (a, b) => [box.x0, a[1] + ((b[1] - a[1]) * (box.x0 - a[0])) / (b[0] - a[0])]],
    [(p) => p[0] <= box.x1, (a, b) => [box.x1, a[1] + ((b[1] - a[1]) * (box.x1 - a[0])) / (b[0] - a[0])]],
    [(p) => p[1] >= box.y0, (a, b) => [a[0] + ((b[0] - a[0]) * (box.y0 - a[1])) / (b[1] - a[1]), box.y0]],
    [(p) => p[1] <= box.y1, (a, b) => [a[0] + ((b[0] - a[0]) * (box.y1 - a[1])) / (b[1] - a[1]), box.y1]],
  ];
  for (const [keeps, cut] of edges) {
    const next = [];
    for (let i = 0; i < points.length; i++) {
      const a = points[(i + points.length - 1) % points.length];
      const b = points[i];
      if (keeps(b)) {
        if (!keeps(a)) next.push(cut(a, b));
        next.push(b);
      } else if (keeps(a)) {
        next.push(cut(a, b));
      }
    }
    points = next;
    if (!points.length) return null;
  }
  return points.length >= 3 ? runOf(points.flat()) : null;
}

// The part of a ring's side list inside another ring: a run of points cut where it crosses the
// ring's sides, keeping the pieces whose middles lie inside. For viewports clipped by an outline.
function clipRunToRing(c, closed, segments, ring, out) {
  const n = ring.length / 2;
  const crossings = (ax, ay, bx, by) => {
    const ts = [0, 1];
    const dx = bx - ax;
    const dy = by - ay;
    for (let i = 0; i < n; i++) {
      const j = (i + 1) % n;
      const ex = ring[2 * j] - ring[2 * i];
      const ey = ring[2 * j + 1] - ring[2 * i + 1];
      const d = dx * ey - dy * ex;
      if (d === 0) continue;
      const fx = ring[2 * i] - ax;
      const fy = ring[2 * i + 1] - ay;
      const t = (fx * ey - fy * ex) / d;
      const u = (fx * dy - fy * dx) / d;
      if (t > 0 && t < 1 && u >= 0 && u <= 1) ts.push(t);
    }
    return ts.sort((p, q) => p - q);
  };
  const step = segments ? 4 : 2;
  const count = segments ? c.length / 4 : closed ? c.length / 2 : c.length / 2 - 1;
  let run = null;
  const end = () => {
    if (run && run.length >= 4) out.push({ coords: runOf(run), closed: false, segments: Boolean(segments) });
    run = null;
  };
  for (let k = 0; k < count; k++) {
    const i = k * step;
    const j = segments ? i + 2 : (i + 2) % c.length;
    const [ax, ay, bx, by] = [c[i], c[i + 1], c[j], c[j + 1]];
    const ts = crossings(ax, ay, bx, by);
    for (let m = 0; m + 1 < ts.length; m++) {
      const t0 = ts[m];
      const t1 = ts[m + 1];
      if (t1 - t0 < 1e-12) continue;
      const mid = (t0 + t1) / 2;
      const x0 = ax + (bx - ax) * t0;
      const y0 = ay + (by - ay) * t0;
      const x1 = ax + (bx - ax) * t1;
      const y1 = ay + (by - ay) * t1;
      if (!ringContains(ring, ax + (bx - ax) * mid, ay + (by - ay) * mid)) {
        if (!segments) end();
        continue;
      }
      if (segments) {
        run ??= [];
        run.push(x0, y0, x1, y1);
        continue;
      }
      if (run && (run[run.length - 2] !== x0 || run[run.length - 1] !== y0)) end();
      run ??= [x0, y0];
      run.push(x1, y1);
    }
  }
  end();
}

// A ring clipped to a convex outline, side by side of the outline (Sutherland and Hodgman): each
// side keeps what lies to its left, the outline turned counter-clockwise.
function clipRingToRing(c, outline) {
  let points = [];
  for (let i = 0; i < c.length; i += 2) points.push([c[i], c[i + 1]]);
  const n = outline.length / 2;
  let twice = 0;
  for (let i = 0; i < n; i++) {
    const j = (i + 1) % n;
    twice += outline[2 * i] * outline[2 * j + 1] - outline[2 * j] * outline[2 * i + 1];
  }
  const at = (i) => (twice < 0 ? [outline[2 * (n - 1 - i)], outline[2 * (n - 1 - i) + 1]] : [outline[2 * i], outline[2 * i + 1]]);
  for (let i = 0; i < n && points.length; i++) {
    const [px, py] = at(i);
    const [qx, qy] = at((i + 1) % n);
    const side = ([x, y]) => (qx - px) * (y - py) - (qy - py) * (x - px);
    const cut = (a, b) => {
      const sa = side(a);
      const t = sa / (sa - side(b));
      return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];
    };
    const next = [];
    for (let k = 0; k < points.length; k++) {
      const a = points[(k + points.length - 1) % points.length];
      const b = points[k];
      if (side(b) >= 0) {
        if (side(a) < 0) next.push(cut(a, b));
        next.push(b);
      } else if (side(a) >= 0) {
        next.push(cut(a, b));
      }
    }
    points = next;
  }
  return points.length >= 3 ? runOf(points.flat()) : null;
}

function transformed(matrix, c) {
  const out = newRun(c.length);
  for (let i = 0; i < c.length; i += 2) {
    out[i] = matrix[0] * c[i] + matrix[2] * c[i + 1] + matrix[4];
    out[i + 1] = matrix[1] * c[i] + matrix[3] * c[i + 1] + matrix[5];
  }
  return out;
}

// A text of the model placed on the sheet: its place, size and turn, and its rows' sizes.
function placedText(text, matrix, k, turn) {
  const [x, y] = applyToPoint(matrix, text.x, text.y);
  const out = { ...text, x, y, height: text.height * k, rotation: text.rotation + turn };
  if (text.width !== undefined) out.width = text.width * k;
  if (text.tall !== undefined) out.tall = text.tall * k;
  if (text.fit) out.fit = { ...text.fit, width: text.fit.width * k };
  if (text.rows) {
    out.rows = text.rows.map((row) => ({
      y: row.y * k,
      runs: row.runs.map((run) => ({ ...run, x: run.x * k, width: run.width * k, height: run.height * k })),
    }));
  }
  return out;
}

// Adds what one viewport shows of the model to the sheet's paths, fills and texts, clipped to its
// frame, or to its outline when an outline clips it (vp.outline, a ring on the sheet).
function showViewport(vp, model, frozen, sheet) {
  const matrix = viewportMatrix(vp);
  const k = vp.height / vp.viewHeight;
  const turn = -(vp.twist * Math.PI) / 180;
  const outline = vp.outline || null;
  let box = { x0: vp.center.x - vp.width / 2, x1: vp.center.x + vp.width / 2, y0: vp.center.y - vp.height / 2, y1: vp.center.y + vp.height / 2 };
  if (outline) {
    box = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
    for (let i = 0; i < outline.length; i += 2) {
      box.x0 = Math.min(box.x0, outline[i]);
      box.x1 = Math.max(box.x1, outline[i]);
      box.y0 = Math.min(box.y0, outline[i + 1]);
      box.y1 = Math.max(box.y1, outline[i + 1]);
    }
  }
  const clip = outline || runOf([box.x0, box.y0, box.x1, box.y0, box.x1, box.y1, box.x0, box.y1]);
  const shown = (item) => !item.layers.some((name) => frozen.has(name));
  for (const path of model.paths) {
    if (!shown(path)) continue;
    const framed = [];
    clipRun(transformed(matrix, path.coords), path.closed, path.segments, box, framed);
    const pieces = [];
    // Within the outline's box, the outline itself clips.
    if (outline) for (const piece of framed) clipRunToRing(piece.coords, piece.closed, piece.segments, outline, pieces);
    for (const piece of outline ? pieces : framed) {
      // origin: the model's item, whose values the inspector lists in the model's units.
      sheet.paths.push({
        layers: path.layers, color: path.color, source: path.source, coords: piece.coords, closed: piece.closed, segments: Boolean(piece.segments), origin: path,
      });
    }
  }
  for (const fill of model.fills) {
    if (!shown(fill)) continue;
    const cut = (r) => {
      const framed = clipRing(transformed(matrix, r), box);
      return framed && outline ? clipRingToRing(framed, outline) : framed;
    };
    const rings = (fill.rings || [fill.coords]).map(cut).filter(Boolean);
    if (!rings.length) continue;
    const out = { layers: fill.layers, color: fill.color, source: fill.source, coords: rings[0] };
    if (fill.rings) {
      out.rings = rings;
      out.coords = runOf(rings.flatMap((r) => [...r]));
    }
    sheet.fills.push(out);
  }
  for (const text of model.texts) {
    if (!shown(text)) continue;
    const placed = placedText(text, matrix, k, turn);
    // A text across the frame is clipped to it; one wholly outside is left out.
    const corners = textCorners(placed);
    const xs = corners.map(([x]) => x);
    const ys = corners.map(([, y]) => y);
    const [left, right, bottom, top] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    if (right < box.x0 || left > box.x1 || top < box.y0 || bottom > box.y1) continue;
    placed.origin = text;
    const inside = outline
      ? corners.every(([x, y]) => ringContains(outline, x, y))
      : left >= box.x0 && right <= box.x1 && bottom >= box.y0 && top <= box.y1;
    if (!inside) placed.clip = clip;
    sheet.texts.push(placed);
  }
}

// The sheet of a layout. paper: the drawing of the layout's paper space, with its viewports;
// model: the drawing of the model; layout: { name, min, max, inches }; layerNames: layer names
// by handle, by which viewports name the layers frozen in them.
export function buildSheet(paper, model, layout, layerNames) {
  const sheet = {
    ...paper,
    paths: [...paper.paths],
    fills: [...paper.fills],
    texts: [...paper.texts],
    layers: new Map(paper.layers),
  };
  for (const [name, layer] of model.layers) if (!sheet.layers.has(name)) sheet.layers.set(name, layer);
  const viewports = modelViewports(paper.viewports || []);
  for (const vp of viewports) {
    const frozen = new Set(vp.frozen.map((handle) => layerNames.get(handle)).filter((name) => name !== undefined));
    showViewport(vp, model, frozen, sheet);
  }
  // The paper's edge: the layout's limits, else its plot settings' paper, else what the paper
  // space draws.
  let { min, max } = layout;
  if (!(max.x > min.x && max.y > min.y) && layout.paper) ({ min, max } = layout.paper);
  if (!(max.x > min.x && max.y > min.y)) {
    const b = paper.bounds || { minX: 0, minY: 0, maxX: 297, maxY: 210 };
    min = { x: b.minX, y: b.minY };
    max = { x: b.maxX, y: b.maxY };
  }
  sheet.paths.push({
    layers: [], color: SHEET_EDGE, source: null, closed: true, segments: false,
    coords: Float64Array.of(min.x, min.y, max.x, min.y, max.x, max.y, min.x, max.y),
  });
  sheet.bounds = { minX: min.x, minY: min.y, maxX: max.x, maxY: max.y };
  sheet.units = units_of(layout.inches ? 1 : 4);
  sheet.modelUnits = model.units;
  sheet.sheet = { name: layout.name, width: max.x - min.x, height: max.y - min.y, viewports: viewports.length };
  return sheet;
}
