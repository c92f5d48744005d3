// Binary DXF: the sentinel, then group codes (two bytes, little-endian; one byte in files of
// release 12 and before, with 255 announcing a two-byte code) each followed by its value in the
// type its code range names. The groups are written out as the lines of the ASCII form, which
// the parser reads like any other DXF.

export const SENTINEL = 'AutoCAD Binary DXF\r\n\u001a\u0000';

export function isBinaryDxf(bytes) {
  if (bytes.length < SENTINEL.length) return false;
  for (let i = 0; i < SENTINEL.length; i++) if (bytes[i] !== SENTINEL.charCodeAt(i)) return false;
  return true;
}

function valueKind(code) {
  if ((code >= 310 && code <= 319) || code === 1004) return 'binary';
  if (code <= 9 || code === 100 || code === 102 || code === 105 || (code >= 300 && code <= 309)
    || (code >= 320 && code <= 369) || (code >= 390 && code <= 399) || (code >= 410 && code <= 419)
    || (code >= 430 && code <= 439) || (code >= 470 && code <= 481) || code === 999 || (code >= 1000 && code <= 1009)) return 'string';
  if ((code >= 10 && code <= 59) || (code >= 110 && code <= 149) || (code >= 210 && code <= 239)
    || (code >= 460 && code <= 469) || (code >= 1010 && code <= 1059)) return 'double';
  if ((code >= 60 && code <= 79) || (code >= 170 && code <= 179) || (code >= 270 && code <= 289)
    || (code >= 370 && code <= 389) || (code >= 400 && code <= 409) || (code >= 1060 && code <= 1070)) return 'int16';
  if ((code >= 90 && code <= 99) || (code >= 420 && code <= 429) || (code >= 440 && code <= 449) || code === 1071) return 'int32';
  if (code >= 160 && code <= 169) return 'int64';
  if (code >= 290 && code <= 299) return 'bool';
  if (code >= 450 && code <= 459) return 'int32';
  return null;
}

// The ASCII DXF text of a binary DXF; throws when the groups run past the end or name a code
// whose type is unknown.
export function binaryDxfToText(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const decoder = new TextDecoder('utf-8');
  let at = SENTINEL.length;
  // The first group is 0 SECTION: with two-byte codes its second byte is zero too.
  const wide = bytes[at + 1] === 0;
  const out = [];
  const need = (n) => {
    if (at + n > bytes.length) throw new Error('the binary DXF ends inside a group');
  };
  // The next n bytes, read by read(offset); the position moves past them.
  const take = (n, read) => {
    need(n);
    const value = read(at);
    at += n;
    return value;
  };
  const int16 = (i) => view.getInt16(i, true);
  while (at < bytes.length) {
    let code;
    if (wide) {
      code = take(2, int16);
    } else {
      code = take(1, (i) => bytes[i]);
      if (code === 255) code = take(2, int16);
    }
    const kind = valueKind(code);
    let value;
    switch (kind) {
      case 'string': {
        const end = bytes.indexOf(0, at);
        if (end < 0) throw new Error('the binary DXF ends inside a text');
        value = decoder.decode(bytes.subarray(at, end));
        at = end + 1;
        break;
      }
      case 'double':
        value = String(take(8, (i) => view.getFloat64(i, true)));
        break;
      case 'int16':
        value = String(take(2, int16));
        break;
      case 'int32':
        value = String(take(4, (i) => view.getInt32(i, true)));
        break;
      case 'int64':
        value = String(take(8, (i) => view.getBigInt64(i, true)));
        break;
      case 'bool':
        value = String(take(1, (i) => (bytes[i] ? 1 : 0)));
        break;
      case 'binary': {
        const length = take(1, (i) => bytes[i]);
        need(length);
        value = [...bytes.subarray(at, at + length)].map((b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
        at += length;
        break;
      }
      default:
        throw new Error(`the binary DXF holds group code ${code}, which has no known type`);
    }
    out.push(String(code), value);
    if (code === 0 && value === 'EOF') return out.join('\n');
  }
  throw new Error('the binary DXF ends before its end-of-file group');
}
