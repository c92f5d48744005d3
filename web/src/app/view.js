// Draws a drawing on a canvas and keeps the view: the world point at the centre and the scale.
import { boundsOf } from './drawing.js';
import { paperColor as ink_on_paper } from './colour.js';
import { stage_colors } from '../shared/theme.js';
import { LINE_THICKNESS, RUN_LINES, fontOf } from './text.js';

const MIN_TEXT_PIXELS = 1.5;
const DETAIL_PIXELS = 0.25;
const MAX_LEVELS = 4;

// Text from its start on the baseline, stretched along by a width factor.
function fillStretched(ctx, text, x, y, widthFactor) {
  if (widthFactor === 1) {
    ctx.fillText(text, x, y);
    return;
  }
  ctx.save();
  ctx.translate(x, y);
  ctx.scale(widthFactor, 1);
  ctx.fillText(text, 0, 0);
  ctx.restore();
}

// MTEXT rows run by run, each in its own size, face and colour, on the row's baseline; a stack's
// parts at their own sizes and places in the run, with its bar.
function drawRows(ctx, text, scale, ink) {
  ctx.textAlign = 'left';
  ctx.textBaseline = 'alphabetic';
  for (const row of text.rows) {
    const y = row.y * scale;
    for (const run of row.runs) {
      const size = run.height * scale;
      if (size < MIN_TEXT_PIXELS) continue;
      const x = run.x * scale;
      ctx.fillStyle = ink(run.color || text.color);
      const thickness = Math.max(1, size * LINE_THICKNESS);
      if (run.stack) {
        for (const part of run.stack.parts) {
          ctx.font = fontOf(run, part.size * size);
          fillStretched(ctx, part.text, x + part.x * size, y + part.y * size, run.widthFactor);
        }
        if (run.stack.bar !== null) ctx.fillRect(x, y + run.stack.bar * size - thickness / 2, run.width * scale, thickness);
      } else {
        ctx.font = fontOf(run, size);
        fillStretched(ctx, run.text, x, y, run.widthFactor);
      }
      for (const [line, at] of Object.entries(RUN_LINES)) {
        if (run[line]) ctx.fillRect(x, y + at * size - thickness / 2, run.width * scale, thickness);
      }
    }
  }
}

export function createView(canvas) {
  // Drawn by the processor: a plan's many small paths are filled faster there than by a GPU
  // context, which in a virtual display is emulated.
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  let drawing = null;
  let groups = [];
  let members = [];
  let levels = new Map();
  let finest = Infinity;
  let origin = { x: 0, y: 0 };
  let view = { cx: 0, cy: 0, scale: 1 };
  let width = 0;
  let height = 0;
  let dpr = 1;
  let frame = 0;
  let overlay = null;

  const visible = (item) => item.layers.every((name) => drawing.layers.get(name)?.visible !== false);

  // Items of one kind, colour and layers are drawn as one path; a fill with holes is filled on
  // its own, even-odd, so other fills do not cut into it. The grouping is made once per drawing.
  const buildGroups = () => {
    const byKey = new Map();
    groups = [];
    members = [];
    const add = (item, fill) => {
      const key = item.rings ? null : `${fill ? 'f' : 's'}|${item.color}|${item.layers.join('\u0001')}`;
      let at = key === null ? undefined : byKey.get(key);
      if (at === undefined) {
        at = groups.length;
        groups.push({ layers: item.layers, color: item.color, fill, evenOdd: Boolean(item.rings) });
        members.push([]);
        if (key !== null) byKey.set(key, at);
      }
      members[at].push(item);
    };
    for (const fill of drawing.fills) add(fill, true);
    for (const path of drawing.paths) add(path, false);
    levels = new Map();
    finest = Infinity;
  };

  // The groups' paths at one level of detail: a point closer than the tolerance to the last point
  // drawn is left out, so at a distant view a small circle costs a few segments instead of its
  // hundred and more. A run that shrinks to its start is kept as a dot across it. The count of
  // points left out tells when a level holds every point, and so stands for all finer ones.
  const buildLevel = (tolerance) => {
    const t2 = tolerance * tolerance;
    const ox = origin.x;
    const oy = origin.y;
    let dropped = 0;
    const paths = members.map((items, g) => {
      const path = new Path2D();
      const closing = groups[g].fill;
      for (const item of items) {
        for (const c of item.rings || [item.coords]) {
          const n = c.length;
          if (item.segments) {
            for (let i = 0; i + 3 < n; i += 4) {
              path.moveTo(c[i] - ox, c[i + 1] - oy);
              path.lineTo(c[i + 2] - ox, c[i + 3] - oy);
            }
            continue;
          }
          let lx = c[0] - ox;
          let ly = c[1] - oy;
          path.moveTo(lx, ly);
          let kept = false;
          for (let i = 2; i < n - 2; i += 2) {
            const x = c[i] - ox;
            const y = c[i + 1] - oy;
            const dx = x - lx;
            const dy = y - ly;
            const d2 = dx * dx + dy * dy;
            if (d2 < t2) {
              // A repeated point is left out at every level, so it does not count.
              if (d2 > 0) dropped++;
              continue;
            }
            path.lineTo(x, y);
            lx = x;
            ly = y;
            kept = true;
          }
          if (n >= 4) {
            const x = c[n - 2] - ox;
            const y = c[n - 1] - oy;
            if (!kept && n > 4 && x === c[0] - ox && y === c[1] - oy) {
              const m = (n >> 2) << 1;
              path.lineTo(c[m] - ox, c[m + 1] - oy);
            }
            path.lineTo(x, y);
          }
          // A closed outline is stroked back to its start rather than closed: with round joins and
          // caps the two draw the same, and each closePath costs the length of the path so far,
          // which made building a large drawing's paths grow with the square of its size. Fills
          // close their outlines themselves.
          if (item.closed && !closing) path.lineTo(c[0] - ox, c[1] - oy);
        }
      }
      return path;
    });
    return { paths, dropped };
  };

  // The paths for the current scale: each level serves scales up to a power of two, so points
  // are never more than DETAIL_PIXELS off where they belong on the canvas.
  const pathsNow = () => {
    let level = Math.ceil(Math.log2(view.scale * dpr));
    if (!Number.isFinite(level)) level = 0;
    if (level > finest) level = finest;
    let built = levels.get(level);
    if (built) {
      // The most recently used levels stay.
      levels.delete(level);
    } else {
      built = buildLevel(DETAIL_PIXELS / 2 ** level);
      if (built.dropped === 0 && level < finest) {
        finest = level;
        for (const key of levels.keys()) if (key > level) levels.delete(key);
      }
    }
    levels.set(level, built);
    if (levels.size > MAX_LEVELS) levels.delete(levels.keys().next().value);
    return built.paths;
  };

  const resize = () => {
    dpr = window.devicePixelRatio || 1;
    width = canvas.clientWidth;
    height = canvas.clientHeight;
    const w = Math.max(1, Math.round(width * dpr));
    const h = Math.max(1, Math.round(height * dpr));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
  };

  const render = () => {
    frame = 0;
    resize();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const stage = stage_colors();
    const ink = stage.light ? ink_on_paper : (color) => color;
    ctx.fillStyle = stage.background;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    if (!drawing) return;
    const s = view.scale * dpr;
    ctx.setTransform(s, 0, 0, -s, dpr * (width / 2) - (view.cx - origin.x) * s, dpr * (height / 2) + (view.cy - origin.y) * s);
    ctx.lineWidth = 1 / view.scale;
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    const paths = pathsNow();
    groups.forEach((group, g) => {
      if (!visible(group)) return;
      if (group.fill) {
        ctx.fillStyle = ink(group.color);
        ctx.fill(paths[g], group.evenOdd ? 'evenodd' : 'nonzero');
      } else {
        ctx.strokeStyle = ink(group.color);
        ctx.stroke(paths[g]);
      }
    });
    let clipped = false;
    for (const text of drawing.texts) {
      if (clipped) {
        ctx.restore();
        clipped = false;
      }
      const pixels = text.height * view.scale;
      if (pixels < MIN_TEXT_PIXELS || !visible(text)) continue;
      if (text.clip) {
        // A text of a sheet's viewport that crosses its frame (a ring of points) shows only inside it.
        ctx.save();
        clipped = true;
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
        ctx.beginPath();
        for (let i = 0; i < text.clip.length; i += 2) ctx.lineTo(...toScreen(text.clip[i], text.clip[i + 1]));
        ctx.closePath();
        ctx.clip();
      }
      const [sx, sy] = toScreen(text.x, text.y);
      ctx.setTransform(dpr, 0, 0, dpr, dpr * sx, dpr * sy);
      ctx.rotate(-text.rotation);
      ctx.fillStyle = ink(text.color);
      ctx.font = `${pixels}px sans-serif`;
      ctx.textAlign = text.align;
      ctx.textBaseline = text.baseline;
      let sxScale = text.widthFactor || 1;
      let syScale = 1;
      let inkStart = 0;
      if (text.fit) {
        // Aligned texts scale both ways to run between their points, fitted ones only along;
        // the glyphs' ink, not their advance, spans the two points.
        const m = ctx.measureText(text.lines[0]);
        const natural = m.actualBoundingBoxRight + m.actualBoundingBoxLeft;
        const wanted = text.fit.width * view.scale;
        if (natural > 0 && wanted > 0) {
          sxScale = wanted / natural;
          inkStart = m.actualBoundingBoxLeft;
          if (text.fit.mode === 'aligned') syScale = sxScale;
        }
      }
      ctx.scale(text.mirrorX ? -sxScale : sxScale, text.mirrorY ? -syScale : syScale);
      if (text.oblique) ctx.transform(1, 0, -Math.tan(text.oblique), 1, 0, 0);
      if (text.rows) {
        drawRows(ctx, text, view.scale, ink);
        continue;
      }
      if (text.vertical) {
        // Vertical styles stack the characters downwards from the insertion point.
        ctx.textAlign = 'center';
        ctx.textBaseline = 'top';
        [...text.lines[0]].forEach((ch, i) => ctx.fillText(ch, pixels / 2, i * pixels * 1.2));
        continue;
      }
      const spacing = pixels * (text.spacing || 5 / 3);
      const n = text.lines.length;
      const first = text.baseline === 'top' ? 0 : text.baseline === 'middle' ? -((n - 1) * spacing) / 2 : -(n - 1) * spacing;
      text.lines.forEach((line, i) => ctx.fillText(line, inkStart, first + i * spacing));
    }
    if (clipped) ctx.restore();
    if (overlay) {
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      overlay(ctx, api);
    }
  };

  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(render);
  };

  const toScreen = (x, y) => [(x - view.cx) * view.scale + width / 2, height / 2 - (y - view.cy) * view.scale];
  const toWorld = (sx, sy) => [(sx - width / 2) / view.scale + view.cx, (height / 2 - sy) / view.scale + view.cy];

  // Fits the visible items into the canvas and draws them; with every layer shown their bounds
  // are the drawing's own.
  const fit = () => {
    resize();
    const every = drawing && [...drawing.layers.values()].every((layer) => layer.visible);
    const b = drawing && ((every ? drawing.bounds : boundsOf(drawing.paths, drawing.fills, drawing.texts, visible)) || drawing.bounds);
    if (!b) {
      render();
      return;
    }
    const w = Math.max(b.maxX - b.minX, 1e-9);
    const h = Math.max(b.maxY - b.minY, 1e-9);
    const margin = 0.92;
    view = {
      cx: (b.minX + b.maxX) / 2,
      cy: (b.minY + b.maxY) / 2,
      scale: Math.min((width * margin) / w, (height * margin) / h),
    };
    if (!Number.isFinite(view.scale) || view.scale <= 0) view.scale = 1;
    render();
  };

  const api = {
    setOverlay(draw) {
      overlay = draw;
    },
    toScreen,
    get scale() {
      return view.scale;
    },
    get size() {
      return { width, height };
    },
    setDrawing(next) {
      drawing = next;
      const b = next?.bounds;
      origin = b ? { x: (b.minX + b.maxX) / 2, y: (b.minY + b.maxY) / 2 } : { x: 0, y: 0 };
      if (next) buildGroups();
      else groups = [];
      fit();
    },
    fit,
    render,
    schedule,
    toWorld,
    zoomAt(factor, sx, sy) {
      const [wx, wy] = toWorld(sx, sy);
      view.scale *= factor;
      view.cx = wx - (sx - width / 2) / view.scale;
      view.cy = wy + (sy - height / 2) / view.scale;
      schedule();
    },
    zoomCentre(factor) {
      this.zoomAt(factor, width / 2, height / 2);
    },
    panBy(dx, dy) {
      view.cx -= dx / view.scale;
      view.cy += dy / view.scale;
      schedule();
    },
    isVisible: (item) => (drawing ? visible(item) : false),
    get drawing() {
      return drawing;
    },
  };
  return api;
}
