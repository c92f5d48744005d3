// The colour and layer an entity is drawn in, as a CAD drawing resolves them: its own colour (an
// index or a true colour), by layer, or by block, which inside inserts within inserts is the
// colour the nearest insert resolved to. Entities on layer "0" inside an insert are drawn on the
// insert's layer. Each answer says where the colour came from, which the inspector shows.
import { ACI } from './aci.js';

export const BY_BLOCK = 0;
export const BY_LAYER = 256;
// Colour 7: white on a dark stage, black on paper.
export const WHITE = 0xffffff;

export function hex(color) {
  return `#${(color & 0xffffff).toString(16).padStart(6, '0')}`;
}

// An index colour (1 to 255) as #rrggbb; null for by block, by layer and anything else.
export function indexColor(index) {
  return Number.isInteger(index) && index > 0 && index < 256 ? hex(ACI[index]) : null;
}

// The numeric colour of an entity read from its index (62) and true colour (420) groups.
export function entityColorValue(colorIndex, trueColor) {
  if (trueColor !== undefined) return trueColor;
  return colorIndex !== undefined ? ACI[Math.abs(colorIndex)] : undefined;
}

// The insert an entity sits in: the layer and the resolved colour its by-layer and by-block
// entities take; null for both at the top of the drawing.
export const TOP = Object.freeze({ layer: null, color: null });

export function resolveLayer(own, inside = TOP) {
  const name = own || '0';
  return name === '0' && inside.layer ? inside.layer : name;
}

// { color: '#rrggbb', from: 'layer' | 'block' | 'own' }. entity: { colorIndex, color } with
// color the numeric true or index colour; layerColor: the resolved layer's #rrggbb. By block
// outside any insert is colour 7.
export function resolveColor(entity, layerColor, inside = TOP) {
  if (entity.colorIndex === BY_BLOCK) return { color: inside.color ?? hex(WHITE), from: 'block' };
  if (entity.colorIndex === BY_LAYER || entity.color === undefined || entity.color === null) return { color: layerColor, from: 'layer' };
  return { color: hex(entity.color), from: 'own' };
}

// Multileaders keep a colour as one raw number whose top byte says how to read it: by layer
// (0xC0), by block (0xC1), a true colour in the low three bytes (0xC2) or an index in the low
// byte (0xC3). byBlock: the colour the multileader itself resolved to.
export function resolveRawColor(raw, byBlock, layerColor) {
  if (raw === undefined || raw === null) return { color: byBlock, from: 'block' };
  const method = (raw >>> 24) & 0xff;
  if (method === 0xc0) return { color: layerColor, from: 'layer' };
  if (method === 0xc2) return { color: hex(raw & 0xffffff), from: 'own' };
  if (method === 0xc3 && (raw & 0xff) > 0) return { color: hex(ACI[raw & 0xff]), from: 'own' };
  return { color: byBlock, from: 'block' };
}

// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
function channelToLinear(c) {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

function linearToChannel(v) {
  const c = v <= 0.0031308 ? v * 12.92 : 1.055 * v ** (1 / 2.4) - 0.055;
  return Math.max(0, Math.min(255, Math.round(c * 255)));
}

// The lightest a colour on white may be: a contrast of at least 3 to 1 against the paper, with
// room for the rounding of its channels.
const PAPER_LUMINANCE = 1.05 / 3 - 0.05 - 0.005;
const onPaper = new Map();

// A colour as drawn on white paper: white and the greys next to it (colour 7 and 255) are drawn
// black, as on a plot; any other colour too light to read on white is darkened, keeping its hue,
// until it stands out from the paper; the rest stay as they are.
export function paperColor(color) {
  const m = /^#([0-9a-f]{6})$/i.exec(color || '');
  if (!m) return color;
  let out = onPaper.get(color);
  if (out) return out;
  const v = parseInt(m[1], 16);
  const rgb = [(v >> 16) & 255, (v >> 8) & 255, v & 255];
  const low = Math.min(...rgb);
  const high = Math.max(...rgb);
  if (low >= 0xe0 && high - low < 0x10) {
    out = '#000000';
  } else {
    const linear = rgb.map(channelToLinear);
    const luminance = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
    if (luminance <= PAPER_LUMINANCE) out = color.toLowerCase();
    else out = `#${linear.map((c) => linearToChannel((c * PAPER_LUMINANCE) / luminance).toString(16).padStart(2, '0')).join('')}`;
  }
  onPaper.set(color, out);
  return out;
}

// The colour marks (selections, measured points) are drawn in: yellow on a dark stage, orange
// on paper, where yellow hardly shows.
export function markColor(light) {
  return light ? '#d05a00' : '#ffd400';
}
