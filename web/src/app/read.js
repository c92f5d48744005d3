// What a file handed to the 2D viewer is, and a drawing from it; every failure is one plain
// sentence that says what the file is not and what to do.
import { extensionOf } from '../shared/download.js';
import { mark_moment } from '../shared/moments.js';
import { binaryDxfToText, isBinaryDxf } from './binary-dxf.js';
import { buildDrawing } from './drawing.js';
import { readObjects } from './objects.js';
import { readTextDxf } from './text-dxf.js';

export const MODEL_EXTENSIONS = ['step', 'stp', 'stl', '3mf'];

const DWG_RELEASES = {
  AC1012: 'R13', AC1014: 'R14', AC1015: 'R2000', AC1018: '2004', AC1021: '2007', AC1024: '2010', AC1027: '2013', AC1032: '2018',
};

const EAST_ASIAN_PAGES = { 932: 'shift_jis', 936: 'gbk', 949: 'euc-kr', 950: 'big5' };

// Drawings written before DXF moved to UTF-8 are in the Windows code page their header names.
export function decodeText(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    const head = new TextDecoder('latin1').decode(bytes.subarray(0, 65536));
    const page = /\$DWGCODEPAGE\s*\r?\n\s*3\s*\r?\n\s*ANSI_(\d+)/.exec(head)?.[1];
    try {
      return new TextDecoder(EAST_ASIAN_PAGES[page] || (page ? `windows-${page}` : 'windows-1252')).decode(bytes);
    } catch {
      return new TextDecoder('windows-1252').decode(bytes);
    }
  }
}

function ascii(bytes, count) {
  return String.fromCharCode(...bytes.subarray(0, count));
}

// The DWG release a file's first six bytes name, if it is one Kestrane knows by name.
export function dwgVersion(bytes) {
  const magic = ascii(bytes, 6);
  return /^AC10\d\d$/.test(magic) ? { magic, release: DWG_RELEASES[magic] || '' } : null;
}

// 'dwg', 'binary-dxf', 'dxf', 'model' (for the 3D viewer) or a sentence saying what the file is not.
export function classify(name, bytes) {
  const extension = extensionOf(name);
  // A file named .dwg that does not start as a DWG does is judged by its content like any other.
  if (dwgVersion(bytes)) return { kind: 'dwg' };
  if (isBinaryDxf(bytes)) return { kind: 'binary-dxf' };
  const head = ascii(bytes, 32);
  if (MODEL_EXTENSIONS.includes(extension) || head.startsWith('ISO-10303-21')) return { kind: 'model' };
  if (bytes.length === 0) return { kind: 'refused', title: `${name} is empty`, text: `${name} holds no bytes, so it is not a drawing; open a DXF or DWG file.` };
  const known = [
    [/^%PDF/, 'a PDF document'],
    [/^\x89PNG/, 'a PNG picture'],
    [/^\xff\xd8\xff/, 'a JPEG picture'],
    [/^GIF8/, 'a GIF picture'],
    [/^PK\x03\x04/, 'a zip archive'],
    [/^\s*<svg|^\s*<\?xml[^>]*>\s*<svg/, 'an SVG picture'],
  ].find(([pattern]) => pattern.test(head));
  if (known) {
    return { kind: 'refused', title: `${name} is not a drawing`, text: `${name} is ${known[1]}, not a DXF or DWG drawing; open a .dxf or .dwg file.` };
  }
  // A text DXF opens with a group code on its own line: 0 (SECTION), or 999 (a comment).
  if (!/^\s*(?:0|999)\s*\r?\n/.test(decodeText(bytes.subarray(0, 256)))) {
    return {
      kind: 'refused',
      title: `${name} is not a drawing`,
      text: `${name} is not a DXF or DWG drawing; open a .dxf or .dwg file, or save the drawing as DXF in the program that made it.`,
    };
  }
  return { kind: 'dxf' };
}

// The entries of one table of the TABLES section, each as its groups in order.
function tableEntries(text, table) {
  // Most files lack some tables; a name that is nowhere in the text needs no search by pattern.
  if (!text.includes(table)) return [];
  const start = text.search(new RegExp(`\\r?\\n\\s*2\\s*\\r?\\n\\s*${table}\\s*\\r?\\n`));
  if (start < 0) return [];
  const end = text.indexOf('ENDTAB', start);
  const lines = text.slice(start, end < 0 ? undefined : end).split(/\r\n|\r|\n/);
  const entries = [];
  let entry = null;
  for (let i = 1; i + 1 < lines.length; i += 2) {
    const code = Number(lines[i].trim());
    const value = lines[i + 1].trim();
    if (code === 0) {
      entry = value === table ? [] : null;
      if (entry) entries.push(entry);
    } else if (entry) {
      entry.push([code, value]);
    }
  }
  return entries;
}

// Text styles from the STYLE table: vertical flag (4), width factor (41), oblique angle (50).
export function readStyles(text) {
  const styles = new Map();
  for (const groups of tableEntries(text, 'STYLE')) {
    const style = {};
    let name = null;
    for (const [code, value] of groups) {
      if (code === 2) name = value.toUpperCase();
      else if (code === 70) style.vertical = (Number(value) & 4) !== 0;
      else if (code === 41) style.widthFactor = Number(value) || 1;
      else if (code === 50) style.oblique = Number(value) || 0;
    }
    if (name !== null) styles.set(name, style);
  }
  return styles;
}

// Block names by the handle (5) of their record in the BLOCK_RECORD table.
export function readBlockRecords(text) {
  const records = new Map();
  for (const groups of tableEntries(text, 'BLOCK_RECORD')) {
    const handle = groups.find(([code]) => code === 5)?.[1];
    const name = groups.find(([code]) => code === 2)?.[1];
    if (handle && name !== undefined) records.set(handle.toUpperCase(), name);
  }
  return records;
}

export function parseDxfText(text) {
  const dxf = readTextDxf(text);
  mark_moment('parsed');
  return buildDrawing(dxf, { styles: readStyles(text), blockRecords: readBlockRecords(text), ...readObjects(text) });
}

// A drawing from DXF bytes, or the sentence for a file that is not one.
export function readDxf(name, bytes, binary) {
  let text;
  if (binary) {
    try {
      text = binaryDxfToText(bytes);
    } catch {
      return { error: { title: `${name} could not be read`, text: `${name} is a binary DXF file that is damaged or cut short; save the drawing again as DXF in the program that made it.` } };
    }
  } else {
    text = decodeText(bytes);
  }
  try {
    return { drawing: parseDxfText(text) };
  } catch {
    return {
      error: {
        title: `${name} could not be read`,
        text: `${name} is not a complete DXF drawing: it may be damaged or cut short. Save the drawing again as DXF in the program that made it.`,
      },
    };
  }
}

export function dwgSentence(name, bytes) {
  const version = dwgVersion(bytes);
  const release = version ? (version.release ? `DWG ${version.release} (${version.magic})` : `DWG ${version.magic}`) : 'DWG';
  return {
    title: `${name} could not be read`,
    text: `${name} is a ${release} file that Kestrane's DWG reader cannot read. Save the drawing as DXF in the program that made it, then open the DXF file here.`,
  };
}
