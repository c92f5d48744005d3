import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fixture, launchBrowser, openPage, readAttemptLog, startServer, waitForStatus } from './harness.mjs';

let server;
let browser;
before(async () => {
  server = await startServer({ offlineTest: true });
  // As in the window: everything for another computer goes to the program, which records it.
  browser = await launchBrowser({ proxyPort: server.port });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('using every page in offline test mode records no attempt to reach another computer', async () => {
  const { page, problems, close } = await openPage(browser);
  await page.goto(`${server.origin}/desktop/`);
  await page.waitForSelector('#offline-badge', { state: 'visible' });

  await page.click('a[data-product="app"]');
  await page.waitForURL(`${server.origin}/app/`);
  await page.setInputFiles('#file', fixture('layers-blocks.dxf'));
  await waitForStatus(page, 'loaded');
  await Promise.all([page.waitForEvent('download'), page.click('#export-svg')]);
  await page.click('#assistant-toggle');

  await page.goto(`${server.origin}/3d/`);
  await waitForStatus(page, 'ready');
  for (const name of ['cube.step', 'cube.stl']) {
    await page.evaluate(() => { document.getElementById('stage').dataset.status = 'ready'; });
    await page.setInputFiles('#file', fixture(name));
    await waitForStatus(page, 'loaded');
  }
  await Promise.all([page.waitForEvent('download'), page.click('#screenshot')]);
  await page.click('#assistant-toggle');
  await page.click('.title');
  await page.waitForURL(`${server.origin}/desktop/`);
  assert.deepEqual(problems, []);
  assert.equal(await readAttemptLog(server), '');

  // The record works: a page on another computer is refused and noted.
  await page.goto('http://pages.example.invalid/').catch(() => {});
  assert.equal(await readAttemptLog(server), 'window\thttp://pages.example.invalid/\n');
  await close();
});

test('the assistant explains that the offline test keeps it from the service', async () => {
  await server.setAssistant({ provider: 'anthropic', key: 'sk-offline-test' });
  const before = await readAttemptLog(server);
  const { page, close } = await openPage(browser);
  await page.goto(`${server.origin}/app/`);
  await page.click('#assistant-toggle');
  await page.fill('.assistant-panel textarea', 'Hello?');
  await page.press('.assistant-panel textarea', 'Enter');
  const error = page.locator('.message.error');
  await error.waitFor();
  assert.match(await error.textContent(), /offline test mode.*--offline-test/s);
  const added = (await readAttemptLog(server)).slice(before.length);
  assert.match(added, /^assistant\thttps:\/\/[^\t\n]+\/v1\/messages\n$/);
  await server.setAssistant({ forgetKey: true });
  await close();
});
