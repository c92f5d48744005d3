// What a click on an entity selects, kept for every entity of a drawing in one number: its type,
// where its colour came from, its index colour and its line type, each as a code into a short
// list. A drawing holds up to millions of entities, and an object for each would cost more than
// many of their drawn items. The few kinds whose selection shows more than their items do
// (inserts, dimensions, multileaders, hatches) keep an object of those values beside it.
// The layer and colour come from the items: an entity's items carry its layer first among
// their layers, and those it draws itself its colour.
const FROMS = ['layer', 'block', 'own'];
const TYPE_BITS = 6;
const INDEX_SHIFT = 8;
const LINE_TYPE_SHIFT = 17;
const LINE_TYPES = 1 << 12;

export function createSelections() {
  const types = [];
  const typeCodes = new Map();
  const lineTypes = [null];
  const lineTypeCodes = new Map();
  const packed = [];
  const extras = new Map();
  const codeOf = (codes, list, value, limit) => {
    let code = codes.get(value);
    if (code === undefined) {
      if (list.length >= limit) return 0;
      code = list.length;
      list.push(value);
      codes.set(value, code);
    }
    return code;
  };
  return {
    // The number of a new selection; extra: the values its items do not show, or null.
    add(type, from, colorIndex, lineType, extra) {
      const id = packed.length;
      const index = from === 'own' && colorIndex > 0 && colorIndex < 256 ? colorIndex : 0;
      const line = lineType ? codeOf(lineTypeCodes, lineTypes, lineType, LINE_TYPES) : 0;
      packed.push(codeOf(typeCodes, types, type, 1 << TYPE_BITS) | (FROMS.indexOf(from) << TYPE_BITS) | (index << INDEX_SHIFT) | (line << LINE_TYPE_SHIFT));
      if (extra) extras.set(id, extra);
      return id;
    },
    extra: (id) => extras.get(id),
    // { type, from, index, lineType, ...extra }.
    get(id) {
      const v = packed[id];
      if (v === undefined) return null;
      return {
        type: types[v & ((1 << TYPE_BITS) - 1)],
        from: FROMS[(v >> TYPE_BITS) & 3],
        index: (v >> INDEX_SHIFT) & 511,
        lineType: lineTypes[v >> LINE_TYPE_SHIFT],
        ...extras.get(id),
      };
    },
  };
}
