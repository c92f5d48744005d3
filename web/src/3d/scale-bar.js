// A bar of a round length in the model's unit, as long on screen as that length is at the point
// the view orbits around (everywhere, in the orthographic view).
const TARGET_PIXELS = 120;

export function roundLength(length) {
  const power = 10 ** Math.floor(Math.log10(length));
  for (const m of [5, 2, 1]) if (m * power <= length) return m * power;
  return power;
}

export function updateScaleBar(element, unitsPerPixel, unit) {
  if (!(unitsPerPixel > 0) || !Number.isFinite(unitsPerPixel)) {
    element.hidden = true;
    return;
  }
  const length = roundLength(unitsPerPixel * TARGET_PIXELS);
  element.hidden = false;
  element.querySelector('.bar').style.width = `${Math.round(length / unitsPerPixel)}px`;
  const text = Number(length.toPrecision(6)).toString();
  element.querySelector('.length').textContent = unit ? `${text} ${unit}` : `${text} (no unit in the file)`;
}
