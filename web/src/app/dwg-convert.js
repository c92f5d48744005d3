// A DWG database as read by the DWG reader, turned into the same entity forms the DXF reading
// gives, so both formats are drawn by one drawing model. DWG keeps angles in radians; the DXF
// forms of texts, inserts and hatch edges have degrees.
import { ACI } from './aci.js';

const DEG = 180 / Math.PI;

const xy = (p) => (p ? { x: p.x ?? 0, y: p.y ?? 0 } : null);

// The reader gives flags as 0 or 1; a missing one takes the default.
const flag = (value, fallback) => (value === undefined || value === null ? fallback : Boolean(value));

function common(e) {
  return {
    type: e.type,
    handle: e.handle,
    layer: e.layer || '0',
    lineType: e.lineType,
    colorIndex: e.colorIndex,
    color: e.color ?? (e.colorIndex !== undefined && e.colorIndex > 0 && e.colorIndex < 256 ? ACI[e.colorIndex] : undefined),
    visible: e.isVisible !== false,
    inPaperSpace: Boolean(e.isInPaperSpace),
    extrusionZ: e.extrusionDirection?.z,
  };
}

function text(base, type, extra = {}) {
  return {
    type,
    text: base.text ?? '',
    style: base.styleName || 'STANDARD',
    startPoint: xy(base.startPoint),
    endPoint: xy(base.endPoint),
    height: base.textHeight || 1,
    widthFactor: base.xScale,
    rotation: (base.rotation || 0) * DEG,
    oblique: (base.obliqueAngle || 0) * DEG,
    generation: base.generationFlag || 0,
    halign: base.halign || 0,
    valign: base.valign || 0,
    flags: 0,
    ...extra,
  };
}

function hatchPaths(paths) {
  return (paths || []).map((path) => {
    if (path.vertices) {
      return {
        flags: path.boundaryPathTypeFlag | 2,
        polyline: { vertices: path.vertices.map((v) => ({ x: v.x, y: v.y, bulge: v.bulge || 0 })), closed: flag(path.isClosed, true) },
        edges: [],
      };
    }
    const edges = (path.edges || []).filter(Boolean).map((edge) => {
      switch (edge.type) {
        case 1: return { kind: 'line', from: xy(edge.start), to: xy(edge.end) };
        case 2: return { kind: 'arc', center: xy(edge.center), radius: edge.radius, start: edge.startAngle * DEG, end: edge.endAngle * DEG, ccw: flag(edge.isCCW, true) };
        case 3: return { kind: 'ellipse', center: xy(edge.center), major: xy(edge.end), ratio: edge.lengthOfMinorAxis, start: edge.startAngle * DEG, end: edge.endAngle * DEG, ccw: flag(edge.isCCW, true) };
        case 4: return { kind: 'spline', degree: edge.degree, knots: edge.knots || [], control: (edge.controlPoints || []).map(xy), fit: (edge.fitDatum || []).map(xy) };
        default: return null;
      }
    }).filter(Boolean);
    return { flags: path.boundaryPathTypeFlag || 0, polyline: null, edges };
  });
}

// A multileader in the DXF reading's form: its leader lines, each ending where its leader
// lands, and its text or its block content (the block by the handle of its record).
function multiLeader(e) {
  const lines = [];
  for (const section of e.leaderSections || []) {
    const end = section.lastLeaderLinePointSet === false ? null : xy(section.lastLeaderLinePoint);
    for (const line of section.leaderLines || []) lines.push({ points: (line.vertices || []).map(xy), end });
  }
  const content = e.blockContent || {};
  const handle = content.blockContentId ?? e.blockContentId;
  const hasBlock = e.contentType === 1 && handle && content.position;
  return {
    lines,
    text: e.contentType === 1 ? '' : e.textContent || '',
    textPoint: xy(e.textAnchor),
    height: e.textHeight || 1,
    block: hasBlock ? {
      handle: String(handle), position: xy(content.position), rotation: content.rotation || 0,
      scale: xy(content.scale) || { x: 1, y: 1 }, color: content.color ?? e.blockContentColor,
    } : null,
  };
}

export function convertEntity(e) {
  const c = common(e);
  switch (e.type) {
    case 'LINE':
      return { ...c, vertices: [xy(e.startPoint), xy(e.endPoint)] };
    case 'LWPOLYLINE':
      // A DWG light polyline keeps "closed" in bit 512 of its flag.
      return { ...c, shape: Boolean(e.flag & 512), vertices: (e.vertices || []).map((v) => ({ x: v.x, y: v.y, bulge: v.bulge || 0 })) };
    case 'POLYLINE2D':
    case 'POLYLINE3D':
      return { ...c, type: 'POLYLINE', shape: Boolean(e.flag & 1), vertices: (e.vertices || []).map((v) => ({ x: v.point?.x ?? v.x, y: v.point?.y ?? v.y, bulge: v.bulge || 0 })) };
    case 'CIRCLE':
      return { ...c, center: xy(e.center), radius: e.radius };
    case 'ARC':
      return { ...c, center: xy(e.center), radius: e.radius, startAngle: e.startAngle, endAngle: e.endAngle };
    case 'ELLIPSE':
      return { ...c, center: xy(e.center), majorAxisEndPoint: xy(e.majorAxisEndPoint), axisRatio: e.axisRatio, startAngle: e.startAngle, endAngle: e.endAngle };
    case 'SPLINE':
      return {
        ...c, controlPoints: (e.controlPoints || []).map(xy), knotValues: e.knots || [], degreeOfSplineCurve: e.degree,
        fitPoints: (e.fitPoints || []).map(xy), closed: Boolean(e.flag & 1),
      };
    case 'SOLID':
      return { ...c, points: [e.corner1, e.corner2, e.corner3, e.corner4].filter(Boolean).map(xy) };
    case '3DFACE':
      return { ...c, corners: [e.corner1, e.corner2, e.corner3, e.corner4].filter(Boolean).map(xy), hidden: e.flag || 0 };
    case 'TEXT':
      return { ...c, ...text(e, 'TEXT') };
    case 'ATTRIB':
    case 'ATTDEF': {
      const base = e.text || {};
      return { ...c, ...text(base, e.type, { tag: e.tag || '', flags: e.flags || 0 }) };
    }
    case 'MTEXT':
      return {
        ...c, text: e.text || '', style: e.styleName, position: xy(e.insertionPoint), direction: xy(e.direction),
        height: e.textHeight || 1, width: e.rectWidth || 0, rectHeight: e.rectHeight || 0, attachment: e.attachmentPoint || 1,
        drawingDirection: e.drawingDirection,
        rotation: (e.rotation || 0) * DEG, lineSpacing: e.lineSpacing || 1, columnType: e.columnType || 0,
        columnCount: e.columnHeightCount || 0, columnWidth: e.columnWidth || 0, columnGutter: e.columnGutter || 0,
        columnHeights: e.columnHeights || [],
      };
    case 'INSERT':
      return {
        ...c, name: e.name, position: xy(e.insertionPoint), xScale: e.xScale, yScale: e.yScale, rotation: (e.rotation || 0) * DEG,
        columnCount: e.columnCount, rowCount: e.rowCount, columnSpacing: e.columnSpacing, rowSpacing: e.rowSpacing,
      };
    case 'DIMENSION':
      return {
        ...c, block: e.name, dimensionType: e.dimensionType, anchorPoint: xy(e.definitionPoint), middleOfText: xy(e.textPoint),
        linearOrAngularPoint1: xy(e.subDefinitionPoint1), linearOrAngularPoint2: xy(e.subDefinitionPoint2),
        diameterOrRadiusPoint: xy(e.centerPoint), actualMeasurement: e.measurement, text: e.text, angle: (e.rotationAngle || 0) * DEG,
      };
    case 'HATCH':
      return {
        ...c, pattern: e.patternName || '', solid: e.solidFill === 1, gradient: e.gradientFlag === 1, paths: hatchPaths(e.boundaryPaths),
        lines: (e.definitionLines || []).map((l) => ({ angle: l.angle * DEG, base: xy(l.base), offset: xy(l.offset), dashes: l.dashLengths || [] })),
        angle: (e.patternAngle || 0) * DEG, scale: e.patternScale || 1, style: e.hatchStyle || 0,
      };
    case 'IMAGE':
    case 'WIPEOUT':
      return {
        ...c, origin: xy(e.position), u: xy(e.uPixel), v: xy(e.vPixel), size: xy(e.imageSize) || { x: 1, y: 1 },
        def: e.imageDefHandle === undefined ? null : String(e.imageDefHandle).toUpperCase(),
      };
    case 'MULTILEADER':
      return { ...c, ...multiLeader(e) };
    case 'VIEWPORT':
      return {
        ...c, center: xy(e.viewportCenter), width: e.width || 0, height: e.height || 0, viewCenter: xy(e.displayCenter) || { x: 0, y: 0 },
        target: xy(e.targetPoint) || { x: 0, y: 0 }, viewHeight: e.viewHeight || 0, twist: (e.viewTwistAngle || 0) * DEG,
        flags: e.statusBitFlags || 0, frozen: (e.frozenLayerIds || []).map((h) => String(h).toUpperCase()),
        clipHandle: e.clippingBoundaryId ? String(e.clippingBoundaryId).toUpperCase() : null,
      };
    case 'LEADER':
      return { ...c, vertices: (e.vertices || []).map(xy), arrow: e.isArrowheadEnabled !== false };
    default:
      return c;
  }
}

// The parts of a DXF document the drawing model reads: header units, layers, blocks, entities.
export function convertDatabase(db) {
  const layers = {};
  for (const layer of db.tables?.LAYER?.entries || []) {
    // The reader leaves a layer's colour at white unless the layer has a true colour; an
    // indexed colour is in its index alone. A layer is off by its flag, or, as in DXF, by a
    // negative colour index.
    const index = Math.abs(layer.colorIndex ?? 256);
    layers[layer.name] = {
      color: (index >= 1 && index <= 255 ? ACI[index] : layer.color) ?? 0xffffff,
      visible: !layer.off && !(layer.colorIndex < 0),
      frozen: Boolean(layer.frozen),
    };
  }
  // A block record's entities, each insert followed by its attributes as in a DXF file.
  const entitiesOf = (record, extra = {}) => {
    const entities = [];
    for (const e of record.entities || []) {
      entities.push({ ...convertEntity(e), ...extra });
      if (e.type === 'INSERT') for (const a of e.attribs || []) entities.push({ ...convertEntity(a), ...extra });
    }
    return entities;
  };
  const blocks = {};
  const entities = [];
  const papers = [];
  for (const record of db.tables?.BLOCK_RECORD?.entries || []) {
    const space = /^\*(model|paper)_space$/i.exec(record.name || '');
    // The reader's own list of drawn entities mixes in those of the paper space, and it marks
    // none of them as such: they are taken from the records, the paper space's marked. The
    // paper spaces of the other layouts are blocks of their own.
    const paper = /^\*paper_space/i.test(record.name || '');
    const own = entitiesOf(record, paper ? { inPaperSpace: true } : {});
    if (paper) {
      papers.push(record);
      // A paper space's first viewport, by handle, is the sheet's own view.
      own.filter((e) => e.type === 'VIEWPORT').sort((a, b) => parseInt(a.handle, 16) - parseInt(b.handle, 16)).forEach((e, i) => { e.id = i + 1; });
    }
    if (space) entities.push(...own);
    else blocks[record.name] = { position: xy(record.basePoint) || { x: 0, y: 0 }, ownerHandle: record.handle, entities: own };
  }
  // The layouts, each with the name of the block record of its paper space; a file whose layouts
  // the reader did not find has one for each paper space that draws something.
  const recordName = new Map((db.tables?.BLOCK_RECORD?.entries || []).map((r) => [String(r.handle).toUpperCase(), r.name]));
  const found = (db.objects?.LAYOUT || []).map((l) => ({
    name: l.layoutName || '', tabOrder: l.tabOrder || 0, blockName: recordName.get(String(l.paperSpaceTableId).toUpperCase()) || null,
    min: xy(l.minLimit) || { x: 0, y: 0 }, max: xy(l.maxLimit) || { x: 0, y: 0 }, inches: false,
  })).filter((l) => l.blockName);
  const layouts = found.length ? found : papers
    .filter((r) => r.entities?.length)
    .sort((a, b) => a.name.length - b.name.length || a.name.localeCompare(b.name))
    .map((r, i) => ({ name: `Layout${i + 1}`, tabOrder: i + 1, blockName: r.name, min: { x: 0, y: 0 }, max: { x: 0, y: 0 }, inches: false }));
  const layerNames = (db.tables?.LAYER?.entries || []).filter((l) => l.handle).map((l) => [String(l.handle).toUpperCase(), l.name]);
  const styles = [];
  for (const style of db.tables?.STYLE?.entries || []) {
    styles.push([String(style.name || '').toUpperCase(), {
      vertical: ((style.standardFlag || 0) & 4) !== 0, widthFactor: style.widthFactor || 1, oblique: (style.obliqueAngle || 0) * DEG,
    }]);
  }
  const imageFiles = (db.objects?.IMAGEDEF || []).filter((d) => d.fileName).map((d) => [String(d.handle).toUpperCase(), d.fileName]);
  return {
    // Without its layouts the file cannot say which was current: it opens on the model.
    header: { $INSUNITS: db.header?.INSUNITS, $TILEMODE: found.length ? db.header?.TILEMODE : 1 },
    imageFiles,
    layouts,
    layerNames,
    tables: { layer: { layers } },
    blocks,
    entities,
    styles,
  };
}
