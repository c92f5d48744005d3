// Readers for the entities whose details the general DXF parser leaves out: each collects the
// entity's group codes and reads them in order, so repeated and nested groups (hatch boundaries,
// leader lines, text continuations) keep their order and meaning.

// Group codes of the common entity part; later subclasses reuse some numbers (48, 62, 420) for
// their own meanings, so these count only before the entity's own subclass marker.
function common(entity, code, value) {
  switch (code) {
    case 5: entity.handle = value; return true;
    case 6: entity.lineType = value; return true;
    case 8: entity.layer = value; return true;
    case 48: entity.lineTypeScale = value; return true;
    case 60: entity.visible = value === 0; return true;
    case 62: entity.colorIndex = value; return true;
    case 67: entity.inPaperSpace = value !== 0; return true;
    case 420: entity.trueColor = value; return true;
    default: return false;
  }
}

// A parser handler that keeps every group of one entity: { type, groups: [[code, value], ...] }.
function rawHandler(name) {
  return class {
    constructor() {
      this.ForEntityName = name;
    }

    parseEntity(scanner, curr) {
      const entity = { type: curr.value, groups: [] };
      let own = false;
      curr = scanner.next();
      while (!scanner.isEOF() && curr.code !== 0) {
        if (curr.code === 101) {
          // An embedded object: its groups repeat the entity's own numbers with other meanings,
          // so they are kept apart.
          entity.embedded = [];
          curr = scanner.next();
          while (!scanner.isEOF() && curr.code !== 0) {
            entity.embedded.push([curr.code, curr.value]);
            curr = scanner.next();
          }
          break;
        }
        if (curr.code === 100 && curr.value !== 'AcDbEntity') own = true;
        else if (own || !common(entity, curr.code, curr.value)) entity.groups.push([curr.code, curr.value]);
        curr = scanner.next();
      }
      return entity;
    }
  };
}

export const RAW_ENTITIES = [
  'TEXT', 'MTEXT', 'ATTRIB', 'ATTDEF', 'HATCH', '3DFACE', 'IMAGE', 'WIPEOUT', 'LEADER', 'MULTILEADER', 'MLEADER', 'SEQEND', 'VIEWPORT',
];

// The readers of these entities, as classes in the form of the general parser's entity readers.
export function rawReaders() {
  return RAW_ENTITIES.map(rawHandler);
}

// Sequential reading of an entity's groups.
class Cursor {
  constructor(groups) {
    this.groups = groups;
    this.at = 0;
  }

  get done() {
    return this.at >= this.groups.length;
  }

  peek() {
    return this.groups[this.at]?.[0];
  }

  take(code) {
    if (this.peek() !== code) return undefined;
    return this.groups[this.at++][1];
  }

  next() {
    return this.groups[this.at++];
  }

  // A point whose x is the current group (code c), y is c + 10.
  point(code) {
    const x = this.take(code);
    const y = this.take(code + 10);
    this.take(code + 20);
    return x === undefined || y === undefined ? null : { x, y };
  }
}

// The first value of each code, and points from their x and y codes.
function firstValues(groups) {
  const first = new Map();
  for (const [code, value] of groups) if (!first.has(code)) first.set(code, value);
  return first;
}

function pointOf(first, code) {
  const x = first.get(code);
  const y = first.get(code + 10);
  return x === undefined || y === undefined ? null : { x, y };
}

function extrusionOf(first) {
  const z = first.get(230);
  return z === undefined ? undefined : z;
}

// TEXT, ATTRIB and ATTDEF: one line of text between one or two points.
export function readText(entity) {
  const f = firstValues(entity.groups);
  const isAttribute = entity.type === 'ATTRIB' || entity.type === 'ATTDEF';
  let text = '';
  for (const [code, value] of entity.groups) if (code === 1) text = String(value);
  return {
    type: entity.type,
    text,
    tag: f.get(2) !== undefined ? String(f.get(2)) : '',
    style: f.get(7) !== undefined ? String(f.get(7)) : 'STANDARD',
    startPoint: pointOf(f, 10),
    endPoint: pointOf(f, 11),
    height: f.get(40) ?? 1,
    widthFactor: f.get(41),
    rotation: f.get(50) ?? 0,
    oblique: f.get(51),
    generation: f.get(71) ?? 0,
    halign: f.get(72) ?? 0,
    valign: (isAttribute ? f.get(74) : f.get(73)) ?? 0,
    flags: isAttribute ? f.get(70) ?? 0 : 0,
    extrusionZ: extrusionOf(f),
  };
}

// The columns an MTEXT of a newer file keeps in its embedded object: type (71), count (72),
// width (44), gutter (45) and the height of each column (46).
function embeddedColumns(groups) {
  if (!groups) return null;
  const f = firstValues(groups);
  if (!f.has(71)) return null;
  return {
    columnType: f.get(71) ?? 0,
    columnCount: f.get(72) ?? 0,
    columnWidth: f.get(44) ?? 0,
    columnGutter: f.get(45) ?? 0,
    columnHeights: groups.filter(([code]) => code === 46).map(([, value]) => value),
  };
}

export function readMText(entity) {
  const f = firstValues(entity.groups);
  let text = '';
  let tail = '';
  // Code 50 is the rotation before the column data (from code 75 on) and a column's height in it.
  const columnHeights = [];
  let rotation;
  let inColumns = false;
  for (const [code, value] of entity.groups) {
    if (code === 3) text += value;
    else if (code === 1) tail = String(value);
    else if (code === 75) inColumns = true;
    else if (code === 50 && inColumns) columnHeights.push(value);
    else if (code === 50) rotation ??= value;
  }
  const direction = pointOf(f, 11);
  const columns = embeddedColumns(entity.embedded) || {
    columnType: f.get(75) ?? 0,
    columnCount: f.get(76) ?? 0,
    columnWidth: f.get(48) ?? 0,
    columnGutter: f.get(49) ?? 0,
    columnHeights,
  };
  return {
    type: 'MTEXT',
    text: text + tail,
    style: f.get(7) !== undefined ? String(f.get(7)) : 'STANDARD',
    position: pointOf(f, 10),
    direction,
    height: f.get(40) ?? 1,
    width: f.get(41) ?? 0,
    rectHeight: f.get(46) ?? 0,
    attachment: f.get(71) ?? 1,
    drawingDirection: f.get(72),
    rotation: direction ? null : rotation ?? 0,
    lineSpacing: f.get(44) ?? 1,
    ...columns,
    extrusionZ: extrusionOf(f),
  };
}

// A paper space's window on the model: its centre (10) and size (40 wide, 41 tall) on the sheet,
// the point of the view at its centre (12, in the view's turned plane), the view's target (17),
// the height of the model it shows (45), its twist (51, degrees), its number (69: 1 is the
// sheet's own view), its status (68), its flags (90: 131072 off, 65536 clipped by an outline), the
// entity whose outline clips it (340) and the layers frozen in it (331, by handle; 341 in older
// files).
export function readViewport(entity) {
  const f = firstValues(entity.groups);
  const frozen = [];
  for (const [code, value] of entity.groups) if (code === 331 || code === 341) frozen.push(String(value).toUpperCase());
  return {
    type: 'VIEWPORT',
    center: pointOf(f, 10),
    width: f.get(40) ?? 0,
    height: f.get(41) ?? 0,
    viewCenter: pointOf(f, 12) || { x: 0, y: 0 },
    target: pointOf(f, 17) || { x: 0, y: 0 },
    viewHeight: f.get(45) ?? 0,
    twist: f.get(51) ?? 0,
    id: f.get(69) ?? 0,
    status: f.get(68),
    flags: f.get(90) ?? 0,
    clipHandle: f.get(340) === undefined ? null : String(f.get(340)).toUpperCase(),
    frozen,
  };
}

function readEdges(c) {
  const edges = [];
  const count = c.take(93) ?? 0;
  for (let i = 0; i < count && !c.done; i++) {
    const kind = c.take(72);
    if (kind === 1) {
      edges.push({ kind: 'line', from: c.point(10), to: c.point(11) });
    } else if (kind === 2) {
      const center = c.point(10);
      edges.push({ kind: 'arc', center, radius: c.take(40), start: c.take(50), end: c.take(51), ccw: c.take(73) !== 0 });
    } else if (kind === 3) {
      const center = c.point(10);
      const major = c.point(11);
      edges.push({ kind: 'ellipse', center, major, ratio: c.take(40), start: c.take(50), end: c.take(51), ccw: c.take(73) !== 0 });
    } else if (kind === 4) {
      const degree = c.take(94);
      c.take(73);
      c.take(74);
      const knotCount = c.take(95) ?? 0;
      const controlCount = c.take(96) ?? 0;
      const knots = [];
      for (let k = 0; k < knotCount && c.peek() === 40; k++) knots.push(c.take(40));
      const control = [];
      for (let k = 0; k < controlCount && c.peek() === 10; k++) {
        const p = c.point(10);
        c.take(42);
        if (p) control.push(p);
      }
      const fit = [];
      const fitCount = c.take(97) ?? 0;
      for (let k = 0; k < fitCount && c.peek() === 11; k++) {
        const p = c.point(11);
        if (p) fit.push(p);
      }
      c.point(12);
      c.point(13);
      edges.push({ kind: 'spline', degree, knots, control, fit });
    } else {
      return edges;
    }
  }
  return edges;
}

export function readHatch(entity) {
  const c = new Cursor(entity.groups);
  const hatch = { type: 'HATCH', pattern: '', solid: false, paths: [], lines: [], style: 0, extrusionZ: undefined };
  // The header up to the boundary paths.
  while (!c.done && c.peek() !== 91) {
    const [code, value] = c.next();
    if (code === 2) hatch.pattern = String(value);
    else if (code === 70) hatch.solid = value === 1;
    else if (code === 230) hatch.extrusionZ = value;
  }
  const pathCount = c.take(91) ?? 0;
  for (let p = 0; p < pathCount && !c.done; p++) {
    const flags = c.take(92);
    if (flags === undefined) break;
    const path = { flags, polyline: null, edges: [] };
    if (flags & 2) {
      c.take(72);
      const closed = c.take(73);
      const count = c.take(93) ?? 0;
      const vertices = [];
      for (let v = 0; v < count && c.peek() === 10; v++) {
        const point = c.point(10);
        const bulge = c.take(42) ?? 0;
        if (point) vertices.push({ ...point, bulge });
      }
      path.polyline = { vertices, closed: closed !== 0 };
    } else {
      path.edges = readEdges(c);
    }
    const sources = c.take(97) ?? 0;
    for (let s = 0; s < sources && c.peek() === 330; s++) c.next();
    hatch.paths.push(path);
  }
  while (!c.done) {
    const [code, value] = c.next();
    if (code === 75) hatch.style = value;
    else if (code === 52) hatch.angle = value;
    else if (code === 41) hatch.scale = value;
    else if (code === 78) {
      for (let l = 0; l < value && c.peek() === 53; l++) {
        const line = { angle: c.take(53), base: { x: c.take(43) ?? 0, y: c.take(44) ?? 0 }, offset: { x: c.take(45) ?? 0, y: c.take(46) ?? 0 }, dashes: [] };
        const dashes = c.take(79) ?? 0;
        for (let d = 0; d < dashes && c.peek() === 49; d++) line.dashes.push(c.take(49));
        hatch.lines.push(line);
      }
    } else if (code === 230) hatch.extrusionZ = value;
    else if (code === 450) hatch.gradient = value === 1;
  }
  return hatch;
}

export function readFace(entity) {
  const f = firstValues(entity.groups);
  const corners = [10, 11, 12, 13].map((code) => pointOf(f, code)).filter(Boolean);
  return { type: '3DFACE', corners, hidden: f.get(70) ?? 0 };
}

// IMAGE and WIPEOUT: a frame from the insertion point and the pixel vectors times the size.
export function readImage(entity) {
  const f = firstValues(entity.groups);
  const origin = pointOf(f, 10);
  const u = pointOf(f, 11);
  const v = pointOf(f, 12);
  const size = pointOf(f, 13) || { x: 1, y: 1 };
  const clip = [];
  for (let i = 0; i < entity.groups.length; i++) {
    const [code, value] = entity.groups[i];
    if (code === 14 && entity.groups[i + 1]?.[0] === 24) clip.push({ x: value, y: entity.groups[i + 1][1] });
  }
  const def = f.get(340);
  return { type: entity.type, origin, u, v, size, clip, clipType: f.get(71) ?? 0, def: def === undefined ? null : String(def).toUpperCase() };
}

export function readLeader(entity) {
  const vertices = [];
  const c = new Cursor(entity.groups);
  let arrow = true;
  let spline = false;
  while (!c.done) {
    const code = c.peek();
    if (code === 10) {
      const p = c.point(10);
      if (p) vertices.push(p);
    } else {
      const [k, value] = c.next();
      if (k === 71) arrow = value !== 0;
      else if (k === 72) spline = value === 1;
    }
  }
  return { type: 'LEADER', vertices, arrow, spline };
}

// A multileader's context data: leader lines as point runs ending at their landing point, the
// text content with its place and height, and the block content: the handle of its block
// record, its position, scale, rotation (radians) and raw colour. The entity's own groups after
// the context data hold the content type (172: 1 block, 2 text) and the block content again
// (344 handle, 93 colour, 10 scale, 43 rotation), which count where the context data is silent.
export function readMultiLeader(entity) {
  const lines = [];
  let text = '';
  let textPoint = null;
  let height = null;
  let depth = 0;
  let inContext = false;
  let leaderEnd = null;
  let current = null;
  const block = {};
  const own = {};
  let contentType = null;
  const g = entity.groups;
  for (let i = 0; i < g.length; i++) {
    const [code, value] = g[i];
    const y = g[i + 1]?.[0] === code + 10 ? g[i + 1][1] : undefined;
    if (code === 300 && value === 'CONTEXT_DATA{') {
      inContext = true;
    } else if (code === 301 && depth === 0) {
      inContext = false;
    } else if (inContext && (code === 302 || (code === 304 && value === 'LEADER_LINE{'))) {
      // Section openers: 302 LEADER{, 304 LEADER_LINE{; after the context data 302 is an attribute's text.
      if (code === 302) {
        depth = 1;
        leaderEnd = null;
      } else {
        depth = 2;
        current = [];
      }
    } else if (code === 305 && depth === 2) {
      lines.push({ points: current, end: null });
      current = null;
      depth = 1;
    } else if (code === 303 && depth === 1) {
      for (const line of lines) if (!line.end) line.end = leaderEnd;
      depth = 0;
    } else if (code === 10 && y !== undefined && depth > 0) {
      if (depth === 2) current.push({ x: value, y });
      else leaderEnd = { x: value, y };
    } else if (depth === 0 && inContext) {
      if (code === 304) text = String(value);
      else if (code === 12 && y !== undefined) textPoint = { x: value, y };
      else if (code === 41 && height === null) height = value;
      else if (code === 341) block.handle = String(value);
      else if (code === 15 && y !== undefined) block.position = { x: value, y };
      else if (code === 16 && y !== undefined) block.scale = { x: value, y };
      else if (code === 46) block.rotation = value;
      else if (code === 93) block.color = value;
    } else if (depth === 0) {
      if (code === 172) contentType = value;
      else if (code === 344) own.handle = String(value);
      else if (code === 10 && y !== undefined) own.scale = { x: value, y };
      else if (code === 43) own.rotation = value;
      else if (code === 93) own.color = value;
    }
  }
  const content = { ...own, ...block };
  const hasBlock = (contentType === null || contentType === 1) && content.handle && content.position;
  return {
    type: 'MULTILEADER',
    lines,
    text: contentType === 1 ? '' : text,
    textPoint,
    height: height ?? 1,
    block: hasBlock ? { scale: { x: 1, y: 1 }, rotation: 0, ...content } : null,
  };
}
