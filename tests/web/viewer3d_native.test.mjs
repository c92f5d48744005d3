// The 3D viewer in the window reads STEP through the desktop's helper: the parts arrive in its
// stream and are drawn as they come, with the bar counting them; a model read once is kept and
// drawn at once the next time. Without the route the page reads the file itself.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { chooseFile, litShare, openPage, serverAndBrowser, startServer, waitForStatus } from './harness.mjs';
import { step_assembly } from './fixtures/step_assembly.mjs';

const env = serverAndBrowser({ meshHelper: true });

const PAINTED = step_assembly({
  name: 'painted',
  parts: [
    { name: 'red box', min: [0, 0, 0], max: [10, 10, 10], color: [0.8, 0.1, 0.1] },
    { name: 'shaft', base: [20, 5, 0], radius: 3, height: 12, color: [0.1, 0.2, 0.9] },
    { name: 'plain', min: [30, 0, 0], max: [40, 5, 5] },
  ],
});

async function openStep(page, origin, name, bytes) {
  if (origin) {
    await page.goto(`${origin}/3d/`);
    await waitForStatus(page, 'ready');
  }
  await page.evaluate(() => {
    document.getElementById('stage').dataset.status = 'opening';
  });
  await chooseFile(page, name, Buffer.from(bytes));
  await waitForStatus(page, 'loaded');
  await page.waitForSelector('#stage[data-edges="drawn"]');
}

const partNames = (page) => page.$$eval('#part-tree li', (items) => items.map((item) => item.dataset.name));

test('parts come from the helper\'s stream, drawn with their names and colours; reopening draws the kept mesh', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await openStep(page, env.server.origin, 'painted.step', PAINTED);
  assert.equal(await page.getAttribute('#stage', 'data-reader'), 'native');
  assert.equal(await page.getAttribute('#stage', 'data-progress'), '3/3');
  assert.deepEqual(await partNames(page), ['painted', 'red box', 'shaft', 'plain']);
  assert.match(await page.textContent('#status'), /^painted\.step: STEP, \d+ triangles, size 40\.00 × 10\.00 × 12\.00 mm$/);
  // The red box and the blue shaft show in their own colours.
  const colours = await page.evaluate(() => {
    const canvas = document.querySelector('#stage canvas');
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const ctx = copy.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    const data = ctx.getImageData(0, 0, copy.width, copy.height).data;
    let red = 0;
    let blue = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] > 120 && data[i] > 2 * data[i + 1] && data[i] > 2 * data[i + 2]) red++;
      if (data[i + 2] > 120 && data[i + 2] > 2 * data[i] && data[i + 2] > 1.5 * data[i + 1]) blue++;
    }
    return { red, blue };
  });
  assert.ok(colours.red > 200 && colours.blue > 50, `red ${colours.red}, blue ${colours.blue} pixels`);
  assert.ok((await litShare(page, '#stage canvas')) > 0.01);

  await openStep(page, null, 'painted.step', PAINTED);
  assert.equal(await page.getAttribute('#stage', 'data-reader'), 'kept');
  assert.deepEqual(await partNames(page), ['painted', 'red box', 'shaft', 'plain']);
  assert.deepEqual(problems, []);
  await close();
});

test('a file the helper refuses gets its sentence; where the route is missing the page reads STEP itself', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/3d/`);
  await waitForStatus(page, 'ready');
  await chooseFile(page, 'cut.step', Buffer.from(PAINTED.slice(0, PAINTED.length - 40)));
  await waitForStatus(page, 'error');
  assert.equal(await page.textContent('#status'), 'cut.step is cut short: the file ends before its model data does; copy or download it again in full.');

  const plain = await startServer();
  try {
    const other = await openPage(env.browser);
    await openStep(other.page, plain.origin, 'painted.step', PAINTED);
    assert.equal(await other.page.getAttribute('#stage', 'data-reader'), 'wasm');
    assert.deepEqual(await partNames(other.page), ['painted', 'red box', 'shaft', 'plain']);
    assert.deepEqual(other.problems, []);
    await other.close();
  } finally {
    await plain.stop();
  }
  assert.deepEqual(problems, []);
  await close();
});
