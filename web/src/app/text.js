// Texts of a drawing: the escapes every DXF string may hold, the inline codes of MTEXT read into
// runs of one format, and the wrapping of those runs to MTEXT's reference width.
import { ACI } from './aci.js';

// Control characters are written as a caret and the character 64 places on ("^J" is a line
// feed); "^ " is a caret itself. \U+XXXX names any character by its code point.
export function decodeDxfString(text) {
  // Most strings hold neither escape, and are their own decoding.
  if (typeof text !== 'string' || (!text.includes('^') && !text.includes('\\U+'))) return text;
  return text
    .replace(/\^(.)/g, (m, c) => {
      if (c === ' ') return '^';
      const code = c.charCodeAt(0);
      return code >= 64 && code <= 95 ? String.fromCharCode(code - 64) : m;
    })
    .replace(/\\U\+([0-9A-Fa-f]{4})/g, (m, hex) => String.fromCodePoint(parseInt(hex, 16)));
}

export function cleanSpecials(text) {
  if (!text.includes('%%')) return text;
  return text
    .replace(/%%[cC]/g, '\u2300')
    .replace(/%%[dD]/g, '\u00b0')
    .replace(/%%[pP]/g, '\u00b1')
    .replace(/%%[uUoOkK]/g, '')
    .replace(/%%(\d{3})/g, (m, n) => String.fromCharCode(Number(n)))
    .replace(/%%%/g, '%');
}

// The format of a run: its height as a share of the MTEXT's height, its colour (0xRRGGBB, or null
// for the entity's own), the face and the lines drawn along it.
const PLAIN = {
  scale: 1, color: null, bold: false, italic: false, oblique: false, underline: false, overline: false, strike: false, widthFactor: 1,
};

// A number, and whether an "x" after it makes it relative to the current value.
function amount(arg) {
  const m = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)\s*(x?)\s*$/i.exec(arg);
  if (!m) return null;
  const value = Number(m[1]);
  return value > 0 ? { value, relative: m[2] !== '' } : null;
}

// The format after one switch with an argument (\H2.5; \H0.5x; \C1; \c255; \fArial|b1|i0;).
// Tracking, alignment and indents change nothing that the viewer draws.
function switched(format, code, arg, height) {
  switch (code) {
    case 'H':
    case 'h': {
      const a = amount(arg);
      if (!a) return format;
      return { ...format, scale: a.relative ? format.scale * a.value : a.value / height };
    }
    case 'W':
    case 'w': {
      const a = amount(arg);
      if (!a) return format;
      return { ...format, widthFactor: a.relative ? format.widthFactor * a.value : a.value };
    }
    case 'C': {
      const index = Number(arg);
      if (!Number.isInteger(index)) return format;
      return { ...format, color: index > 0 && index < 256 ? ACI[index] : null };
    }
    case 'c': {
      // The true colour is stored with red in its lowest byte.
      const value = Number(arg);
      if (!Number.isInteger(value)) return format;
      return { ...format, color: ((value & 0xff) << 16) | (value & 0xff00) | ((value >> 16) & 0xff) };
    }
    case 'f':
    case 'F': {
      // A font switch names the family (drawn in the viewer's own face) and its bold and italic.
      const parts = arg.split('|').map((p) => p.trim().toLowerCase());
      return { ...format, bold: parts.includes('b1'), italic: parts.includes('i1') };
    }
    case 'Q':
    case 'q':
      return { ...format, oblique: Number(arg) !== 0 && Number.isFinite(Number(arg)) };
    default:
      return format;
  }
}

// Stacks: the share of the run's height their parts are set at, where the middle of the line
// lies above the baseline (half the height of capitals and digits), and the height of those
// above the baseline as a share of a face's size.
const STACK_SIZE = 0.7;
const LINE_MIDDLE = 0.36;
const CAPITALS = 0.72;

// Along a run, where its lines lie from the baseline (up negative) as a share of its height, and
// how thick they are drawn.
export const RUN_LINES = { underline: 0.15, overline: -0.85, strike: -0.3 };
export const LINE_THICKNESS = 1 / 14;

// The body of \S...; read into the part above and the part below and the sign between them
// (^ tolerance, / fraction, # diagonal); \^ \/ \# and other escaped characters are taken as
// themselves.
function readStack(body) {
  const parts = ['', ''];
  let sign = null;
  for (let i = 0; i < body.length; i++) {
    let c = body[i];
    if (c === '\\' && i + 1 < body.length) c = body[++i];
    else if (!sign && '^/#'.includes(c)) {
      sign = c;
      continue;
    }
    parts[sign ? 1 : 0] += c;
  }
  return { sign, top: cleanSpecials(parts[0]), bottom: cleanSpecials(parts[1]) };
}

// Lays out a stack in the run's format, in shares of the run's height from its start on the
// baseline (y down): { width, parts: [{ text, x, y, size, width }], bar: y or null }. A fraction's
// parts are centred over each other with a bar between, a tolerance's aligned at the left with
// none; a diagonal fraction sets its parts side by side, the upper one raised, with a slash at
// the run's height between. The stack as a whole is centred on the middle of the line. A part
// may be empty (\S2^; is set above the middle, \S^2; below it); the bar or slash is drawn only
// between two parts.
function stackLayout(sign, top, bottom, format) {
  const both = Boolean(top && bottom);
  const wTop = textWidth(top, STACK_SIZE, format);
  const wBottom = textWidth(bottom, STACK_SIZE, format);
  if (sign === '#') {
    const slash = both ? '/' : '';
    const wSlash = textWidth(slash, 1, format);
    const raised = -(CAPITALS - STACK_SIZE * CAPITALS);
    const parts = [
      { text: top, x: 0, y: raised, size: STACK_SIZE, width: wTop },
      { text: slash, x: wTop, y: 0, size: 1, width: wSlash },
      { text: bottom, x: wTop + wSlash, y: 0, size: STACK_SIZE, width: wBottom },
    ];
    return { width: wTop + wSlash + wBottom, parts: parts.filter((p) => p.text), bar: null };
  }
  const gap = sign === '/' ? 0.08 : 0.06;
  const width = Math.max(wTop, wBottom);
  const left = (w) => (sign === '/' ? (width - w) / 2 : 0);
  const parts = [
    { text: top, x: left(wTop), y: -LINE_MIDDLE - gap, size: STACK_SIZE, width: wTop },
    { text: bottom, x: left(wBottom), y: -LINE_MIDDLE + gap + STACK_SIZE * CAPITALS, size: STACK_SIZE, width: wBottom },
  ];
  return { width, parts: parts.filter((p) => p.text), bar: sign === '/' && both ? -LINE_MIDDLE : null };
}

// MTEXT inline codes: \P new paragraph, \~ non-breaking space, \S stacks (a/b fraction, a#b
// diagonal fraction, a^b tolerance), \H \W \Q \C \c \f \F switches that format the text after
// them, \L \O \K (and \l \o \k) lines along the text, \T \A \p switches that are read and
// dropped, \N the end of a column (a run { columnBreak: true }), \X a break that carries no text,
// braces that end the switches made inside them, \\ \{ \} for the characters themselves.
// A stack is a run of its own with stack: its layout in shares of the run's height.
// height: the MTEXT's own height, to which absolute \H heights are compared.
export function parseMText(raw, height = 1) {
  const runs = [];
  const outer = [];
  let format = PLAIN;
  let pending = '';
  const flush = () => {
    if (pending) runs.push({ ...format, text: cleanSpecials(pending) });
    pending = '';
  };
  const change = (next) => {
    if (next === format) return;
    flush();
    format = next;
  };
  for (let i = 0; i < raw.length; i++) {
    const c = raw[i];
    if (c === '{') {
      outer.push(format);
      continue;
    }
    if (c === '}') {
      if (outer.length) change(outer.pop());
      continue;
    }
    if (c !== '\\') {
      pending += c;
      continue;
    }
    const k = raw[i + 1];
    if (k === undefined) break;
    i++;
    if (k === 'P') pending += '\n';
    else if (k === '~') pending += '\u00a0';
    else if (k === '\\' || k === '{' || k === '}') pending += k;
    else if (k === 'S') {
      let end = i + 1;
      while (end < raw.length && raw[end] !== ';') end += raw[end] === '\\' ? 2 : 1;
      if (end >= raw.length) continue;
      const { sign, top, bottom } = readStack(raw.slice(i + 1, end));
      i = end;
      if (!sign) {
        pending += top;
        continue;
      }
      if (!top && !bottom) continue;
      flush();
      const text = sign === '^' ? `${top} ${bottom}`.trim() : `${top}/${bottom}`;
      runs.push({ ...format, text, stack: stackLayout(sign, top, bottom, format) });
    } else if (k === 'N') {
      flush();
      runs.push({ ...format, text: '', columnBreak: true });
    } else if ('LlOoKk'.includes(k)) {
      const on = k === k.toUpperCase();
      const line = { L: 'underline', O: 'overline', K: 'strike' }[k.toUpperCase()];
      if (format[line] !== on) change({ ...format, [line]: on });
    } else if ('nXx'.includes(k)) {
      // the dimension text separator carries no characters
    } else if (k === 'U' && raw[i + 1] === '+') {
      const hex = /^\+([0-9A-Fa-f]{4})/.exec(raw.slice(i + 1));
      if (hex) {
        pending += String.fromCodePoint(parseInt(hex[1], 16));
        i += hex[0].length;
      }
    } else if (k === 'M' && raw[i + 1] === '+') {
      i += 6;
    } else if ('ACFHQTWfchqtwpa'.includes(k)) {
      const end = raw.indexOf(';', i);
      const arg = end < 0 ? '' : raw.slice(i + 1, end);
      i = end < 0 ? raw.length : end;
      change(switched(format, k, arg, height));
    } else {
      pending += k;
    }
  }
  flush();
  return { text: runs.map((r) => r.text).join(''), runs };
}

// Where the baseline of a row lies below its top, as a share of the row's height: the top of the
// em box of common sans-serif faces.
export const ASCENT = 0.8;

// The CSS font of a run drawn size units high.
export function fontOf(run, size) {
  return `${run.italic || run.oblique ? 'italic ' : ''}${run.bold ? 'bold ' : ''}${size}px sans-serif`;
}

let measurer = null;
// Widths at 100 units by font and text: drawings repeat their texts (a plan's room labels and
// dimensions), and each measurement costs more than a look-up.
const measured = new Map();
const MEASURED_LIMIT = 50000;

// The width of a piece of text at a height, in the face the view draws in.
export function textWidth(line, height, format = PLAIN) {
  const font = fontOf(format, 100);
  const key = `${font}\n${line}`;
  let width = measured.get(key);
  if (width === undefined) {
    if (!measurer) {
      const canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(1, 1) : document.createElement('canvas');
      measurer = canvas.getContext('2d');
    }
    if (measurer.font !== font) measurer.font = font;
    width = measurer.measureText(line).width;
    if (measured.size >= MEASURED_LIMIT) measured.clear();
    measured.set(key, width);
  }
  return (width / 100) * height * (format.widthFactor || 1);
}

// The width of a piece of a row: a stack as laid out, text as measured.
function pieceWidth({ format, text }, height) {
  const h = height * format.scale;
  return format.stack ? format.stack.width * h : textWidth(text, h, format);
}

// Joins the pieces of a row into runs placed one after another: { runs: [{ ...format, text, x,
// width, height }], width, height } with height that of its tallest run. A stack stays a run of
// its own.
function rowOf(pieces, height) {
  const runs = [];
  for (const piece of pieces) {
    const last = runs[runs.length - 1];
    if (last && last.format === piece.format && !piece.format.stack) last.text += piece.text;
    else runs.push({ format: piece.format, text: piece.text });
  }
  let x = 0;
  let tallest = 0;
  const placed = runs.map((piece) => {
    const { format, text } = piece;
    const h = height * format.scale;
    const run = { ...format, text, x, height: h, width: pieceWidth(piece, height) };
    x += run.width;
    tallest = Math.max(tallest, h);
    return run;
  });
  return { runs: placed, width: x, height: tallest || height };
}

// Breaks runs into rows no wider than width (0: no wrapping) at spaces, measuring every piece in
// its own format; a word wider than the width stays whole on its own row, and a stack is never
// broken. A column break starts a paragraph whose first row has columnBreak set.
export function wrapRuns(runs, height, width) {
  const paragraphs = [{ pieces: [], columnBreak: false }];
  const add = (piece) => paragraphs[paragraphs.length - 1].pieces.push(piece);
  for (const run of runs) {
    if (run.columnBreak) paragraphs.push({ pieces: [], columnBreak: true });
    else if (run.stack) add({ format: run, text: run.text });
    else {
      run.text.split('\n').forEach((part, i) => {
        if (i > 0) paragraphs.push({ pieces: [], columnBreak: false });
        if (part) add({ format: run, text: part });
      });
    }
  }
  const rows = [];
  for (const { pieces, columnBreak } of paragraphs) {
    const first = rows.length;
    rows.push(...wrapParagraph(pieces, height, width));
    if (columnBreak) rows[first].columnBreak = true;
  }
  return rows;
}

// The rows of one paragraph.
function wrapParagraph(pieces, height, width) {
  if (!(width > 0) || !pieces.length) return [rowOf(pieces, height)];
  // Words: the pieces between spaces, each with the space before it in its own format.
  const words = [];
  let word = null;
  let space = null;
  for (const { format, text } of pieces) {
    for (const part of format.stack ? [text] : text.split(/( +)/)) {
      if (!part) continue;
      if (part[0] === ' ' && !format.stack) {
        word = null;
        space = { format, text: ' ' };
        continue;
      }
      if (!word) {
        word = { space, pieces: [] };
        words.push(word);
        space = null;
      }
      word.pieces.push({ format, text: part });
    }
  }
  const widthOf = (list) => list.reduce((sum, p) => sum + pieceWidth(p, height), 0);
  const rows = [];
  let row = [];
  let used = 0;
  for (const w of words) {
    const gap = row.length && w.space ? widthOf([w.space]) : 0;
    const wide = widthOf(w.pieces);
    if (row.length && used + gap + wide > width * 1.001) {
      rows.push(rowOf(row, height));
      row = [...w.pieces];
      used = wide;
    } else {
      if (gap) row.push(w.space);
      row.push(...w.pieces);
      used += gap + wide;
    }
  }
  rows.push(rowOf(row, height));
  return rows;
}

// Places rows one under another from the top (y down, baselines), each row's height times the
// spacing apart, and aligns them: { rows: [{ y, runs }], width, tall } in the text's units.
export function stackRows(rows, spacing, align, baseline) {
  let top = 0;
  const tops = rows.map((row) => {
    const at = top;
    top += row.height * spacing;
    return at;
  });
  const tall = rows.length ? tops[rows.length - 1] + rows[rows.length - 1].height : 0;
  const shift = baseline === 'middle' ? -tall / 2 : baseline === 'bottom' ? -tall : 0;
  const width = Math.max(0, ...rows.map((row) => row.width));
  const placed = rows.map((row, i) => {
    const dx = align === 'center' ? -row.width / 2 : align === 'right' ? -row.width : 0;
    return { y: tops[i] + shift + row.height * ASCENT, runs: row.runs.map((run) => ({ ...run, x: run.x + dx })) };
  });
  return { rows: placed, width, tall };
}
