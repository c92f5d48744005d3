// Hatches: boundary paths turned into closed rings, solid fills kept with their holes (even-odd),
// and patterns drawn as families of parallel, dashed lines clipped to the rings.
import { arcPoints, bulgePoints, ellipsePoints, ringContains, splinePoints } from './geometry.js';

const DEG = Math.PI / 180;
const MAX_PATTERN_LINES = 20000;
const MAX_DASHES = 200000;

// Predefined patterns for hatches that name one but carry no definition lines, at scale 1:
// [angle in degrees, base x, base y, offset x, offset y, ...dashes].
const PREDEFINED = {
  ANSI31: [[45, 0, 0, 0, 3.175]],
  ANSI32: [[45, 0, 0, 0, 9.525], [45, 4.49013, 0, 0, 9.525]],
  ANSI33: [[45, 0, 0, 0, 6.35], [45, 4.49013, 0, 0, 6.35, 3.175, -1.5875]],
  ANSI34: [[45, 0, 0, 0, 19.05], [45, 4.49013, 0, 0, 19.05], [45, 8.98026, 0, 0, 19.05], [45, 13.4704, 0, 0, 19.05]],
  ANSI35: [[45, 0, 0, 0, 6.35], [45, 4.49013, 0, 0, 6.35, 7.9375, -1.5875, 0, -1.5875]],
  ANSI36: [[45, 0, 0, 5.55625, 3.175, 7.9375, -1.5875, 0, -1.5875]],
  ANSI37: [[45, 0, 0, 0, 3.175], [135, 0, 0, 0, 3.175]],
  ANSI38: [[45, 0, 0, 0, 3.175], [135, 0, 0, 6.35, 3.175, 7.9375, -4.7625]],
  LINE: [[0, 0, 0, 0, 3.175]],
  NET: [[0, 0, 0, 0, 3.175], [90, 0, 0, 0, 3.175]],
  ANGLE: [[0, 0, 0, 0, 6.985, 5.08, -1.905], [90, 0, 0, 0, 6.985, 5.08, -1.905]],
  BRICK: [[0, 0, 0, 0, 6.35], [90, 0, 0, 6.35, 6.35, 6.35, -6.35], [90, 3.175, 0, 6.35, 6.35, -6.35, 6.35]],
  CROSS: [[0, 0, 0, 6.35, 6.35, 3.175, -9.525], [90, 1.5875, -1.5875, 6.35, 6.35, 3.175, -9.525]],
  DOTS: [[0, 0, 0, 0.79375, 1.5875, 0, -1.5875]],
  STEEL: [[45, 0, 0, 0, 3.175], [45, 0, 1.5875, 0, 3.175]],
};

function edgePoints(edge, out) {
  switch (edge.kind) {
    case 'line':
      if (edge.from && edge.to) out.push(edge.from.x, edge.from.y, edge.to.x, edge.to.y);
      return;
    case 'arc': {
      if (!edge.center || !(edge.radius > 0)) return;
      // Clockwise arcs keep their angles mirrored: the arc runs from -start to -end clockwise.
      const start = (edge.start ?? 0) * DEG;
      const end = (edge.end ?? 360) * DEG;
      if (edge.ccw) arcPoints(edge.center.x, edge.center.y, edge.radius, start, end, out);
      else reversedArc(edge.center, edge.radius, -start, -end, out);
      return;
    }
    case 'ellipse': {
      if (!edge.center || !edge.major || !(edge.ratio > 0)) return;
      const start = (edge.start ?? 0) * DEG;
      const end = (edge.end ?? 360) * DEG;
      if (edge.ccw) ellipsePoints(edge.center.x, edge.center.y, edge.major.x, edge.major.y, edge.ratio, start, end, out);
      else {
        const run = ellipsePoints(edge.center.x, edge.center.y, edge.major.x, edge.major.y, edge.ratio, -end, -start);
        for (let i = run.length - 2; i >= 0; i -= 2) out.push(run[i], run[i + 1]);
      }
      return;
    }
    case 'spline': {
      const control = edge.control.map((p) => [p.x, p.y]);
      const coords = splinePoints(control, edge.knots, edge.degree || 3);
      if (coords) out.push(...coords);
      else if (edge.fit.length >= 2) for (const p of edge.fit) out.push(p.x, p.y);
      else out.push(...control.flat());
      return;
    }
    default:
  }
}

// A clockwise arc from angle a down to angle b.
function reversedArc(center, radius, a, b, out) {
  const run = arcPoints(center.x, center.y, radius, b, a);
  for (let i = run.length - 2; i >= 0; i -= 2) out.push(run[i], run[i + 1]);
}

export function boundaryRings(hatch) {
  const rings = [];
  for (const path of hatch.paths) {
    const coords = [];
    if (path.polyline) {
      const v = path.polyline.vertices;
      if (v.length < 2) continue;
      coords.push(v[0].x, v[0].y);
      for (let i = 0; i < v.length; i++) {
        const to = v[(i + 1) % v.length];
        if (i === v.length - 1 && to === v[0] && v[i].x === v[0].x && v[i].y === v[0].y) break;
        bulgePoints(v[i].x, v[i].y, to.x, to.y, v[i].bulge || 0, coords);
      }
    } else {
      for (const edge of path.edges) edgePoints(edge, coords);
    }
    if (coords.length >= 6) rings.push(Float64Array.from(coords));
  }
  return rings;
}

// The rings a hatch fills, even-odd, by its island style: normal (0) fills every other level of
// nested loops, outer (1) only between the outermost loops and the islands just inside them, and
// ignore (2) the outermost loops whole. A ring's level is the number of rings around it.
export function islandRings(rings, style) {
  if (style !== 1 && style !== 2) return rings;
  const deepest = style === 1 ? 1 : 0;
  return rings.filter((ring, i) => {
    let level = 0;
    for (let j = 0; j < rings.length && level <= deepest; j++) {
      if (j !== i && ringContains(rings[j], ring[0], ring[1])) level++;
    }
    return level <= deepest;
  });
}

export function patternLines(hatch) {
  if (hatch.lines.length) return hatch.lines;
  const predefined = PREDEFINED[hatch.pattern.toUpperCase()];
  if (!predefined) return null;
  const scale = hatch.scale || 1;
  const turn = (hatch.angle || 0) * DEG;
  const c = Math.cos(turn);
  const s = Math.sin(turn);
  const rotate = (x, y) => ({ x: (x * c - y * s) * scale, y: (x * s + y * c) * scale });
  return predefined.map(([angle, bx, by, ox, oy, ...dashes]) => {
    // The offset of a predefined line is given in the line's own direction.
    const a = angle * DEG;
    const offset = { x: ox * Math.cos(a) - oy * Math.sin(a), y: ox * Math.sin(a) + oy * Math.cos(a) };
    return {
      angle: angle + (hatch.angle || 0),
      base: rotate(bx, by),
      offset: rotate(offset.x, offset.y),
      dashes: dashes.map((d) => d * scale),
    };
  });
}

// Segments of the pattern inside the rings (even-odd), as [x1, y1, x2, y2] runs; null when the
// pattern is too dense to draw.
export function clipPattern(lines, rings) {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const r of rings) {
    for (let i = 0; i < r.length; i += 2) {
      minX = Math.min(minX, r[i]);
      maxX = Math.max(maxX, r[i]);
      minY = Math.min(minY, r[i + 1]);
      maxY = Math.max(maxY, r[i + 1]);
    }
  }
  if (!(maxX > minX) || !(maxY > minY)) return [];
  const segments = [];
  let lineBudget = MAX_PATTERN_LINES;
  let dashBudget = MAX_DASHES;
  const corners = [[minX, minY], [maxX, minY], [minX, maxY], [maxX, maxY]];
  for (const line of lines) {
    const a = (line.angle || 0) * DEG;
    const dx = Math.cos(a);
    const dy = Math.sin(a);
    const nx = -dy;
    const ny = dx;
    const spacing = line.offset.x * nx + line.offset.y * ny;
    const shift = line.offset.x * dx + line.offset.y * dy;
    if (Math.abs(spacing) < 1e-12) continue;
    const across = corners.map(([x, y]) => (x - line.base.x) * nx + (y - line.base.y) * ny);
    const k0 = Math.ceil(Math.min(...across) / spacing - 1e-9);
    const k1 = Math.floor(Math.max(...across) / spacing + 1e-9);
    const from = Math.min(k0, k1);
    const to = Math.max(k0, k1);
    if (to - from + 1 > lineBudget) return null;
    lineBudget -= to - from + 1;
    const dashes = line.dashes || [];
    const period = dashes.reduce((sum, d) => sum + Math.abs(d), 0);
    for (let k = from; k <= to; k++) {
      const px = line.base.x + k * line.offset.x;
      const py = line.base.y + k * line.offset.y;
      const hits = [];
      for (const r of rings) {
        const n = r.length / 2;
        for (let i = 0; i < n; i++) {
          const j = (i + 1) % n;
          const ax = r[2 * i] - px;
          const ay = r[2 * i + 1] - py;
          const bx = r[2 * j] - px;
          const by = r[2 * j + 1] - py;
          const sa = ax * nx + ay * ny;
          const sb = bx * nx + by * ny;
          if ((sa > 0) === (sb > 0)) continue;
          const t = sa / (sa - sb);
          hits.push((ax + (bx - ax) * t) * dx + (ay + (by - ay) * t) * dy);
        }
      }
      hits.sort((p, q) => p - q);
      // The dash pattern of line k starts where its base point lies along the line.
      const phase = k * shift;
      for (let h = 0; h + 1 < hits.length; h += 2) {
        const t0 = hits[h];
        const t1 = hits[h + 1];
        if (!(period > 0)) {
          segments.push([px + dx * t0, py + dy * t0, px + dx * t1, py + dy * t1]);
          continue;
        }
        let t = phase + Math.floor((t0 - phase) / period) * period;
        while (t < t1) {
          for (const d of dashes) {
            const length = Math.abs(d);
            if (d >= 0) {
              const s0 = Math.max(t, t0);
              const s1 = Math.min(t + length, t1);
              if (s1 > s0 || (d === 0 && t >= t0 && t <= t1)) {
                if (--dashBudget < 0) return null;
                segments.push([px + dx * s0, py + dy * s0, px + dx * s1, py + dy * s1]);
              }
            }
            t += length;
            if (t >= t1) break;
          }
        }
      }
    }
  }
  return segments;
}
