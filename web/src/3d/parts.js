// The part tree: one row per part of the model (the assembly's nodes for STEP, the build items for
// 3MF), each shown or hidden by its box, or isolated so that only it shows.

// The nodes that are parts: a mesh that is the only child of its group is that group's shape, not
// a part of its own, and an unnamed group with a single child stands for nothing but that child.
function partsOf(object) {
  const children = object.children.filter((child) => child.isMesh || child.isGroup);
  if (object.isGroup && children.length === 1 && children[0].isMesh) return [];
  return children.map(collapse);
}

function collapse(node) {
  while (node.isGroup && !node.name && node.children.length === 1 && node.children[0].isGroup) node = node.children[0];
  return node;
}

const topOf = collapse;

// onIsolate runs after a part was isolated, so that the view can be fitted to what shows.
export function createPartTree({ host, onChange, onIsolate }) {
  let rows = [];

  const sync = () => {
    for (const row of rows) row.box.checked = row.object.visible;
    onChange();
  };

  function showAll() {
    for (const row of rows) row.object.visible = true;
    sync();
  }

  function isolate(object) {
    for (const row of rows) row.object.visible = false;
    object.traverse((node) => {
      node.visible = true;
    });
    for (let up = object.parent; up; up = up.parent) up.visible = true;
    sync();
    onIsolate?.(object);
  }

  function rowFor(object, depth, index) {
    const item = document.createElement('li');
    const name = object.name || `Part ${index + 1}`;
    item.dataset.name = name;
    const line = document.createElement('div');
    line.className = 'part';
    line.style.paddingLeft = `${depth * 14}px`;
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = object.visible;
    box.title = `Show or hide ${name}`;
    box.addEventListener('change', () => {
      object.visible = box.checked;
      sync();
    });
    const text = document.createElement('span');
    text.className = 'name';
    text.textContent = name;
    text.title = name;
    label.append(box, text);
    const only = document.createElement('button');
    only.type = 'button';
    only.className = 'isolate';
    only.textContent = 'Isolate';
    only.title = `Show only ${name}`;
    only.addEventListener('click', () => isolate(object));
    line.append(label, only);
    item.append(line);
    rows.push({ object, box });
    const parts = partsOf(object);
    if (parts.length) {
      const list = document.createElement('ul');
      parts.forEach((part, i) => list.append(rowFor(part, depth + 1, i)));
      item.append(list);
    }
    return item;
  }

  function show(model) {
    rows = [];
    host.replaceChildren();
    if (!model) return;
    const list = document.createElement('ul');
    list.className = 'part-list';
    list.append(rowFor(topOf(model), 0, 0));
    host.append(list);
  }

  // The part tree as plain data: names, visibility and children.
  function describe(model) {
    const walk = (object) => ({ name: object.name, visible: object.visible, parts: partsOf(object).map(walk) });
    return model ? walk(topOf(model)) : null;
  }

  return { show, showAll, describe };
}
