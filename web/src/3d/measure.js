// Measuring: the distance between two points picked on the model's visible surface, in the
// model's own coordinates and unit; a pick near a corner of the surface takes the corner.
// Escape ends a measurement; picking a third point starts anew.
import * as THREE from 'three';

const MARK_COLOR = 0xffc233;
// A pick this close to a corner of the face it hit, in CSS pixels, takes the corner itself.
const SNAP_PIXELS = 10;

// Decimals enough to tell apart a thousandth of the model's size.
export function formatLength(value, size, unit) {
  const decimals = Math.min(6, Math.max(0, 3 - Math.floor(Math.log10(Math.max(size, 1e-9)))));
  return `${value.toFixed(decimals)}${unit ? ` ${unit}` : ''}`;
}

export function createMeasure({ canvas, scene, world, getCamera, pickable, isKept, readout, label, onChange, describeUnit }) {
  let active = false;
  let points = [];
  const marks = new THREE.Group();
  marks.renderOrder = 10;
  scene.add(marks);
  const raycaster = new THREE.Raycaster();
  let pressed = null;

  function clearMarks() {
    for (const child of [...marks.children]) {
      marks.remove(child);
      child.geometry.dispose();
      child.material.dispose();
    }
  }

  function redraw() {
    clearMarks();
    const scenePoints = points.map((p) => world.localToWorld(p.clone()));
    if (scenePoints.length) {
      const dots = new THREE.Points(
        new THREE.BufferGeometry().setFromPoints(scenePoints),
        new THREE.PointsMaterial({ color: MARK_COLOR, size: 8, sizeAttenuation: false, depthTest: false }),
      );
      dots.renderOrder = 10;
      marks.add(dots);
    }
    if (scenePoints.length === 2) {
      const line = new THREE.Line(new THREE.BufferGeometry().setFromPoints(scenePoints), new THREE.LineBasicMaterial({ color: MARK_COLOR, depthTest: false }));
      line.renderOrder = 10;
      marks.add(line);
    }
    const { unit, size } = describeUnit();
    if (points.length === 2) {
      const d = points[1].clone().sub(points[0]);
      const f = (v) => formatLength(v, size, unit);
      readout.textContent = `Distance ${f(d.length())} (Δx ${f(Math.abs(d.x))}, Δy ${f(Math.abs(d.y))}, Δz ${f(Math.abs(d.z))})`;
      label.textContent = f(d.length());
    } else {
      readout.textContent = active ? (points.length ? 'Pick the second point.' : 'Pick the first point on the model.') : '';
      label.textContent = '';
    }
    readout.dataset.distance = points.length === 2 ? String(points[1].distanceTo(points[0])) : '';
    readout.hidden = !active && points.length < 2;
    place();
    onChange();
  }

  // Keeps the distance label at the middle of the measured line on screen.
  function place() {
    if (points.length !== 2) {
      label.hidden = true;
      return;
    }
    const middle = world.localToWorld(points[0].clone().add(points[1]).multiplyScalar(0.5)).project(getCamera());
    label.hidden = middle.z > 1;
    label.style.left = `${((middle.x + 1) / 2) * canvas.clientWidth}px`;
    label.style.top = `${((1 - middle.y) / 2) * canvas.clientHeight}px`;
  }

  // The corner of the hit triangle nearest to the pointer on screen when it lies within
  // SNAP_PIXELS and is not cut away, else the hit point: corners of a tessellated model are its
  // vertices, which a click by hand never meets exactly.
  function snapped(hit, rect) {
    const position = hit.object.geometry?.getAttribute('position');
    if (!hit.face || !position) return hit.point;
    const camera = getCamera();
    const screen = (p) => {
      const v = p.clone().project(camera);
      return new THREE.Vector2(((v.x + 1) / 2) * rect.width, ((1 - v.y) / 2) * rect.height);
    };
    const pointer = screen(hit.point);
    let best = null;
    let bestDistance = SNAP_PIXELS;
    for (const index of [hit.face.a, hit.face.b, hit.face.c]) {
      const corner = new THREE.Vector3().fromBufferAttribute(position, index).applyMatrix4(hit.object.matrixWorld);
      const distance = screen(corner).distanceTo(pointer);
      if (distance <= bestDistance && isKept(corner)) {
        best = corner;
        bestDistance = distance;
      }
    }
    return best ?? hit.point;
  }

  function pick(event) {
    const rect = canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
    raycaster.setFromCamera(ndc, getCamera());
    const hit = raycaster.intersectObjects(pickable(), false).find((h) => isKept(h.point));
    if (!hit) {
      // The points picked so far stay; the readout says why nothing was added.
      readout.textContent = 'That click missed the model; pick a point on its surface.';
      readout.dataset.missed = 'true';
      readout.hidden = false;
      return;
    }
    delete readout.dataset.missed;
    if (points.length === 2) points = [];
    points.push(world.worldToLocal(snapped(hit, rect).clone()));
    redraw();
  }

  canvas.addEventListener('pointerdown', (event) => {
    pressed = active && event.button === 0 ? { x: event.clientX, y: event.clientY } : null;
  });
  canvas.addEventListener('pointerup', (event) => {
    // A drag orbits the view; only a click picks.
    if (pressed && Math.hypot(event.clientX - pressed.x, event.clientY - pressed.y) < 5) pick(event);
    pressed = null;
  });

  function start() {
    active = true;
    points = [];
    canvas.classList.add('measuring');
    redraw();
  }

  function end() {
    active = false;
    points = [];
    canvas.classList.remove('measuring');
    redraw();
  }

  return {
    start,
    end,
    toggle: () => (active ? end() : start()),
    get active() {
      return active;
    },
    place,
    // Forgets the points when the model changes: they belonged to the old one.
    reset: () => (active ? start() : end()),
  };
}
