// What the assistant may be told about the open drawing: a plain object that the assistant panel
// shows the user as text before it is sent.
export function drawing_summary(name, drawing) {
  const b = drawing.bounds;
  const texts = [...new Set(drawing.texts.map((t) => t.lines.join(' ').trim()).filter(Boolean))];
  return {
    file: name,
    kind: '2D drawing',
    units: drawing.units?.name || 'not named in the file',
    extents: b
      ? { from: [b.minX, b.minY], to: [b.maxX, b.maxY], width: b.maxX - b.minX, height: b.maxY - b.minY }
      : 'empty',
    entities: [...drawing.counts.entries()].sort((x, y) => y[1] - x[1]).map(([type, n]) => `${n} ${type}`),
    layers: [...drawing.layers.values()].map((l) => ({ name: l.name, entities: l.count, ...(l.visible ? {} : { hidden: true }) })),
    blocks: drawing.blocks || [],
    ...(drawing.layouts?.length ? { layouts: drawing.layouts.map((layout) => layout.name) } : {}),
    ...(drawing.sheet ? { sheet: { layout: drawing.sheet.name, width: drawing.sheet.width, height: drawing.sheet.height, viewports: drawing.sheet.viewports } } : {}),
    texts,
  };
}
