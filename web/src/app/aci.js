// The colours of the colour index drawings use (1 to 255; 0 stands for by block, 256 for by
// layer): the six primaries and white, two greys, then 24 hues 15° apart, each at five
// brightnesses full and half saturated, and six greys to white.
const FIXED = [0x000000, 0xff0000, 0xffff00, 0x00ff00, 0x00ffff, 0x0000ff, 0xff00ff, 0xffffff, 0x808080, 0xc0c0c0];
const BRIGHTNESS = [255, 204, 153, 127, 76];

function hsv(hue, saturation, value) {
  const c = value * saturation;
  const x = c * (1 - Math.abs(((hue / 60) % 2) - 1));
  const m = value - c;
  const [r, g, b] = [[c, x, 0], [x, c, 0], [0, c, x], [0, x, c], [x, 0, c], [c, 0, x]][Math.floor(hue / 60) % 6];
  return (Math.floor(r + m) << 16) | (Math.floor(g + m) << 8) | Math.floor(b + m);
}

// ACI[index] is the colour of an index as 0xRRGGBB.
export const ACI = Object.freeze(Array.from({ length: 256 }, (_, index) => {
  if (index < 10) return FIXED[index];
  if (index >= 250) {
    const grey = Math.floor(51 + (index - 250) * 40.8);
    return (grey << 16) | (grey << 8) | grey;
  }
  const hue = Math.floor((index - 10) / 10) * 15;
  const step = (index - 10) % 10;
  return hsv(hue, step % 2 ? 0.5 : 1, BRIGHTNESS[step >> 1]);
}));
