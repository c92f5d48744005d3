// The groups of a text DXF read straight from the text: each line found where it is and numbers
// read only for numeric group codes, in the type the code gives them, as parseFloat and parseInt
// read them, so no list of the file's lines is made.
const SPACE = 32;
const DOT = 46;
const MINUS = 45;
const ZERO = 48;
const NINE = 57;
// Powers of ten a double holds exactly: a decimal of at most 15 digits divided or multiplied by
// one of them is the nearest double to the decimal, as parseFloat gives it.
const EXACT_TENS = Array.from({ length: 23 }, (_, i) => 10 ** i);
const RING = 8;

// Numbers of the plain forms files write ("12", "-0.5", "3.25" with spaces around), read without
// making a string; anything else (exponents, long digits, stray characters) goes to parseFloat and
// parseInt, which read the line as the general parser does.
function plainNumber(text, from, to, integer) {
  let i = from;
  while (i < to && text.charCodeAt(i) === SPACE) i++;
  let end = to;
  while (end > i && text.charCodeAt(end - 1) === SPACE) end--;
  const negative = i < end && text.charCodeAt(i) === MINUS;
  if (negative) i++;
  let any = false;
  let digits = 0;
  let scale = 0;
  let dot = false;
  let value = 0;
  for (; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c >= ZERO && c <= NINE) {
      value = value * 10 + (c - ZERO);
      any = true;
      // Leading zeros take no place among the digits a double holds.
      if (value !== 0) digits++;
      if (dot) scale++;
    } else if (c === DOT && !dot && !integer) {
      dot = true;
    } else {
      return null;
    }
  }
  if (!any || digits > 15 || scale > 22) return null;
  const number = scale ? value / EXACT_TENS[scale] : value;
  return negative ? -number : number;
}

function float(text, from, to) {
  return plainNumber(text, from, to, false) ?? parseFloat(text.slice(from, to));
}

function integer(text, from, to) {
  return plainNumber(text, from, to, true) ?? parseInt(text.slice(from, to));
}

function string(text, from, to) {
  const first = text.charCodeAt(from);
  const last = text.charCodeAt(to - 1);
  const value = text.slice(from, to);
  return from < to && first > SPACE && first < 127 && last > SPACE && last < 127 ? value : value.trim();
}

function boolean(text, from, to) {
  const value = string(text, from, to);
  if (value === '0') return false;
  if (value === '1') return true;
  throw TypeError(`String '${value}' cannot be cast to Boolean type`);
}

// The value of a group in the type its code gives it.
function valueOf(code, text, from, to) {
  if (code <= 9) return string(text, from, to);
  if (code >= 10 && code <= 59) return float(text, from, to);
  if (code >= 60 && code <= 99) return integer(text, from, to);
  if (code >= 100 && code <= 109) return string(text, from, to);
  if (code >= 110 && code <= 149) return float(text, from, to);
  if (code >= 160 && code <= 179) return integer(text, from, to);
  if (code >= 210 && code <= 239) return float(text, from, to);
  if (code >= 270 && code <= 289) return integer(text, from, to);
  if (code >= 290 && code <= 299) return boolean(text, from, to);
  if (code >= 300 && code <= 369) return string(text, from, to);
  if (code >= 370 && code <= 389) return integer(text, from, to);
  if (code >= 390 && code <= 399) return string(text, from, to);
  if (code >= 400 && code <= 409) return integer(text, from, to);
  if (code >= 410 && code <= 419) return string(text, from, to);
  if (code >= 420 && code <= 429) return integer(text, from, to);
  if (code >= 430 && code <= 439) return string(text, from, to);
  if (code >= 440 && code <= 459) return integer(text, from, to);
  if (code >= 460 && code <= 469) return float(text, from, to);
  if (code >= 470 && code <= 481) return string(text, from, to);
  if (code >= 1010 && code <= 1059) return float(text, from, to);
  if (code >= 1060 && code <= 1071) return integer(text, from, to);
  return string(text, from, to);
}

// Group by group through the text, with the interface the entity readers use: next, peek, rewind
// and the last group read. The last few groups are kept, since readers step back to reread one.
export class GroupScanner {
  constructor(text) {
    this.text = text.includes('\r') ? text.replace(/\r\n?/g, '\n') : text;
    this.pos = 0;
    this.index = 0;
    this.eof = false;
    this.lastReadGroup = undefined;
    this.ring = Array.from({ length: RING }, () => ({ index: -1, pos: 0, next: 0, group: null }));
  }

  hasNext() {
    return !this.eof && this.pos <= this.text.length && this.text.indexOf('\n', this.pos) >= 0;
  }

  // The group at the current place, read once and kept for rereading.
  read() {
    const slot = this.ring[this.index % RING];
    if (slot.index === this.index) return slot;
    const text = this.text;
    const codeEnd = text.indexOf('\n', this.pos);
    let valueEnd = text.indexOf('\n', codeEnd + 1);
    if (valueEnd < 0) valueEnd = text.length;
    const code = plainNumber(text, this.pos, codeEnd, true) ?? parseInt(text.slice(this.pos, codeEnd));
    slot.index = this.index;
    slot.pos = this.pos;
    slot.next = valueEnd + 1;
    slot.group = { code, value: valueOf(code, text, codeEnd + 1, valueEnd) };
    return slot;
  }

  next() {
    if (!this.hasNext()) {
      throw new Error(this.eof ? "Cannot call 'next' after EOF group has been read" : 'Unexpected end of input: EOF group not read before end of file');
    }
    const slot = this.read();
    this.pos = slot.next;
    this.index++;
    const group = slot.group;
    if (group.code === 0 && group.value === 'EOF') this.eof = true;
    this.lastReadGroup = group;
    return group;
  }

  peek() {
    if (!this.hasNext()) throw new Error('Unexpected end of input');
    return this.read().group;
  }

  rewind(count = 1) {
    if (count <= 0) return;
    const back = this.index - count;
    if (back < 0 || this.ring[back % RING].index !== back) throw new Error('cannot step back that far');
    this.index = back;
    this.pos = this.ring[back % RING].pos;
  }

  isEOF() {
    return this.eof;
  }
}

