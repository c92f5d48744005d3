// The start page's one Open, which hands any drawing or model to the viewer its type calls for,
// and the 2D stage following the system's light or dark colours until the user chooses.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { fixture, openPage, pixelAt, serverAndBrowser, waitForStatus } from './harness.mjs';

const env = serverAndBrowser();

test('Open on the start page opens each file in the viewer for its type, and refuses others', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const cases = [
    ['line.dxf', await readFile(fixture('line.dxf')), '/app/'],
    ['cube.stl', await readFile(fixture('cube.stl')), '/3d/'],
    ['CUBE.STEP', await readFile(fixture('cube.step')), '/3d/'],
  ];
  for (const [name, buffer, viewer] of cases) {
    await page.goto(`${env.server.origin}/desktop/`);
    await page.setInputFiles('#file', { name, mimeType: 'application/octet-stream', buffer });
    await page.waitForURL((url) => url.pathname === viewer, { timeout: 30_000 });
    await waitForStatus(page, 'loaded');
    assert.match(await page.textContent('#status'), new RegExp(name.replace('.', '\\.'), 'i'), `${name} in ${viewer}`);
  }

  // A file dropped on the target goes the same way.
  await page.goto(`${env.server.origin}/desktop/`);
  await page.evaluate(async (text) => {
    const data = new DataTransfer();
    data.items.add(new File([text], 'dropped.dxf'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, (await readFile(fixture('line.dxf'))).toString());
  await page.waitForURL((url) => url.pathname === '/app/', { timeout: 30_000 });
  await waitForStatus(page, 'loaded');

  await page.goto(`${env.server.origin}/desktop/`);
  await page.setInputFiles('#file', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
  await page.waitForSelector('#open-problem:not([hidden])');
  assert.match(await page.textContent('#open-problem'), /notes\.txt is not a drawing Kestrane opens/);
  assert.equal(new URL(page.url()).pathname, '/desktop/');
  assert.deepEqual(problems, []);
  await close();
});

test('with no choice the 2D stage is white paper or dark as the system is, and a choice holds over it', async () => {
  for (const [scheme, corner] of [['light', [255, 255, 255]], ['dark', [0x1b, 0x1f, 0x24]]]) {
    const { page, problems, close } = await openPage(env.browser, { colorScheme: scheme });
    await page.goto(`${env.server.origin}/app/`);
    await page.setInputFiles('#file', { name: 'line.dxf', mimeType: 'application/octet-stream', buffer: await readFile(fixture('line.dxf')) });
    await waitForStatus(page, 'loaded');
    assert.deepEqual(await pixelAt(page, '#canvas', 2, 2), corner, `the stage with ${scheme} system colours`);
    // The panels follow the same colours as the stage.
    const panel = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(panel, scheme === 'light' ? 'rgb(244, 245, 247)' : 'rgb(22, 25, 29)');
    // The system's colours change while the page is open: the stage follows them.
    const other = scheme === 'light' ? 'dark' : 'light';
    await page.emulateMedia({ colorScheme: other });
    await page.waitForFunction((want) => {
      const c = document.createElement('canvas');
      const source = document.getElementById('canvas');
      c.width = source.width;
      c.height = source.height;
      c.getContext('2d').drawImage(source, 0, 0);
      return c.getContext('2d').getImageData(2, 2, 1, 1).data[0] === want;
    }, other === 'light' ? 255 : 0x1b);
    // A choice of the user's holds whatever the system's colours.
    await page.click('#theme-toggle');
    const chosen = await page.getAttribute('html', 'data-theme');
    assert.equal(chosen, scheme);
    assert.deepEqual(await pixelAt(page, '#canvas', 2, 2), corner, `the stage after choosing ${chosen}`);
    await page.evaluate(() => localStorage.clear());
    assert.deepEqual(problems, []);
    await close();
  }
});
