// Texts placed in the drawing: TEXT, ATTRIB and ATTDEF as one line between their points, MTEXT
// as rows of formatted runs wrapped to its width, flowed into its columns, or stacked glyph by
// glyph when it runs top to bottom.
import { applyToPoint } from './geometry.js';
import { hex } from './colour.js';
import { ASCENT, cleanSpecials, decodeDxfString, parseMText, stackRows, textWidth, wrapRuns } from './text.js';

export const TEXT_SPACING = 5 / 3;
// Vertical text: each glyph a height and a fifth below the one before.
const GLYPH_STEP = 1.2;
const TOP_TO_BOTTOM = 3;
const BY_STYLE = 5;

// The corners of a placed text's box, as [x, y] pairs in the drawing: from its width and height
// where it has them, else as wide as 0.6 of its height a character.
export function textCorners(text) {
  const width = text.width ?? Math.max(...text.lines.map((l) => l.length)) * text.height * 0.6;
  const tall = text.tall ?? (text.lines.length - 1) * text.height * (text.spacing || TEXT_SPACING) + text.height;
  const x0 = text.align === 'center' ? -width / 2 : text.align === 'right' ? -width : 0;
  const y0 = text.baseline === 'top' ? -tall : text.baseline === 'middle' ? -tall / 2 : 0;
  const c = Math.cos(text.rotation);
  const s = Math.sin(text.rotation);
  return [[x0, y0], [x0 + width, y0], [x0 + width, y0 + tall], [x0, y0 + tall]].map(([u, v]) => [text.x + u * c - v * s, text.y + u * s + v * c]);
}

// Places a text whose anchor, direction and height are given in the entity's plane.
function place(matrix, anchor, angle, height) {
  const [x, y] = applyToPoint(matrix, anchor.x, anchor.y);
  const ux = matrix[0] * Math.cos(angle) + matrix[2] * Math.sin(angle);
  const uy = matrix[1] * Math.cos(angle) + matrix[3] * Math.sin(angle);
  const vx = -matrix[0] * Math.sin(angle) + matrix[2] * Math.cos(angle);
  const vy = -matrix[1] * Math.sin(angle) + matrix[3] * Math.cos(angle);
  const across = Math.hypot(vx, vy);
  return { x, y, height: height * across, rotation: Math.atan2(uy, ux), stretch: Math.hypot(ux, uy) / (across || 1) };
}

// Columns: rows flow down a column until its height is full or a column break ends it, then on
// to the next; the last of a counted set of columns takes the rest. Without columns a column
// break only starts a new line.
function flowColumns(entity, rows, height, spacing) {
  const columned = entity.columnType > 0 && entity.columnWidth > 0;
  if (!columned) return [rows];
  const groups = [];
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
  return groups;
}

// Rows of one glyph each, top to bottom; each line of the text is a column of its own, the next
// to the right of the one before, and every glyph of a column shares its left edge.
function verticalRows(rows, height) {
  const out = [];
  let width = 0;
  let tall = 0;
  rows.forEach((row, column) => {
    const x = column * height * GLYPH_STEP;
    let i = 0;
    for (const run of row.runs) {
      for (const glyph of run.stack ? [run.text] : [...run.text]) {
        const size = run.height;
        const w = textWidth(glyph, size, run);
        out.push({ y: i * height * GLYPH_STEP + size * ASCENT, runs: [{ ...run, stack: null, text: glyph, x, width: w, height: size }] });
        width = Math.max(width, x + w);
        i++;
      }
    }
    tall = Math.max(tall, i ? (i - 1) * height * GLYPH_STEP + height : 0);
  });
  return { rows: out, width, tall };
}

// texts: the drawing's texts, to which each placed text is added; styles: text styles by
// upper-case name ({ vertical, widthFactor, oblique }).
export function createLabels(texts, styles) {
  const styleOf = (name) => styles.get(String(name || '').toUpperCase()) || {};

  // at: the transform, layers, colour and source of the entity the text belongs to.
  const addText = (entity, at) => {
    const text = cleanSpecials(decodeDxfString(entity.text || ''));
    if (!text.trim() || !entity.startPoint) return;
    const style = styleOf(entity.style);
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
    const placed = place(at.matrix, anchor, angle, entity.height || 1);
    const generation = entity.generation || 0;
    const item = {
      layers: at.tags,
      color: at.color,
      source: at.source,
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
    };
    item.width = item.fit ? item.fit.width : textWidth(text, item.height) * item.widthFactor;
    if (item.vertical) item.width = item.height;
    texts.push(item);
  };

  const addMText = (entity, at) => {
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
    const flow = entity.drawingDirection;
    const vertical = flow === TOP_TO_BOTTOM || ((flow === BY_STYLE || flow === undefined) && Boolean(styleOf(entity.style).vertical));
    const columned = !vertical && entity.columnType > 0 && entity.columnWidth > 0;
    const runs = parsed.runs.map((run) => ({ ...run, color: run.color === null ? null : hex(run.color) }));
    const rows = wrapRuns(runs, height, vertical ? 0 : columned ? entity.columnWidth : entity.width);
    const groups = vertical ? [rows] : flowColumns(entity, rows, height, spacing);
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    groups.forEach((column, i) => {
      const shift = i * ((entity.columnWidth || 0) + (entity.columnGutter || 0));
      const anchor = { x: entity.position.x + c * shift, y: entity.position.y + s * shift };
      const placed = place(at.matrix, anchor, angle, height);
      // Rows are laid out in the entity's units and drawn scaled to the placed height.
      const k = placed.height / height;
      const stack = vertical ? verticalRows(column, height) : stackRows(column, spacing, align, baseline);
      texts.push({
        layers: at.tags,
        color: at.color,
        source: at.source,
        x: placed.x,
        y: placed.y,
        height: placed.height,
        rotation: placed.rotation,
        lines: column.map((row) => row.runs.map((run) => run.text).join('')),
        rows: stack.rows.map((row) => ({
          y: row.y * k,
          runs: row.runs.map((run) => ({ ...run, x: run.x * k, width: run.width * k, height: run.height * k })),
        })),
        align: vertical ? 'left' : align,
        baseline: vertical ? 'top' : baseline,
        widthFactor: placed.stretch || 1,
        oblique: 0,
        spacing,
        width: stack.width * k * (placed.stretch || 1),
        tall: stack.tall * k,
      });
    });
  };

  return { addText, addMText };
}
