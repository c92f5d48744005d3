// Texts of a drawing: the escapes every DXF string may hold, the inline codes of MTEXT reduced
// to what the viewer draws (lines, one colour), and the wrapping of MTEXT to its reference width.

// Control characters are written as a caret and the character 64 places on ("^J" is a line
// feed); "^ " is a caret itself. \U+XXXX names any character by its code point.
export function decodeDxfString(text) {
  if (typeof text !== 'string') return text;
  return text
    .replace(/\^(.)/g, (m, c) => {
      if (c === ' ') return '^';
      const code = c.charCodeAt(0);
      return code >= 64 && code <= 95 ? String.fromCharCode(code - 64) : m;
    })
    .replace(/\\U\+([0-9A-Fa-f]{4})/g, (m, hex) => String.fromCodePoint(parseInt(hex, 16)));
}

export function cleanSpecials(text) {
  return text
    .replace(/%%[cC]/g, '\u2300')
    .replace(/%%[dD]/g, '\u00b0')
    .replace(/%%[pP]/g, '\u00b1')
    .replace(/%%[uUoOkK]/g, '')
    .replace(/%%(\d{3})/g, (m, n) => String.fromCharCode(Number(n)))
    .replace(/%%%/g, '%');
}

// MTEXT inline codes: \P new paragraph, \~ non-breaking space, \S stacked fractions (a/b, a#b,
// a^b), \H \W \Q \T \A \C \c \f \F \p switches (dropped: one height and style per text), \L \O
// \K \N toggles, braces for grouping, \\ \{ \} for the characters themselves. A colour switch
// before any text colours the whole text.
export function parseMText(raw) {
  let colorIndex = null;
  for (let i = 0; i < raw.length;) {
    if (raw[i] === '{') {
      i++;
      continue;
    }
    const code = /^\\([ACFHQTWfhqtwp])([^;\\{}]*);/.exec(raw.slice(i));
    if (!code) break;
    if (code[1] === 'C') colorIndex = Number(code[2]);
    i += code[0].length;
  }
  let out = '';
  for (let i = 0; i < raw.length; i++) {
    const c = raw[i];
    if (c === '{' || c === '}') continue;
    if (c !== '\\') {
      out += c;
      continue;
    }
    const k = raw[i + 1];
    if (k === undefined) break;
    i++;
    if (k === 'P') out += '\n';
    else if (k === '~') out += '\u00a0';
    else if (k === '\\' || k === '{' || k === '}') out += k;
    else if (k === 'S') {
      const end = raw.indexOf(';', i);
      if (end < 0) continue;
      const body = raw.slice(i + 1, end);
      const parts = body.split(/[#^/]/);
      const sign = /[#^/]/.exec(body)?.[0];
      out += sign === '^' ? parts.join(' ').trim() : parts.join('/');
      i = end;
    } else if ('LlOoKkNnXx'.includes(k)) {
      // toggles and column breaks carry no characters
    } else if (k === 'U' && raw[i + 1] === '+') {
      const hex = /^\+([0-9A-Fa-f]{4})/.exec(raw.slice(i + 1));
      if (hex) {
        out += String.fromCodePoint(parseInt(hex[1], 16));
        i += hex[0].length;
      }
    } else if (k === 'M' && raw[i + 1] === '+') {
      i += 6;
    } else if ('ACFHQTWfchqtwpa'.includes(k)) {
      const end = raw.indexOf(';', i);
      i = end < 0 ? raw.length : end;
    } else {
      out += k;
    }
  }
  return { text: cleanSpecials(out), colorIndex };
}

let measurer = null;

// The width of a line at a height, with the font the view draws in.
export function textWidth(line, height) {
  if (!measurer) {
    const canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(1, 1) : document.createElement('canvas');
    measurer = canvas.getContext('2d');
    measurer.font = '100px sans-serif';
  }
  return (measurer.measureText(line).width / 100) * height;
}

// Breaks paragraphs into lines no wider than width (0: no wrapping); a word wider than the
// width stays whole on its own line.
export function wrapLines(text, height, width) {
  const paragraphs = text.split('\n');
  if (!(width > 0)) return paragraphs;
  const lines = [];
  for (const paragraph of paragraphs) {
    const words = paragraph.split(/ +/);
    let line = '';
    for (const word of words) {
      const candidate = line ? `${line} ${word}` : word;
      if (line && textWidth(candidate, height) > width * 1.001) {
        lines.push(line);
        line = word;
      } else {
        line = candidate;
      }
    }
    lines.push(line);
  }
  return lines;
}
