// What the 2D viewer's browser tests share: opening a drawing whose white frame runs from (0,0)
// to (100,100), and finding hues on the canvas in world units through it.
import assert from 'node:assert/strict';
import { chooseFile, hueCounts, waitForStatus } from './harness.mjs';

export const HUES = {
  red: [255, 0, 0], green: [0, 255, 0], blue: [0, 0, 255], yellow: [255, 255, 0],
  cyan: [0, 255, 255], magenta: [255, 0, 255], white: [255, 255, 255],
};

export async function openDrawing(env, page, name, buffer, status = 'loaded') {
  await page.goto(`${env.server.origin}/app/`);
  await chooseFile(page, name, buffer);
  // A page opened again shows the drawing it kept at first: wait for this one.
  await waitForStatus(page, status, status === 'loaded' ? name : null);
  return status === 'loaded' ? mapFrame(page) : null;
}

// The map between world points and canvas pixels by the extent of white and grey on the canvas:
// a frame from (0,0) to (width,height).
export async function mapFrame(page, [width, height] = [100, 100]) {
  const { white } = await hueCounts(page, '#canvas', { white: HUES.white });
  const sx = (white.maxX - white.minX) / width;
  const sy = (white.maxY - white.minY) / height;
  return {
    toPixel: (x, y) => [Math.round(white.minX + x * sx), Math.round(white.maxY - y * sy)],
    toWorld: (px, py) => [(px - white.minX) / sx, (white.maxY - py) / sy],
  };
}

// Counts and pixel extents, in world units, of each hue inside a world rectangle.
export async function huesIn(page, map, [x0, y0, x1, y1], names) {
  const [left, bottom] = map.toPixel(x0, y0);
  const [right, top] = map.toPixel(x1, y1);
  const found = await page.evaluate(({ left, top, right, bottom, hues }) => {
    const canvas = document.getElementById('canvas');
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    copy.getContext('2d').drawImage(canvas, 0, 0);
    const data = copy.getContext('2d').getImageData(left, top, right - left + 1, bottom - top + 1).data;
    const width = right - left + 1;
    const out = {};
    for (const [name, hue] of Object.entries(hues)) out[name] = { count: 0, minX: Infinity, maxX: -Infinity, minY: Infinity, maxY: -Infinity };
    for (let i = 0; i < data.length; i += 4) {
      for (const [name, hue] of Object.entries(hues)) {
        if (!hue.every((full, c) => (full ? data[i + c] >= 100 : data[i + c] <= 70))) continue;
        const p = i / 4;
        const o = out[name];
        o.count++;
        o.minX = Math.min(o.minX, left + (p % width));
        o.maxX = Math.max(o.maxX, left + (p % width));
        o.minY = Math.min(o.minY, top + Math.floor(p / width));
        o.maxY = Math.max(o.maxY, top + Math.floor(p / width));
      }
    }
    return out;
  }, { left, top, right, bottom, hues: Object.fromEntries(names.map((n) => [n, HUES[n]])) });
  for (const o of Object.values(found)) {
    if (!o.count) continue;
    const [wx0, wy1] = map.toWorld(o.minX, o.minY);
    const [wx1, wy0] = map.toWorld(o.maxX, o.maxY);
    Object.assign(o, { x0: wx0, x1: wx1, y0: wy0, y1: wy1 });
  }
  return found;
}

// Whether the pixels within a small square around a world point hold a hue.
export async function hasHue(page, map, x, y, name, radius = 0.4) {
  const found = await huesIn(page, map, [x - radius, y - radius, x + radius, y + radius], [name]);
  return found[name].count > 0;
}

export async function svgOf(page, name) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-svg')]);
  assert.equal(download.suggestedFilename(), name);
  const chunks = [];
  for await (const chunk of await download.createReadStream()) chunks.push(chunk);
  return Buffer.concat(chunks).toString();
}

export async function checkPoints(page, map, cases) {
  for (const [what, x, y, hue, expected] of cases) {
    assert.equal(await hasHue(page, map, x, y, hue), expected, `${what}: ${hue} at (${x}, ${y}) should be ${expected ? 'drawn' : 'empty'}`);
  }
}

