// The camera: perspective or orthographic, fitting the model, and the standard views. The scene has
// y up while models have z up, so the model's front (looking along +y) is the scene's +z side.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';

export const VIEW_DIRECTIONS = {
  front: new THREE.Vector3(0, 0, 1),
  top: new THREE.Vector3(0, 1, 1e-4).normalize(),
  right: new THREE.Vector3(1, 0, 0),
  iso: new THREE.Vector3(1, 1, 1).normalize(),
  open: new THREE.Vector3(1, 0.75, 1.25).normalize(),
};

export function createView({ renderer, scene, stage, onChange }) {
  const perspective = new THREE.PerspectiveCamera(40, 1, 0.1, 1000);
  const orthographic = new THREE.OrthographicCamera(-1, 1, 1, -1, 0.1, 1000);
  perspective.position.set(1, 1, 1);
  const keyLight = new THREE.DirectionalLight(0xffffff, 1.6);
  keyLight.position.set(0.5, 1, 0.8);
  scene.add(perspective, orthographic);
  let camera = perspective;
  camera.add(keyLight);
  // Half the height the orthographic camera shows at zoom 1.
  let halfHeight = 1;
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = false;
  controls.screenSpacePanning = true;
  controls.addEventListener('change', onChange);

  const aspect = () => Math.max(1, stage.clientWidth) / Math.max(1, stage.clientHeight);
  const updateFrustum = () => {
    const a = aspect();
    perspective.aspect = a;
    perspective.updateProjectionMatrix();
    orthographic.left = -halfHeight * a;
    orthographic.right = halfHeight * a;
    orthographic.top = halfHeight;
    orthographic.bottom = -halfHeight;
    orthographic.updateProjectionMatrix();
  };

  function resize() {
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setSize(Math.max(1, stage.clientWidth), Math.max(1, stage.clientHeight), false);
    updateFrustum();
  }

  // Looks at the sphere from the direction, far enough that the whole of it shows.
  function look(sphere, direction) {
    const radius = Math.max(sphere.radius, 1e-6);
    const fov = THREE.MathUtils.degToRad(perspective.fov);
    const distance = (radius / Math.sin(Math.min(fov, 2 * Math.atan(Math.tan(fov / 2) * aspect())) / 2)) * 1.25;
    for (const c of [perspective, orthographic]) {
      c.position.copy(sphere.center).addScaledVector(direction, distance);
      c.near = distance / 1000;
      c.far = distance * 1000;
    }
    halfHeight = (radius * 1.25) / Math.min(1, aspect());
    orthographic.zoom = 1;
    updateFrustum();
    controls.target.copy(sphere.center);
    camera.lookAt(sphere.center);
    controls.update();
  }

  const direction = () => camera.position.clone().sub(controls.target).normalize();

  function fit(box, towards) {
    if (box.isEmpty()) return;
    look(box.getBoundingSphere(new THREE.Sphere()), towards ? VIEW_DIRECTIONS[towards] : direction());
  }

  function setProjection(kind) {
    const next = kind === 'orthographic' ? orthographic : perspective;
    if (next === camera) return;
    const target = controls.target;
    const distance = camera.position.distanceTo(target);
    const tan = Math.tan(THREE.MathUtils.degToRad(perspective.fov) / 2);
    if (next === orthographic) {
      // The same size at the target as the perspective view showed.
      halfHeight = distance * tan;
      orthographic.zoom = 1;
      orthographic.position.copy(camera.position);
      orthographic.near = perspective.near;
      orthographic.far = perspective.far;
    } else {
      const seen = halfHeight / orthographic.zoom;
      perspective.position.copy(target).addScaledVector(direction(), seen / tan);
      perspective.near = orthographic.near;
      perspective.far = orthographic.far;
    }
    next.quaternion.copy(camera.quaternion);
    next.add(keyLight);
    camera = next;
    controls.object = camera;
    updateFrustum();
    controls.update();
  }

  // Model units per screen pixel at the point the camera orbits around.
  function unitsPerPixel() {
    const height = Math.max(1, stage.clientHeight);
    if (camera === orthographic) return (2 * halfHeight) / orthographic.zoom / height;
    const distance = camera.position.distanceTo(controls.target);
    return (2 * distance * Math.tan(THREE.MathUtils.degToRad(perspective.fov) / 2)) / height;
  }

  return {
    get camera() {
      return camera;
    },
    controls,
    resize,
    fit,
    setProjection,
    unitsPerPixel,
    isOrthographic: () => camera === orthographic,
  };
}
