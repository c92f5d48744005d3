// Curves of a drawing turned into point runs, in the coordinates of the entity's own plane.
import { newRun } from './runs.js';

const FULL_TURN = Math.PI * 2;

function segmentsFor(sweep) {
  return Math.max(8, Math.min(720, Math.ceil((Math.abs(sweep) / FULL_TURN) * 128)));
}

function sweepOf(start, end) {
  let sweep = end - start;
  while (sweep <= 0) sweep += FULL_TURN;
  return sweep > FULL_TURN ? FULL_TURN : sweep;
}

export function arcPoints(cx, cy, radius, start, end, out = []) {
  const sweep = sweepOf(start, end);
  const n = segmentsFor(sweep);
  for (let i = 0; i <= n; i++) {
    const a = start + (sweep * i) / n;
    out.push(cx + radius * Math.cos(a), cy + radius * Math.sin(a));
  }
  return out;
}

// The points of arcPoints straight into a typed run: each point is the last one turned by one
// step, and the two ends are placed exactly.
export function arcRun(cx, cy, radius, start, end) {
  const sweep = sweepOf(start, end);
  const n = segmentsFor(sweep);
  const out = newRun(2 * n + 2);
  const c = Math.cos(sweep / n);
  const s = Math.sin(sweep / n);
  let x = radius * Math.cos(start);
  let y = radius * Math.sin(start);
  for (let i = 0; i < n; i++) {
    out[2 * i] = cx + x;
    out[2 * i + 1] = cy + y;
    const turned = x * c - y * s;
    y = x * s + y * c;
    x = turned;
  }
  out[2 * n] = cx + radius * Math.cos(start + sweep);
  out[2 * n + 1] = cy + radius * Math.sin(start + sweep);
  return out;
}

// A polyline segment with a bulge is a circular arc: bulge = tan(sweep / 4), positive
// counter-clockwise. The start point is already in out; the end point is appended.
export function bulgePoints(x1, y1, x2, y2, bulge, out) {
  const dx = x2 - x1;
  const dy = y2 - y1;
  const chord = Math.hypot(dx, dy);
  if (!bulge || chord === 0) {
    out.push(x2, y2);
    return out;
  }
  const sweep = 4 * Math.atan(bulge);
  const radius = chord / (2 * Math.sin(sweep / 2));
  const offset = radius * Math.cos(sweep / 2);
  const cx = (x1 + x2) / 2 - (dy / chord) * offset;
  const cy = (y1 + y2) / 2 + (dx / chord) * offset;
  const start = Math.atan2(y1 - cy, x1 - cx);
  const n = segmentsFor(sweep);
  const r = Math.abs(radius);
  for (let i = 1; i < n; i++) {
    const a = start + (sweep * i) / n;
    out.push(cx + r * Math.cos(a), cy + r * Math.sin(a));
  }
  out.push(x2, y2);
  return out;
}

export function ellipsePoints(cx, cy, mx, my, ratio, start, end, out = []) {
  let sweep = end - start;
  while (sweep <= 0) sweep += FULL_TURN;
  if (sweep > FULL_TURN) sweep = FULL_TURN;
  const nx = -my * ratio;
  const ny = mx * ratio;
  const n = segmentsFor(sweep);
  for (let i = 0; i <= n; i++) {
    const t = start + (sweep * i) / n;
    const c = Math.cos(t);
    const s = Math.sin(t);
    out.push(cx + mx * c + nx * s, cy + my * c + ny * s);
  }
  return out;
}

// A B-spline by de Boor's algorithm; points are [x, y] pairs and knots the full knot vector.
export function splinePoints(points, knots, degree, out = []) {
  const n = points.length;
  const p = degree;
  if (p < 1 || n <= p || knots.length !== n + p + 1) return null;
  const low = knots[p];
  const high = knots[n];
  if (!(high > low)) return null;
  const samples = Math.min(2000, Math.max(32, n * 16));
  const dx = new Float64Array(p + 1);
  const dy = new Float64Array(p + 1);
  let span = p;
  for (let i = 0; i <= samples; i++) {
    const t = i === samples ? high : low + ((high - low) * i) / samples;
    while (span < n - 1 && t >= knots[span + 1]) span++;
    for (let j = 0; j <= p; j++) {
      const point = points[span - p + j];
      dx[j] = point[0];
      dy[j] = point[1];
    }
    for (let r = 1; r <= p; r++) {
      for (let j = p; j >= r; j--) {
        const k = span - p + j;
        const denominator = knots[k + p - r + 1] - knots[k];
        const alpha = denominator === 0 ? 0 : (t - knots[k]) / denominator;
        dx[j] = (1 - alpha) * dx[j - 1] + alpha * dx[j];
        dy[j] = (1 - alpha) * dy[j - 1] + alpha * dy[j];
      }
    }
    out.push(dx[p], dy[p]);
  }
  return out;
}

// 2D affine transforms as [a, b, c, d, e, f]: x' = a x + c y + e, y' = b x + d y + f.
export const IDENTITY = Object.freeze([1, 0, 0, 1, 0, 0]);

export function multiply(m, n) {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

export function translation(x, y) {
  return [1, 0, 0, 1, x, y];
}

export function rotation(angle) {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  return [c, s, -s, c, 0, 0];
}

export function scaling(sx, sy) {
  return [sx, 0, 0, sy, 0, 0];
}

export function applyInPlace(m, coords) {
  for (let i = 0; i < coords.length; i += 2) {
    const x = coords[i];
    const y = coords[i + 1];
    coords[i] = m[0] * x + m[2] * y + m[4];
    coords[i + 1] = m[1] * x + m[3] * y + m[5];
  }
  return coords;
}

// One point through a transform, as applyInPlace turns each point of a run.
export function applyToPoint(m, x, y) {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}

// The length of a run of vertices ([x, y, ...]) joined by straight and bulged segments (a
// bulge is the tangent of a quarter of its arc's angle, positive counter-clockwise), and when
// closed the area it bounds: the polygon's, with the segment between each chord and its arc.
export function bulgedMeasures(v, bulges, closed) {
  let twice = 0;
  let length = 0;
  let arcs = 0;
  const n = v.length / 2;
  for (let i = 0; i < (closed ? n : n - 1); i++) {
    const j = (i + 1) % n;
    const x1 = v[2 * i];
    const y1 = v[2 * i + 1];
    const x2 = v[2 * j];
    const y2 = v[2 * j + 1];
    twice += x1 * y2 - x2 * y1;
    const chord = Math.hypot(x2 - x1, y2 - y1);
    const b = bulges?.[i] || 0;
    if (!b || chord === 0) {
      length += chord;
      continue;
    }
    const sweep = Math.abs(4 * Math.atan(b));
    const r = chord / (2 * Math.sin(sweep / 2));
    length += r * sweep;
    arcs += Math.sign(b) * ((r * r) / 2) * (sweep - Math.sin(sweep));
  }
  return { length, area: closed ? Math.abs(twice / 2 + arcs) : 0 };
}

// Whether a point lies inside a ring of points [x, y, ...] (even-odd).
export function ringContains(c, x, y) {
  let inside = false;
  const n = c.length / 2;
  for (let i = 0, j = n - 1; i < n; j = i++) {
    const yi = c[2 * i + 1];
    const yj = c[2 * j + 1];
    if ((yi > y) !== (yj > y) && x < ((c[2 * j] - c[2 * i]) * (y - yi)) / (yj - yi) + c[2 * i]) inside = !inside;
  }
  return inside;
}
