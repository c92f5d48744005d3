// What the pages and the desktop program both know, read from web/contract.json: the codes of the
// relay's own refusals and the drawing file types each page opens. The program's build turns the
// same file into a C++ header, so neither side can use a code or a type the other lacks.
import contract from '../../contract.json' with { type: 'json' };

export const RELAY_ERRORS = Object.freeze(contract.relayErrors.map((error) => Object.freeze({ ...error })));
export const FILE_TYPES = Object.freeze(contract.fileTypes.map((type) => Object.freeze({ ...type })));

// The extensions, lower case and without the dot, of the files the page of this product opens.
export function extensionsFor(product) {
  return FILE_TYPES.filter((type) => type.product === product).map((type) => type.extension);
}

// The extensions of these products' pages as a file input's accept attribute, in the order given:
// ".dwg,.dxf". A viewer offers the other viewer's types after its own and hands such files over.
export function acceptFor(...products) {
  return products.flatMap((product) => extensionsFor(product)).map((extension) => `.${extension}`).join(',');
}
