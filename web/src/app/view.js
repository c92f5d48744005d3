// Draws a drawing on a canvas and keeps the view: the world point at the centre and the scale.
import { boundsOf } from './drawing.js';
import { ink_on_paper } from '../shared/paper.js';
import { stage_colors } from '../shared/theme.js';
import { fontOf } from './text.js';

const MIN_TEXT_PIXELS = 1.5;

// Along a run, where its lines lie from the baseline (up negative) as a share of its height.
const RUN_LINES = { underline: 0.15, overline: -0.85, strike: -0.3 };

// MTEXT rows run by run, each in its own size, face and colour, on the row's baseline.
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
      ctx.font = fontOf(run, size);
      if (run.widthFactor !== 1) {
        ctx.save();
        ctx.translate(x, y);
        ctx.scale(run.widthFactor, 1);
        ctx.fillText(run.text, 0, 0);
        ctx.restore();
      } else {
        ctx.fillText(run.text, x, y);
      }
      const thickness = Math.max(1, size / 14);
      for (const [line, at] of Object.entries(RUN_LINES)) {
        if (run[line]) ctx.fillRect(x, y + at * size - thickness / 2, run.width * scale, thickness);
      }
    }
  }
}

export function createView(canvas) {
  const ctx = canvas.getContext('2d');
  let drawing = null;
  let groups = [];
  let origin = { x: 0, y: 0 };
  let view = { cx: 0, cy: 0, scale: 1 };
  let width = 0;
  let height = 0;
  let dpr = 1;
  let frame = 0;
  let overlay = null;

  const visible = (item) => item.layers.every((name) => drawing.layers.get(name)?.visible !== false);

  const buildGroups = () => {
    const byKey = new Map();
    let unique = 0;
    const add = (item, fill) => {
      // A fill with holes is filled on its own, even-odd, so other fills do not cut into it.
      const key = item.rings ? `r${unique++}` : `${fill ? 'f' : 's'}|${item.color}|${item.layers.join('\u0001')}`;
      let group = byKey.get(key);
      if (!group) {
        group = { layers: item.layers, color: item.color, fill, path: new Path2D(), evenOdd: Boolean(item.rings) };
        byKey.set(key, group);
      }
      for (const c of item.rings || [item.coords]) {
        if (item.segments) {
          for (let i = 0; i + 3 < c.length; i += 4) {
            group.path.moveTo(c[i] - origin.x, c[i + 1] - origin.y);
            group.path.lineTo(c[i + 2] - origin.x, c[i + 3] - origin.y);
          }
          continue;
        }
        group.path.moveTo(c[0] - origin.x, c[1] - origin.y);
        for (let i = 2; i < c.length; i += 2) group.path.lineTo(c[i] - origin.x, c[i + 1] - origin.y);
        if (fill || item.closed) group.path.closePath();
      }
    };
    for (const fill of drawing.fills) add(fill, true);
    for (const path of drawing.paths) add(path, false);
    groups = [...byKey.values()];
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
    for (const group of groups) {
      if (!visible(group)) continue;
      if (group.fill) {
        ctx.fillStyle = ink(group.color);
        ctx.fill(group.path, group.evenOdd ? 'evenodd' : 'nonzero');
      } else {
        ctx.strokeStyle = ink(group.color);
        ctx.stroke(group.path);
      }
    }
    for (const text of drawing.texts) {
      const pixels = text.height * view.scale;
      if (pixels < MIN_TEXT_PIXELS || !visible(text)) continue;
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

  const fit = () => {
    if (!drawing) return;
    resize();
    const b = boundsOf(drawing.paths, drawing.fills, drawing.texts, visible) || drawing.bounds;
    if (!b) return;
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
      render();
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
