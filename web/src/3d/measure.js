// Measuring: the distance between two points picked on the model's visible surface, in the
// model's own coordinates and unit. Escape ends a measurement; picking a third point starts anew.
import * as THREE from 'three';

const MARK_COLOR = 0xffc233;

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

  function pick(event) {
    const rect = canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
    raycaster.setFromCamera(ndc, getCamera());
    const hit = raycaster.intersectObjects(pickable(), false).find((h) => isKept(h.point));
    if (!hit) return;
    if (points.length === 2) points = [];
    points.push(world.worldToLocal(hit.point.clone()));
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
