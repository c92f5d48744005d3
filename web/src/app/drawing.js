// Turns a parsed DXF document into what the viewer draws: point runs, filled outlines and texts,
// each tagged with its layers, resolved colour and the entity a click on it selects, in world
// coordinates. Each kind of entity is drawn by its own function (kinds.js); the colour and layer
// of every kind come from one resolver (colour.js).
import { TOP, WHITE, entityColorValue, hex, indexColor, resolveColor, resolveLayer } from './colour.js';
import { readFace, readHatch, readImage, readLeader, readMText, readMultiLeader, readText, readViewport } from './entities.js';
import { IDENTITY, multiply } from './geometry.js';
import { CLIPPED_BY_OUTLINE, KINDS, Pen, arrayCells, dimensionValue } from './kinds.js';
import { createLabels, textCorners } from './labels.js';
import { createSelections } from './selections.js';
import { buildSheet } from './sheet.js';
import { units_of } from '../shared/paper.js';
import { decodeDxfString } from './text.js';

const MAX_DEPTH = 16;

// Entities with an extrusion direction of -Z (mirrored in their plane) have their x axis reversed.
function planeMatrix(entity) {
  const z = entity.extrusionZ ?? entity.extrusionDirectionZ ?? entity.extrusionDirection?.z;
  return z !== undefined && z < 0 ? [-1, 0, 0, 1, 0, 0] : IDENTITY;
}

const READERS = {
  TEXT: readText,
  ATTRIB: readText,
  ATTDEF: readText,
  MTEXT: readMText,
  HATCH: readHatch,
  '3DFACE': readFace,
  IMAGE: readImage,
  WIPEOUT: readImage,
  LEADER: readLeader,
  MULTILEADER: readMultiLeader,
  MLEADER: readMultiLeader,
  VIEWPORT: readViewport,
};

// Entities read group by group come in as their groups; they are turned into their fields here.
export function normalise(entity) {
  if (!entity.groups) return entity;
  const common = {
    type: entity.type,
    handle: entity.handle,
    layer: entity.layer,
    lineType: entity.lineType,
    colorIndex: entity.colorIndex,
    color: entityColorValue(entity.colorIndex, entity.trueColor),
    visible: entity.visible,
    inPaperSpace: entity.inPaperSpace,
  };
  const read = READERS[entity.type];
  return read ? Object.assign(read(entity), common) : common;
}

// What a click on an entity keeps beside its items: a dimension's measurement, an insert's
// block, place and attributes, a hatch's pattern, and the colour of those that draw others'
// entities in colours of their own.
function selectionExtra(entity, color) {
  switch (entity.type) {
    case 'DIMENSION':
      return { color, measured: dimensionValue(entity), text: entity.text && entity.text !== '<>' ? entity.text : null };
    case 'INSERT':
      return { color, block: entity.name, position: entity.position, attributes: [] };
    case 'MULTILEADER':
    case 'MLEADER':
      return { color };
    case 'HATCH':
      return { pattern: entity.pattern || '' };
    default:
      return null;
  }
}

// The drawing's layers by decoded name: { name, color, visible, frozen, count }.
function readLayers(dxf) {
  const layers = new Map();
  for (const [rawName, layer] of Object.entries(dxf.tables?.layer?.layers || {})) {
    const name = decodeDxfString(rawName);
    const color = indexColor(layer.colorIndex) ?? hex(layer.color ?? WHITE);
    layers.set(name, { name, color, visible: layer.visible !== false && !layer.frozen, frozen: Boolean(layer.frozen), count: 0 });
  }
  return layers;
}

// The layouts of a drawing's paper space, in their tab order: { name, tabOrder, block (the name
// of the block holding its entities), min, max (its limits), inches }.
function paperLayouts(dxf, options, paperSpace) {
  const blocks = dxf.blocks || {};
  const byUpper = new Map(Object.keys(blocks).map((name) => [name.toUpperCase(), name]));
  // Files of before layouts (or that lost them) have one paper space, among their entities.
  if (!options.layouts?.length && paperSpace.length) {
    return [{ name: 'Layout1', tabOrder: 1, block: '*Paper_Space', min: { x: 0, y: 0 }, max: { x: 0, y: 0 }, inches: false }];
  }
  const layouts = [];
  for (const layout of options.layouts || []) {
    const record = layout.block ? options.blockRecords?.get(layout.block) ?? layout.blockName : layout.blockName;
    const block = record ? byUpper.get(record.toUpperCase()) ?? record : null;
    if (!block || /^\*MODEL_SPACE$/i.test(block) || /^model$/i.test(layout.name)) continue;
    layouts.push({ ...layout, block });
  }
  return layouts.sort((a, b) => a.tabOrder - b.tabOrder);
}

// The entities a layout's paper space draws: the current layout's are among the drawing's own
// (paperSpace, gathered as they were drawn), the others' in their blocks.
function paperEntities(dxf, layout, paperSpace) {
  if (/^\*PAPER_SPACE$/i.test(layout.block)) return paperSpace;
  return dxf.blocks?.[layout.block]?.entities || [];
}

// The layouts as the tabs show them: { name, active (the current one), sheet() }, each sheet made
// once. Made apart from the building, so that what the sheets keep is the drawings alone, not
// the document they were built from.
function layoutTabs(model, papers, layerNames) {
  return papers.map(([layout, paper]) => {
    let sheet = null;
    return {
      name: layout.name,
      active: /^\*PAPER_SPACE$/i.test(layout.block),
      sheet: () => {
        sheet ??= buildSheet(paper, model, layout, layerNames);
        return sheet;
      },
    };
  });
}

// options.styles: text styles by upper-case name ({ vertical, widthFactor, oblique });
// options.blockRecords: block names by the handle of their block record; options.imageFiles:
// the files of images by the handle of their definition; options.layouts: the paper space's
// layouts ({ name, tabOrder, block: the handle of its block record, or blockName, min, max,
// inches }); options.layerNames: layer names by handle; options.paper: draws the entities of a
// paper space instead of those of the model.
export function buildDrawing(dxf, options = {}) {
  const layers = readLayers(dxf);
  const layerOf = (name) => {
    let layer = layers.get(name);
    if (!layer) {
      layer = { name, color: hex(WHITE), visible: true, frozen: false, count: 0 };
      layers.set(name, layer);
    }
    return layer;
  };
  const blocks = dxf.blocks || {};
  const paths = [];
  const fills = [];
  const texts = [];
  const extent = noBounds();
  const sink = { paths, fills, grow: (coords) => growBounds(extent, coords) };
  const skipped = new Map();
  const counts = new Map();
  const notices = new Map();
  const images = new Map();
  const blockNames = new Set();
  const viewports = [];
  let sawViewport = false;
  // The paper space's entities by handle, for the outlines that clip viewports.
  const handles = new Map();
  // The paper spaces' entities are numbered on from the model's, so a sheet tells them apart.
  const selections = options.selections || createSelections();
  const labels = createLabels(texts, options.styles || new Map());
  // Block records name their blocks by handle; a block whose record the table lacks names its
  // record as its owner.
  let recordNames = null;
  const blockNameOf = (handle) => {
    if (!recordNames) {
      recordNames = new Map();
      for (const [name, block] of Object.entries(blocks)) if (block.ownerHandle) recordNames.set(String(block.ownerHandle).toUpperCase(), name);
      for (const [h, name] of options.blockRecords || []) recordNames.set(h.toUpperCase(), name);
    }
    const name = handle && recordNames.get(String(handle).toUpperCase());
    return name && blocks[name] ? name : null;
  };
  // Layer names as written and decoded; the layer tags of items, one array for each layer within
  // the same inserts, so the items of a layer share theirs.
  const names = new Map();
  const decodedName = (raw) => {
    let name = names.get(raw);
    if (name === undefined) {
      name = decodeDxfString(raw);
      names.set(raw, name);
    }
    return name;
  };
  const tagsFor = (ctx, layerName) => {
    if (ctx.layers.includes(layerName)) return ctx.layers;
    let tags = ctx.tagged.get(layerName);
    if (!tags) {
      tags = [...ctx.layers, layerName];
      ctx.tagged.set(layerName, tags);
    }
    return tags;
  };

  // The drawing the kinds draw into.
  const into = {
    blocks,
    blockNameOf,
    addText: labels.addText,
    addMText: labels.addMText,
    notice: (key, text) => notices.set(key, text),
    // A paper space's viewport number 1 (or without a number, its first) is the sheet's own view;
    // the others are windows on the model. Whether the entity was the sheet's own.
    viewport: (entity) => {
      const own = entity.id === 1 || (!entity.id && !sawViewport);
      sawViewport = true;
      if (!own) viewports.push(entity);
      return own;
    },
    skip: (type) => skipped.set(type, (skipped.get(type) || 0) + 1),
    // An image's file, by the handle of its definition, or as the reader gave it.
    image: (entity) => {
      const name = entity.file ?? options.imageFiles?.get(entity.def) ?? '';
      images.set(name, (images.get(name) || 0) + 1);
    },
    // A block's entities drawn through each transform, in the layer and by-block colour of the
    // entity that places them.
    drawBlock: (name, copies, blockColor, at) => {
      if (at.depth >= MAX_DEPTH || at.stack.includes(name)) return;
      if (at.type !== 'DIMENSION') blockNames.add(name);
      const inner = { layers: at.tags, tagged: new Map(), inside: { layer: at.layerName, color: blockColor }, source: at.source };
      const within = [...at.stack, name];
      for (const copy of copies) {
        const placed = { ...inner, matrix: copy };
        for (const child of blocks[name].entities || []) emit(child, placed, at.depth + 1, within);
      }
    },
  };

  // ctx: the transform, the layers of the inserts around the entity, the insert it sits in (its
  // layer and colour) and the top-level entity a click on it selects.
  const emit = (raw, ctx, depth, stack) => {
    const entity = normalise(raw);
    if ((entity.inPaperSpace && !options.paper) || entity.visible === false) return null;
    const type = entity.type;
    const layerName = resolveLayer(decodedName(entity.layer || '0'), ctx.inside);
    const layer = layerOf(layerName);
    const { color, from } = resolveColor(entity, layer.color, ctx.inside);
    // Each entity of the drawing itself is what a click selects, with all it draws; it keeps
    // only what the inspector lists beside what its items show.
    if (type === 'SEQEND') return ctx.source;
    const source = ctx.source ?? selections.add(type, from, entity.colorIndex, entity.lineType, selectionExtra(entity, color));
    if (options.paper && depth === 0 && entity.handle) handles.set(String(entity.handle).toUpperCase(), source);
    const tags = tagsFor(ctx, layerName);
    const plane = planeMatrix(entity);
    const matrix = plane === IDENTITY ? ctx.matrix : multiply(ctx.matrix, plane);
    const at = {
      pen: new Pen(sink, matrix, tags, color, source), matrix, tags, color, layer, layerName, depth, stack, type, source,
    };
    if (!ctx.repeat) {
      counts.set(type, (counts.get(type) || 0) + 1);
      if (depth === 0) layer.count++;
    }
    const draw = KINDS[type];
    if (draw) draw(entity, at, into);
    else into.skip(type);
    return source;
  };

  const top = { matrix: IDENTITY, layers: [], tagged: new Map(), inside: TOP, source: null };
  // The attributes after an insert belong to it: a click on one selects the insert, and an array
  // insert shows them at each of its copies.
  let insert = null;
  const paperSpace = [];
  for (const raw of dxf.entities || []) {
    if (insert && raw.type === 'ATTRIB') {
      const attribute = normalise(raw);
      selections.extra(insert.source).attributes.push([attribute.tag, decodeDxfString(attribute.text)]);
      insert.cells.forEach((cell, i) => emit(raw, { ...top, matrix: cell, source: insert.source, repeat: i > 0 }, 0, []));
      continue;
    }
    // The entities of the current layout's paper space are kept for its sheet.
    if (raw.inPaperSpace && !options.paper) paperSpace.push(raw);
    const source = emit(raw, top, 0, []);
    if (raw.type === 'INSERT' && source !== null) {
      insert = { source, cells: arrayCells(normalise(raw)) };
    } else if (raw.type !== 'ATTRIB') {
      insert = null;
    }
  }
  if (images.size) {
    const count = [...images.values()].reduce((a, b) => a + b, 0);
    const files = [...images.keys()].filter(Boolean).map((f) => f.split(/[\\/]/).pop());
    const named = files.length ? ` (${files.join(', ')} not found)` : '';
    notices.set('images', `${count} image${count === 1 ? '' : 's'} shown as frame${count === 1 ? '' : 's'}: images are not loaded${named}`);
  }

  const units = units_of(dxf.header?.$INSUNITS);
  const drawing = {
    layers, paths, fills, texts, counts, skipped, notices, units, blocks: [...blockNames],
    bounds: textBounds(extent, texts), selection: selections.get,
  };
  if (options.paper) {
    for (const vp of viewports) {
      if (!(vp.flags & CLIPPED_BY_OUTLINE) || !handles.has(vp.clipHandle)) continue;
      const id = handles.get(vp.clipHandle);
      const ring = paths.find((p) => p.source === id && p.closed && !p.segments);
      if (ring) vp.outline = ring.coords;
    }
    drawing.viewports = viewports;
    return drawing;
  }
  // Each layout's paper space is drawn now, while the blocks are at hand; its sheet, with the
  // model in its viewports, when it is first shown.
  const papers = paperLayouts(dxf, options, paperSpace).map((layout) => [
    layout, buildDrawing({ ...dxf, entities: paperEntities(dxf, layout, paperSpace) }, { ...options, paper: true, layouts: null, selections }),
  ]);
  drawing.layouts = layoutTabs(drawing, papers, options.layerNames || new Map());
  // The layout the drawing was saved on, when it was saved on one.
  const tileMode = dxf.header?.$TILEMODE;
  drawing.savedLayout = Number(tileMode) === 0 ? drawing.layouts.find((l) => l.active)?.name ?? null : null;
  return drawing;
}

const noBounds = () => ({ minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity });

// Grows an extent by the points of a run whose coordinates are both finite.
function growBounds(b, c) {
  let { minX, minY, maxX, maxY } = b;
  for (let i = 0; i < c.length; i += 2) {
    const x = c[i];
    const y = c[i + 1];
    // x - x is 0 for a finite x only.
    if (x - x !== 0 || y - y !== 0) continue;
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  b.minX = minX;
  b.minY = minY;
  b.maxX = maxX;
  b.maxY = maxY;
}

export function boundsOf(paths, fills, texts, isVisible = () => true) {
  const b = noBounds();
  for (const items of [paths, fills]) {
    for (const item of items) if (isVisible(item)) growBounds(b, item.coords);
  }
  return textBounds(b, texts, isVisible);
}

// An extent grown by the boxes of texts, or null when nothing has a place.
function textBounds(b, texts, isVisible = () => true) {
  let { minX, minY, maxX, maxY } = b;
  const add = (x, y) => {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    if (x < minX) minX = x;
    if (y < minY) minY = y;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;
  };
  for (const text of texts) {
    if (!isVisible(text)) continue;
    for (const [x, y] of textCorners(text)) add(x, y);
  }
  if (minX > maxX) return null;
  return { minX, minY, maxX, maxY };
}

export function summary(drawing) {
  const kinds = [...drawing.counts.entries()].sort((a, b) => b[1] - a[1]).map(([k, n]) => `${n} ${k}`).join(', ');
  const layers = [...drawing.layers.values()].map((l) => `${l.name}${l.visible ? '' : ' (hidden)'}`).join(', ');
  const b = drawing.bounds;
  const extent = b ? `extent ${fmt(b.minX)},${fmt(b.minY)} to ${fmt(b.maxX)},${fmt(b.maxY)}` : 'empty';
  const blocks = drawing.blocks?.length ? `; blocks: ${drawing.blocks.join(', ')}` : '';
  const units = drawing.units ? `; units: ${drawing.units.name}` : '';
  const layouts = drawing.layouts?.length ? `; layouts: ${drawing.layouts.map((l) => l.name).join(', ')}` : '';
  const sheet = drawing.sheet ? `; shown: the sheet of layout ${drawing.sheet.name}, ${fmt(drawing.sheet.width)} by ${fmt(drawing.sheet.height)}` : '';
  return `entities: ${kinds || 'none'}; layers: ${layers || 'none'}; ${extent}${units}${blocks}${layouts}${sheet}`;
}

function fmt(value) {
  return Number(value.toPrecision(6)).toString();
}
