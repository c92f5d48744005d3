import assert from 'node:assert/strict';
import { test } from 'node:test';
import { VERSION, fixture, openPage, serverAndBrowser, waitForStatus } from './harness.mjs';

const env = serverAndBrowser();

test('the start page shows the products, the version and the support address', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/`);
  assert.equal(new URL(page.url()).pathname, '/desktop/');
  await page.waitForSelector('#products a[data-product]');
  const products = await page.$$eval('#products a', (links) => links.map((a) => [a.dataset.product, a.getAttribute('href')]));
  assert.deepEqual(products, [['app', '/app/'], ['3d', '/3d/']]);
  assert.equal(await page.textContent('#version'), `Version ${VERSION}`);
  assert.equal(await page.isVisible('#offline-badge'), false);
  assert.match(await page.getAttribute('#support', 'href'), /^mailto:.+@.+/);
  assert.deepEqual(problems, []);
  await close();
});

test('the settings form stores a key without ever showing it, and forgets it', async () => {
  const { page, problems, close } = await openPage(env.browser);
  const secret = 'sk-web-test-0123456789';
  await page.goto(`${env.server.origin}/desktop/`);
  await page.waitForSelector('#key-state[data-has-key]');
  await page.selectOption('#provider', 'deepseek');
  await page.selectOption('#model', 'haiku');
  await page.fill('#key', `  ${secret}  `);
  await page.click('#save');
  await page.waitForSelector('#key-state[data-has-key="true"]');
  assert.match(await page.textContent('#save-result'), /Saved/);
  assert.equal(await page.inputValue('#key'), '');

  // A fresh load reads the state back from the desktop: provider, alias and a stored key.
  await page.reload();
  await page.waitForSelector('#key-state[data-has-key="true"]');
  assert.equal(await page.inputValue('#provider'), 'deepseek');
  assert.equal(await page.inputValue('#model'), 'haiku');
  assert.equal(await page.inputValue('#key'), '');
  assert.equal((await page.content()).includes(secret), false);
  assert.match(await page.textContent('#key-state'), /A key is stored for DeepSeek/);

  await page.click('#forget');
  await page.waitForSelector('#key-state[data-has-key="false"]');
  const state = await (await env.server.desktop('/__desktop/state')).json();
  assert.equal(state.assistant.hasKey, false);
  assert.equal(state.assistant.provider, 'deepseek');
  assert.deepEqual(problems, []);
  await close();
});

test('a custom service address the desktop refuses is reported, and a good one is kept', async () => {
  const { page, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/desktop/`);
  await page.waitForSelector('#key-state[data-has-key]');
  await page.selectOption('#provider', 'custom');
  assert.equal(await page.isVisible('#custom-url'), true);
  assert.equal(await page.isVisible('#model'), false);
  for (const [typed, kept, warned] of [
    ['https://models.example.invalid///', 'https://models.example.invalid', false],
    ['ftp://models.example.invalid', 'https://models.example.invalid', true],
  ]) {
    await page.fill('#custom-url', typed);
    await page.fill('#custom-model', 'house-model');
    await page.click('#save');
    await page.waitForFunction(() => document.getElementById('save-result').textContent !== '');
    assert.equal(await page.inputValue('#custom-url'), kept, typed);
    assert.equal(await page.$eval('#save-result', (e) => e.classList.contains('failed')), warned, typed);
    await page.$eval('#save-result', (e) => { e.textContent = ''; });
  }
  await close();
});

test('a file waiting on the desktop is opened at once in its application', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await env.server.requestOpen(fixture('line.dxf'));
  await page.goto(`${env.server.origin}/desktop/`);
  await page.waitForURL(`${env.server.origin}/app/`);
  await waitForStatus(page, 'loaded');
  assert.match(await page.textContent('#status'), /^line\.dxf: 1 item on 1 layer/);
  // The desktop handed the file over once; the state no longer names it.
  const state = await (await env.server.desktop('/__desktop/state')).json();
  assert.equal(state.openFile, null);
  assert.deepEqual(problems, []);
  await close();
});
