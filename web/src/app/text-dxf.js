// A text DXF read into the document the drawing is built from: header variables, the layer table,
// blocks and entities, by Kestrane's own readers as the groups come from the scanner.
import { entityColorValue } from './colour.js';
import { commonReaders } from './dxf-entities.js';
import { GroupScanner } from './groups.js';
import { rawReaders } from './entities.js';

export { GroupScanner };

const is = (group, code, value) => group.code === code && group.value === value;

// The entity readers by entity name: the common entities', and those read group by group for
// the details the drawing takes from them.
function entityReaders() {
  const readers = {};
  for (const reader of [...commonReaders(), ...rawReaders().map((Reader) => new Reader())]) readers[reader.ForEntityName] = reader;
  return readers;
}

// The document of a text DXF: { header, tables: { layer: { layers } }, blocks, entities }, each part
// present when the file has its section; the entities are a list or, when they are read as they
// are taken, an iterable to be taken once. Throws on a file that ends before its EOF group, here
// or while its entities are taken.
export function readTextDxf(source) {
  const scanner = new GroupScanner(source);
  if (!scanner.hasNext()) throw Error('Empty file');
  const readers = entityReaders();
  const dxf = {};
  let lastHandle = 0;
  let curr;
  const next = () => {
    curr = scanner.next();
    return curr;
  };
  const ensureHandle = (item) => {
    if (!item.handle) item.handle = lastHandle++;
  };

  // A point whose x is the current group; the y must follow, the z may.
  const point = () => {
    const p = { x: curr.value };
    const code = curr.code;
    if (next().code !== code + 10) throw new Error(`Expected code for point value to be ${code + 10} but got ${curr.code}.`);
    p.y = curr.value;
    if (next().code !== code + 20) {
      scanner.rewind();
      return p;
    }
    p.z = curr.value;
    return p;
  };

  const header = () => {
    const variables = {};
    let name = null;
    let value = null;
    next();
    for (;;) {
      if (is(curr, 0, 'ENDSEC')) {
        if (name) variables[name] = value;
        break;
      } else if (curr.code === 9) {
        if (name) variables[name] = value;
        name = curr.value;
      } else if (curr.code === 10) {
        value = { x: curr.value };
      } else if (curr.code === 20) {
        value.y = curr.value;
      } else if (curr.code === 30) {
        value.z = curr.value;
      } else {
        value = curr.value;
      }
      next();
    }
    next();
    return variables;
  };

  // The entities up to the end of their block or section, one by one.
  function* entitiesOf(forBlock) {
    const ending = forBlock ? 'ENDBLK' : 'ENDSEC';
    if (!forBlock) next();
    for (;;) {
      if (curr.code !== 0) {
        next();
        continue;
      }
      if (curr.value === ending) break;
      const reader = readers[curr.value];
      if (!reader) {
        next();
        continue;
      }
      const entity = reader.parseEntity(scanner, curr);
      curr = scanner.lastReadGroup;
      ensureHandle(entity);
      yield entity;
    }
    if (!forBlock) next();
  }
  const entities = (forBlock) => [...entitiesOf(forBlock)];

  const block = () => {
    const b = {};
    next();
    while (curr.value !== 'EOF') {
      switch (curr.code) {
        case 1: b.xrefPath = curr.value; next(); break;
        case 2: b.name = curr.value; next(); break;
        case 3: b.name2 = curr.value; next(); break;
        case 5: b.handle = curr.value; next(); break;
        case 8: b.layer = curr.value; next(); break;
        case 10: b.position = point(); next(); break;
        case 67: b.paperSpace = Boolean(curr.value && curr.value == 1); next(); break;
        case 70: if (curr.value != 0) b.type = curr.value; next(); break;
        case 330: b.ownerHandle = curr.value; next(); break;
        case 0: if (curr.value !== 'ENDBLK') b.entities = entities(true); break;
        default: next();
      }
      if (is(curr, 0, 'ENDBLK')) {
        next();
        break;
      }
    }
    return b;
  };

  const blocks = () => {
    const found = {};
    next();
    while (curr.value !== 'EOF') {
      if (is(curr, 0, 'ENDSEC')) break;
      if (is(curr, 0, 'BLOCK')) {
        const b = block();
        ensureHandle(b);
        if (b.name) found[b.name] = b;
      } else {
        next();
      }
    }
    return found;
  };

  // Table records up to ENDTAB, the current group being the first record's (0, name). Only the
  // layers are kept; viewports and line types are read through as the general parser reads them,
  // which refuses a viewport point without its y and a line type's dash before its count.
  const records = (name) => {
    const layers = {};
    let layer = {};
    let layerName;
    let pattern = null;
    let dashes = 0;
    next();
    while (!is(curr, 0, 'ENDTAB')) {
      if (curr.code === 0) {
        if (curr.value === name && name === 'LAYER') {
          layers[layerName] = layer;
          layer = {};
          layerName = undefined;
        }
        // The dash count carries over to the next line type, whose dashes it is checked against.
        if (name === 'LTYPE' && dashes > 0 && !pattern) throw new TypeError('a line type without its dashes');
        pattern = null;
        next();
      } else if (name === 'LAYER') {
        if (curr.code === 2) {
          layer.name = curr.value;
          layerName = curr.value;
        } else if (curr.code === 62) {
          layer.visible = curr.value >= 0;
          layer.colorIndex = Math.abs(curr.value);
          layer.color = entityColorValue(layer.colorIndex);
        } else if (curr.code === 70) {
          layer.frozen = (curr.value & 1) != 0 || (curr.value & 2) != 0;
        }
        next();
      } else if (name === 'VPORT') {
        if ((curr.code >= 10 && curr.code <= 17) || (curr.code >= 110 && curr.code <= 112)) point();
        next();
      } else {
        if (curr.code === 73) {
          dashes = curr.value;
          if (dashes > 0) pattern = [];
        } else if (curr.code === 49) {
          pattern.push(curr.value);
        }
        next();
      }
    }
    if (name === 'LAYER') layers[layerName] = layer;
    return { layers };
  };

  const TABLES = { VPORT: 'viewPort', LTYPE: 'lineType', LAYER: 'layer' };
  const table = (name) => {
    const t = {};
    next();
    while (!is(curr, 0, 'ENDTAB')) {
      if (curr.code === 0 && curr.value === name) {
        const read = records(name);
        if (name === 'LAYER') t.layers = read.layers;
      } else {
        next();
      }
    }
    next();
    return t;
  };

  const tables = () => {
    const found = {};
    next();
    while (curr.value !== 'EOF') {
      if (is(curr, 0, 'ENDSEC')) break;
      if (is(curr, 0, 'TABLE')) {
        next();
        if (TABLES[curr.value]) found[TABLES[curr.value]] = table(curr.value);
      } else {
        next();
      }
    }
    next();
    return found;
  };

  // The sections from the current group to the end of the file. When the entities come after
  // every other section the drawing needs, as files write them, they are not gathered: the
  // drawing takes them one by one as they are read, and the rest of the file is walked once it
  // has taken the last, so each entity is garbage as soon as it is drawn.
  const walk = () => {
    while (!scanner.isEOF()) {
      if (!is(curr, 0, 'SECTION')) {
        next();
        continue;
      }
      next();
      if (curr.code !== 2) {
        next();
        continue;
      }
      if (curr.value === 'HEADER') dxf.header = header();
      else if (curr.value === 'BLOCKS') dxf.blocks = blocks();
      else if (curr.value === 'TABLES') dxf.tables = tables();
      else if (curr.value === 'ENTITIES') {
        if (sectionFollows(scanner, SECTIONS_FOR_ENTITIES)) {
          dxf.entities = entities(false);
        } else {
          dxf.entities = { [Symbol.iterator]: lastSection };
          return;
        }
      }
    }
  };
  function* lastSection() {
    yield* entitiesOf(false);
    walk();
  }

  next();
  walk();
  return dxf;
}

// The sections whose reading changes how the entities are drawn, or which replace them.
const SECTIONS_FOR_ENTITIES = ['HEADER', 'TABLES', 'BLOCKS', 'ENTITIES'];

// Whether a section of one of the names may begin after the scanner's place: a name found
// nowhere after it cannot, and one that is found is checked for being a section's name line.
function sectionFollows(scanner, names) {
  const text = scanner.text;
  return names.some((name) => {
    if (text.indexOf(name, scanner.pos) < 0) return false;
    const pattern = new RegExp(`\\n[ \\t]*2[ \\t]*\\n${name}[ \\t]*(?:\\n|$)`, 'g');
    pattern.lastIndex = scanner.pos;
    return pattern.test(text);
  });
}
