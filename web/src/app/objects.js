// What a text DXF keeps outside its entities that the sheets and notices need: the layouts and
// the image definitions of its OBJECTS section, and the handles of its layers, by which
// viewports name the layers frozen in them.

// The objects of the given types from a place in the text up to a group 0 whose value is `end`,
// each as { type, groups: [[code, value], ...] } with the values trimmed and numbers as text.
// Only their own groups are kept: a section holds many objects of other types.
function objectsFrom(text, from, end, types) {
  const found = [];
  let current = null;
  let at = from;
  while (at < text.length) {
    const codeEnd = text.indexOf('\n', at);
    if (codeEnd < 0) break;
    let valueEnd = text.indexOf('\n', codeEnd + 1);
    if (valueEnd < 0) valueEnd = text.length;
    const code = Number(text.slice(at, codeEnd));
    at = valueEnd + 1;
    if (code === 0) {
      const value = text.slice(codeEnd + 1, valueEnd).trim();
      if (value === end || value === 'EOF') break;
      current = types.has(value) ? { type: value, groups: [] } : null;
      if (current) found.push(current);
    } else if (current) {
      current.groups.push([code, text.slice(codeEnd + 1, valueEnd).trim()]);
    }
  }
  return found;
}

// The start of the line after the one that names a section or table (group 2 with that name).
function after(text, name, from = 0) {
  const pattern = new RegExp(`\\n[ \\t]*2[ \\t]*\\r?\\n[ \\t]*${name}[ \\t]*\\r?\\n`, 'g');
  pattern.lastIndex = from;
  const m = pattern.exec(text);
  return m ? m.index + m[0].length : -1;
}

// A layout: its name (1) and tab order (71), its limits (10/20, 11/21), the handle of its block
// record (330), all from its AcDbLayout part, and from its plot settings the paper: its units
// (72: 0 inches, 1 millimetres), size (44, 45), left and bottom margins (40, 41) and turn (73).
function layoutOf(groups) {
  const layout = { name: '', tabOrder: 0, block: null, min: { x: 0, y: 0 }, max: { x: 0, y: 0 }, inches: false, handle: null };
  const paper = { width: 0, height: 0, left: 0, bottom: 0, turn: 0 };
  const PAPER = { 40: 'left', 41: 'bottom', 44: 'width', 45: 'height', 73: 'turn' };
  let part = '';
  for (const [code, value] of groups) {
    if (code === 100) part = value;
    else if (code === 5) layout.handle = value.toUpperCase();
    else if (part === 'AcDbPlotSettings' && code === 72) layout.inches = Number(value) === 0;
    else if (part === 'AcDbPlotSettings' && PAPER[code]) paper[PAPER[code]] = Number(value) || 0;
    else if (part !== 'AcDbLayout') continue;
    else if (code === 1) layout.name = value;
    else if (code === 71) layout.tabOrder = Number(value);
    else if (code === 330) layout.block = value.toUpperCase();
    else if (code === 10) layout.min.x = Number(value);
    else if (code === 20) layout.min.y = Number(value);
    else if (code === 11) layout.max.x = Number(value);
    else if (code === 21) layout.max.y = Number(value);
  }
  // The paper in its units, its printable area's corner at the origin, turned a quarter or three.
  if (paper.width > 0 && paper.height > 0) {
    const turned = paper.turn === 1 || paper.turn === 3;
    const k = layout.inches ? 1 / 25.4 : 1;
    layout.paper = {
      min: { x: -paper.left * k, y: -paper.bottom * k },
      max: { x: ((turned ? paper.height : paper.width) - paper.left) * k, y: ((turned ? paper.width : paper.height) - paper.bottom) * k },
    };
  }
  return layout;
}

// { layouts, imageFiles: file names by the handle of their IMAGEDEF, layerNames: layer names by
// handle }.
export function readObjects(text) {
  const imageFiles = new Map();
  const layouts = [];
  const layerNames = new Map();
  const layers = after(text, 'LAYER', Math.max(0, after(text, 'TABLES')));
  if (layers >= 0) {
    for (const { groups } of objectsFrom(text, layers, 'ENDTAB', new Set(['LAYER']))) {
      const handle = groups.find(([code]) => code === 5)?.[1];
      const name = groups.find(([code]) => code === 2)?.[1];
      if (handle && name !== undefined) layerNames.set(handle.toUpperCase(), name);
    }
  }
  // The objects come last in a file; most files without images or layouts name neither.
  const named = text.includes('IMAGEDEF') || text.includes('LAYOUT');
  const objects = named ? after(text, 'OBJECTS', Math.max(0, text.lastIndexOf('OBJECTS') - 32)) : -1;
  if (objects >= 0) {
    for (const object of objectsFrom(text, objects, 'ENDSEC', new Set(['IMAGEDEF', 'LAYOUT']))) {
      if (object.type === 'IMAGEDEF') {
        const handle = object.groups.find(([code]) => code === 5)?.[1];
        const file = object.groups.find(([code]) => code === 1)?.[1];
        if (handle && file) imageFiles.set(handle.toUpperCase(), file);
      } else {
        layouts.push(layoutOf(object.groups));
      }
    }
  }
  return { layouts, imageFiles, layerNames };
}
