// What the assistant may be told about the open model: a plain object that the assistant panel
// shows the user as text before it is sent. `tree` is the part tree as the parts panel has it.
export function model_summary(name, { format, triangles, size, unit, tree }) {
  const part = (node) => ({
    name: node.name || '(unnamed)',
    ...(node.visible ? {} : { hidden: true }),
    ...(node.parts.length ? { parts: node.parts.map(part) } : {}),
  });
  return {
    file: name,
    kind: '3D model',
    format,
    units: unit || 'not named in the file',
    // Width, depth and height, in the file's unit; the model stands with z up as in the file.
    dimensions: [size.x, size.z, size.y],
    triangles,
    parts: tree ? [part(tree)] : [],
  };
}
