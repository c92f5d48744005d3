// The visible part of a drawing as an SVG document on white paper, in drawing units with y
// pointing up, and in millimetres on paper when the drawing names its unit.
import { boundsOf } from './drawing.js';
import { paperColor } from './colour.js';
import { paper_size } from '../shared/paper.js';
import { LINE_THICKNESS, RUN_LINES } from './text.js';

function escapeXml(text) {
  return text.replace(/[<>&"']/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&#39;' })[c]);
}

// One run of an MTEXT row, in the size, face, colour and lines the view draws it with: a tspan,
// or for a stack one a part. Bars and the lines along a stack are drawn apart, as rectangles.
function runSpans(run, y, num) {
  const style = [];
  if (run.color) style.push(` fill="${paperColor(run.color)}"`);
  if (run.bold) style.push(' font-weight="bold"');
  if (run.italic || run.oblique) style.push(' font-style="italic"');
  const face = style.join('');
  const span = (text, x, baseline, size, width, more = '') => {
    const stretch = run.widthFactor !== 1 ? ` textLength="${num(width)}" lengthAdjust="spacingAndGlyphs"` : '';
    return `<tspan x="${num(x)}" y="${num(baseline)}" font-size="${num(size)}"${face}${more}${stretch}>${escapeXml(text)}</tspan>`;
  };
  if (run.stack) {
    const h = run.height;
    return run.stack.parts.map((p) => span(p.text, run.x + p.x * h, y + p.y * h, p.size * h, p.width * h)).join('');
  }
  const lines = [['underline', 'underline'], ['overline', 'overline'], ['strike', 'line-through']].filter(([key]) => run[key]);
  const decoration = lines.length ? ` text-decoration="${lines.map(([, name]) => name).join(' ')}"` : '';
  return span(run.text, run.x, y, run.height, run.width, decoration);
}

// The bar of a stacked fraction and the lines along a stack, as [x, y, width, thickness] in the
// text's units.
function stackBars(run, y) {
  if (!run.stack) return [];
  const at = [run.stack.bar, ...Object.entries(RUN_LINES).map(([line, offset]) => (run[line] ? offset : null))];
  const thickness = run.height * LINE_THICKNESS;
  return at.filter((v) => v !== null).map((v) => [run.x, y + v * run.height - thickness / 2, run.width, thickness]);
}

export function drawingToSvg(drawing, isVisible) {
  // A layout's sheet is its paper, edge to edge; the model its visible extent with a margin.
  const b = (drawing.sheet && drawing.bounds) || boundsOf(drawing.paths, drawing.fills, drawing.texts, isVisible) || { minX: 0, minY: 0, maxX: 1, maxY: 1 };
  const size = Math.max(b.maxX - b.minX, b.maxY - b.minY, 1e-9);
  const pad = drawing.sheet ? 0 : size * 0.02;
  const ox = (b.minX + b.maxX) / 2;
  const oy = (b.minY + b.maxY) / 2;
  const digits = Math.max(0, Math.min(8, 4 - Math.floor(Math.log10(size))));
  const num = (v) => {
    const s = v.toFixed(digits);
    return s.includes('.') ? s.replace(/\.?0+$/, '') : s;
  };
  // Coordinates relative to the centre keep the numbers short; y is flipped once for the whole picture.
  const x = (v) => num(v - ox);
  const y = (v) => num(oy - v);
  const w = b.maxX - b.minX + 2 * pad;
  const h = b.maxY - b.minY + 2 * pad;
  const size_on_paper = paper_size(w, h, drawing.units);
  const out = [];
  out.push('<?xml version="1.0" encoding="UTF-8"?>');
  out.push(
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${num(-w / 2)} ${num(-h / 2)} ${num(w)} ${num(h)}" ` +
      `width="${size_on_paper.width}" height="${size_on_paper.height}">`,
  );
  out.push('<style>path{vector-effect:non-scaling-stroke}</style>');
  out.push(`<rect x="${num(-w / 2)}" y="${num(-h / 2)}" width="${num(w)}" height="${num(h)}" fill="#ffffff"/>`);
  const byLayer = new Map();
  const groupFor = (item) => {
    const name = item.layers[item.layers.length - 1] ?? '0';
    if (!byLayer.has(name)) byLayer.set(name, []);
    return byLayer.get(name);
  };
  for (const fill of drawing.fills) {
    if (!isVisible(fill)) continue;
    let d = '';
    for (const c of fill.rings || [fill.coords]) {
      d += `M${x(c[0])} ${y(c[1])}`;
      for (let i = 2; i < c.length; i += 2) d += `L${x(c[i])} ${y(c[i + 1])}`;
      d += 'Z';
    }
    const rule = fill.rings ? ' fill-rule="evenodd"' : '';
    groupFor(fill).push(`<path d="${d}" fill="${paperColor(fill.color)}"${rule} stroke="none"/>`);
  }
  for (const path of drawing.paths) {
    if (!isVisible(path)) continue;
    const c = path.coords;
    let d = '';
    if (path.segments) {
      for (let i = 0; i + 3 < c.length; i += 4) d += `M${x(c[i])} ${y(c[i + 1])}L${x(c[i + 2])} ${y(c[i + 3])}`;
    } else {
      d = `M${x(c[0])} ${y(c[1])}`;
      for (let i = 2; i < c.length; i += 2) d += `L${x(c[i])} ${y(c[i + 1])}`;
      if (path.closed) d += 'Z';
    }
    groupFor(path).push(`<path d="${d}" stroke="${paperColor(path.color)}"/>`);
  }
  // Texts of a sheet's viewports that cross its frame are clipped to it.
  const clips = new Map();
  const clipOf = (ring) => {
    if (!clips.has(ring)) {
      const points = [];
      for (let i = 0; i < ring.length; i += 2) points.push(`${x(ring[i])},${y(ring[i + 1])}`);
      clips.set(ring, { id: `clip${clips.size + 1}`, shape: `<polygon points="${points.join(' ')}"/>` });
    }
    return clips.get(ring).id;
  };
  for (const text of drawing.texts) {
    if (!isVisible(text)) continue;
    const items = groupFor(text);
    if (text.clip) items.push(`<g clip-path="url(#${clipOf(text.clip)})">`);
    // Rows of runs come placed on their baselines; plain lines hang from the text's anchor.
    const anchor = text.rows ? 'start' : { left: 'start', center: 'middle', right: 'end' }[text.align] || 'start';
    const baseline = text.rows ? 'alphabetic' : { top: 'hanging', middle: 'central', bottom: 'text-after-edge' }[text.baseline] || 'alphabetic';
    const angle = num((-text.rotation * 180) / Math.PI);
    const spacing = text.height * 1.667;
    const n = text.lines.length;
    const first = text.baseline === 'top' ? 0 : text.baseline === 'middle' ? -((n - 1) * spacing) / 2 : -(n - 1) * spacing;
    const spans = text.rows
      ? text.rows.flatMap((row) => row.runs.map((run) => runSpans(run, row.y, num))).join('')
      : text.lines.map((line, i) => `<tspan x="0" y="${num(first + i * spacing)}">${escapeXml(line)}</tspan>`).join('');
    // Width factor, mirroring and fitting as the view draws them.
    const sx = (text.mirrorX ? -1 : 1) * (text.fit ? 1 : text.widthFactor || 1);
    const sy = text.mirrorY ? -1 : 1;
    const stretch = sx !== 1 || sy !== 1 ? ` scale(${num(sx)} ${num(sy)})` : '';
    const skew = text.oblique ? ` skewX(${num((-text.oblique * 180) / Math.PI)})` : '';
    const fitted = text.fit ? ` textLength="${num(text.fit.width)}" lengthAdjust="spacingAndGlyphs"` : '';
    const transform = `translate(${x(text.x)} ${y(text.y)}) rotate(${angle})${stretch}${skew}`;
    groupFor(text).push(
      `<text${fitted} transform="${transform}" font-size="${num(text.height)}" ` +
        `fill="${paperColor(text.color)}" stroke="none" text-anchor="${anchor}" dominant-baseline="${baseline}">${spans}</text>`,
    );
    for (const row of text.rows || []) {
      for (const run of row.runs) {
        for (const [bx, by, bw, bh] of stackBars(run, row.y)) {
          groupFor(text).push(
            `<rect transform="${transform}" x="${num(bx)}" y="${num(by)}" width="${num(bw)}" height="${num(bh)}" ` +
              `fill="${paperColor(run.color || text.color)}" stroke="none"/>`,
          );
        }
      }
    }
    if (text.clip) items.push('</g>');
  }
  if (clips.size) out.push(`<defs>${[...clips.values()].map(({ id, shape }) => `<clipPath id="${id}">${shape}</clipPath>`).join('')}</defs>`);
  for (const [name, items] of byLayer) {
    out.push(
      `<g data-layer="${escapeXml(name)}" fill="none" stroke-width="1" stroke-linecap="round" stroke-linejoin="round">`,
    );
    out.push(...items);
    out.push('</g>');
  }
  out.push('</svg>');
  return out.join('\n');
}
