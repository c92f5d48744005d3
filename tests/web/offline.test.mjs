import assert from 'node:assert/strict';
import { test } from 'node:test';
import { applicationAttempts, fixture, openPage, readAttemptLog, serverAndBrowser, waitForStatus } from './harness.mjs';

const env = serverAndBrowser({ offlineTest: true });

test('using every page in offline test mode records no attempt to reach another computer', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const requested = [];
  page.context().on('request', (request) => requested.push(request.url()));
  await page.goto(`${env.server.origin}/desktop/`);
  await page.waitForSelector('#offline-badge', { state: 'visible' });

  await page.click('a[data-product="app"]');
  await page.waitForURL(`${env.server.origin}/app/`);
  await page.setInputFiles('#file', fixture('layers-blocks.dxf'));
  await waitForStatus(page, 'loaded');
  await Promise.all([page.waitForEvent('download'), page.click('#export-svg')]);
  await page.click('#assistant-toggle');

  await page.goto(`${env.server.origin}/3d/`);
  await waitForStatus(page, 'ready');
  for (const name of ['cube.step', 'cube.stl']) {
    await page.evaluate(() => { document.getElementById('stage').dataset.status = 'ready'; });
    await page.setInputFiles('#file', fixture(name));
    await waitForStatus(page, 'loaded');
  }
  await Promise.all([page.waitForEvent('download'), page.click('#screenshot')]);
  await page.click('#assistant-toggle');
  await page.click('.title');
  await page.waitForURL(`${env.server.origin}/desktop/`);
  assert.deepEqual(problems, []);
  assert.deepEqual(applicationAttempts(await readAttemptLog(env.server)), []);
  const elsewhere = requested.filter((url) => !url.startsWith(`${env.server.origin}/`) && !/^(blob|data):/.test(url));
  assert.deepEqual(elsewhere, []);
  assert.ok(requested.some((url) => url.endsWith('/3d/occt/occt-import-js.wasm')), 'the CAD kernel came from the package');

  // The record works: a page on another computer is refused and noted.
  // (The browser may also ask that host for its icon on its own, at a moment of its choosing.)
  await page.goto('http://pages.example.invalid/').catch(() => {});
  const recorded = applicationAttempts(await readAttemptLog(env.server));
  assert.deepEqual(recorded.filter((line) => !line.endsWith('/favicon.ico')), ['window\thttp://pages.example.invalid/']);
  await close();
});
