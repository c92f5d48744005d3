// Drawing units and sizes on paper: the unit a DXF header's $INSUNITS names (its name, and the
// symbol a length is written with), and the size in millimetres that an export gives the picture
// when the unit is a length.
const UNITS = {
  1: { name: 'inches', symbol: 'in', mm: 25.4 },
  2: { name: 'feet', symbol: 'ft', mm: 304.8 },
  3: { name: 'miles', symbol: 'mi', mm: 1609344 },
  4: { name: 'millimetres', symbol: 'mm', mm: 1 },
  5: { name: 'centimetres', symbol: 'cm', mm: 10 },
  6: { name: 'metres', symbol: 'm', mm: 1000 },
  7: { name: 'kilometres', symbol: 'km', mm: 1e6 },
  8: { name: 'microinches', symbol: 'µin', mm: 25.4e-6 },
  9: { name: 'mils', symbol: 'mil', mm: 0.0254 },
  10: { name: 'yards', symbol: 'yd', mm: 914.4 },
  11: { name: 'ångströms', symbol: 'Å', mm: 1e-7 },
  12: { name: 'nanometres', symbol: 'nm', mm: 1e-6 },
  13: { name: 'microns', symbol: 'µm', mm: 1e-3 },
  14: { name: 'decimetres', symbol: 'dm', mm: 100 },
  15: { name: 'decametres', symbol: 'dam', mm: 10000 },
  16: { name: 'hectometres', symbol: 'hm', mm: 100000 },
  17: { name: 'gigametres', symbol: 'Gm', mm: 1e12 },
  18: { name: 'astronomical units', symbol: 'AU', mm: 1.495978707e14 },
  19: { name: 'light years', symbol: 'ly', mm: 9.4607304725808e18 },
  20: { name: 'parsecs', symbol: 'pc', mm: 3.0856775814913673e19 },
  21: { name: 'US survey feet', symbol: 'ft (US survey)', mm: 304.8006096 },
  22: { name: 'US survey inches', symbol: 'in (US survey)', mm: 25.4000508 },
  23: { name: 'US survey yards', symbol: 'yd (US survey)', mm: 914.4018288 },
  24: { name: 'US survey miles', symbol: 'mi (US survey)', mm: 1609347.2186944 },
};

// The unit of a drawing from its $INSUNITS code; null when the drawing names none (0 or absent).
export function units_of(code) {
  return UNITS[Number(code)] || null;
}

// Width and height attributes for an SVG whose view box spans width × height drawing units: real
// millimetres when the unit is known, else the bare numbers (user units, as before).
export function paper_size(width, height, units) {
  const number = (v) => {
    const s = v.toPrecision(6);
    return s.includes('e') ? String(Number(s)) : s.includes('.') ? s.replace(/\.?0+$/, '') : s;
  };
  if (!units) return { width: number(width), height: number(height) };
  return { width: `${number(width * units.mm)}mm`, height: `${number(height * units.mm)}mm` };
}

// Pixel size of a PNG of a width × height unit picture at dots per inch on paper, when the unit
// is known; else the longer side gets the given number of pixels. Capped at limit pixels a side,
// which the canvas can still hold.
export function png_size(width, height, units, { dpi = 300, pixels = 4000, limit = 16384 } = {}) {
  let scale = units ? (units.mm / 25.4) * dpi : pixels / Math.max(width, height, 1e-9);
  const longest = Math.max(width, height) * scale;
  if (longest > limit) scale *= limit / longest;
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)), scale };
}

// A colour drawn on white paper: white and light greys (the usual colour 7, white on a dark
// screen) become black; other colours keep their hue.
export function ink_on_paper(color) {
  const m = /^#([0-9a-f]{6})$/i.exec(color || '');
  if (!m) return color;
  const v = parseInt(m[1], 16);
  return Math.min((v >> 16) & 255, (v >> 8) & 255, v & 255) > 190 ? '#000000' : color;
}

// A length of the 1, 2, 5 series at most the given one.
export function round_length(most) {
  const power = 10 ** Math.floor(Math.log10(most));
  return [5, 2, 1].map((k) => k * power).find((length) => length <= most * (1 + 1e-9)) ?? power;
}

// Where a PNG of a width × height unit picture puts it: a margin around the drawing, and below
// it, when the unit is known, a band for the scale. The longer side has the given pixels.
export function png_layout(width, height, longest, units = null) {
  const margin = Math.max(8, Math.round(longest * 0.02));
  const band = units ? Math.round(margin * 1.5) : 0;
  const scale = Math.max(1e-12, Math.min((longest - 2 * margin) / width, (longest - 2 * margin - band) / height));
  return {
    width: Math.max(1, Math.round(width * scale + 2 * margin)),
    height: Math.max(1, Math.round(height * scale + 2 * margin + band)),
    margin,
    band,
    scale,
  };
}

// An SVG document as a PNG whose longer side has the given number of pixels, on white, with a
// margin; when the drawing's unit is known, a scale bar of a round length is written under it.
export async function svg_to_png(svg, longest, units = null) {
  const box = /viewBox="([^"]+)"/.exec(svg)?.[1].split(/\s+/).map(Number) || [0, 0, 1, 1];
  const [w, h] = [Math.max(box[2], 1e-9), Math.max(box[3], 1e-9)];
  const layout = png_layout(w, h, longest, units);
  const canvas = document.createElement('canvas');
  canvas.width = layout.width;
  canvas.height = layout.height;
  const url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    const { margin, band, scale } = layout;
    ctx.drawImage(image, margin, margin, w * scale, h * scale);
    if (units) {
      const length = round_length((Math.min(w * scale, canvas.width - 2 * margin) * 0.25) / scale);
      const bar = length * scale;
      const y = canvas.height - margin - band * 0.4;
      const thick = Math.max(2, Math.round(margin / 10));
      ctx.fillStyle = '#000000';
      ctx.fillRect(margin, y - thick / 2, bar, thick);
      for (const x of [margin, margin + bar - thick]) ctx.fillRect(x, y - margin / 4, thick, margin / 2);
      ctx.font = `${Math.round(margin * 0.6)}px sans-serif`;
      ctx.textBaseline = 'middle';
      ctx.fillText(`${Number(length.toPrecision(6))} ${units.symbol}`, margin + bar + margin / 2, y);
    }
  } finally {
    URL.revokeObjectURL(url);
  }
  return new Promise((resolve, reject) => canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('the picture is too large'))), 'image/png'));
}
