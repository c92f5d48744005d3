import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { fixture, launchBrowser, openPage, startServer, waitForStatus } from './harness.mjs';

// A model service on 127.0.0.1 that records each request and answers "Noted." in one piece.
function startUpstream() {
  const requests = [];
  const service = http.createServer(async (req, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    requests.push(JSON.parse(body));
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ type: 'message', role: 'assistant', content: [{ type: 'text', text: 'Noted.' }] }));
  });
  return new Promise((resolve) => {
    service.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${service.address().port}`,
      requests,
      close: () => new Promise((r) => service.close(r)),
    }));
  });
}

let server;
let browser;
let upstream;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  upstream = await startUpstream();
});
after(async () => {
  await upstream?.close();
  await browser?.close();
  await server?.stop();
});

async function chooseFile(page, name, buffer) {
  await page.setInputFiles('#file', { name, mimeType: 'application/octet-stream', buffer });
}

const statusText = (page) => page.textContent('#status');
const recentNames = (page) => page.$$eval('#recent-list [data-recent] strong', (nodes) => nodes.map((n) => n.textContent));

test('the open drawing survives a visit to the start page, which lists it for one-click reopening', async () => {
  const { page, problems, close } = await openPage(browser);
  await page.goto(`${server.origin}/app/`);
  await chooseFile(page, 'layers-blocks.dxf', await readFile(fixture('layers-blocks.dxf')));
  await waitForStatus(page, 'loaded');

  await page.click('#start-page');
  await page.waitForURL(/\/desktop\/$/);
  await page.waitForSelector('#recent:not([hidden])');
  assert.deepEqual(await recentNames(page), ['layers-blocks.dxf']);
  assert.match(await page.textContent('#recent-list'), /2D viewer/);

  // Back to the viewer by its product link: the drawing is shown again without opening it.
  await page.click('a[data-product="app"]');
  await waitForStatus(page, 'loaded');
  assert.match(await statusText(page), /^layers-blocks\.dxf: /);

  // A model in the other viewer goes to the top of the list; one click reopens the drawing.
  await page.goto(`${server.origin}/3d/`);
  await chooseFile(page, 'cube.stl', await readFile(fixture('cube.stl')));
  await waitForStatus(page, 'loaded');
  await page.click('#start-page');
  await page.waitForSelector('#recent:not([hidden])');
  assert.deepEqual(await recentNames(page), ['cube.stl', 'layers-blocks.dxf']);
  await page.click('[data-recent="/app/|layers-blocks.dxf"]');
  await page.waitForURL(/\/app\/$/);
  await waitForStatus(page, 'loaded');
  assert.match(await statusText(page), /^layers-blocks\.dxf: /);
  assert.deepEqual(problems, []);
  await close();
});

test('the recent list keeps the newest eight files and is cleared on request', async () => {
  const { page, close } = await openPage(browser);
  await page.goto(`${server.origin}/app/`);
  const line = await readFile(fixture('line.dxf'));
  for (let i = 1; i <= 9; i++) {
    await chooseFile(page, `line-${i}.dxf`, line);
    await page.waitForFunction((n) => document.getElementById('status').textContent.startsWith(`line-${n}.dxf:`), i);
  }
  await page.goto(`${server.origin}/desktop/`);
  await page.waitForSelector('#recent:not([hidden])');
  const names = await recentNames(page);
  assert.equal(names.length, 8);
  assert.equal(names[0], 'line-9.dxf');
  assert.ok(!names.includes('line-1.dxf'), names.join(', '));

  await page.click('#clear-recent');
  await page.waitForSelector('#recent', { state: 'hidden' });
  await page.reload();
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
  assert.equal(await page.isHidden('#recent'), true);
  await close();
});

test('Ctrl+O opens the file chooser in both viewers', async () => {
  const { page, close } = await openPage(browser);
  for (const path of ['/app/', '/3d/']) {
    await page.goto(`${server.origin}${path}`);
    await waitForStatus(page, 'ready');
    const chooser = page.waitForEvent('filechooser', { timeout: 5000 });
    await page.keyboard.press('Control+o');
    await chooser.catch((error) => { throw new Error(`no file chooser in ${path}`, { cause: error }); });
  }
  await close();
});

test('a file named on the command line that is not opened is told on the start page', async () => {
  const { page, close } = await openPage(browser);
  const cases = [
    ['?unopened=notes.txt', 'notes.txt is not a drawing Kestrane opens.'],
    ['?unopened=plan%20%C3%A9t%C3%A9.dxf&reason=missing', 'plan été.dxf was not found.'],
  ];
  for (const [query, sentence] of cases) {
    await page.goto(`${server.origin}/desktop/${query}`);
    await page.waitForSelector('#unopened:not([hidden])');
    assert.ok((await page.textContent('#unopened')).startsWith(sentence), await page.textContent('#unopened'));
  }
  await page.goto(`${server.origin}/desktop/`);
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
  assert.equal(await page.isHidden('#unopened'), true);
  await close();
});

test('the summary of the open drawing is shown before it is sent, and sent only when chosen', async () => {
  await server.setAssistant({ provider: 'custom', customUrl: upstream.url, key: 'sk-summary-test' });
  const { page, problems, close } = await openPage(browser);
  await page.goto(`${server.origin}/app/`);
  await page.click('#assistant-toggle');
  await page.check('.include-summary', { trial: true });
  await page.click('.include-summary');
  assert.equal(await page.isChecked('.include-summary'), false, 'nothing is open yet');
  assert.equal(await page.textContent('.summary-preview'), 'Nothing is open to summarise.');

  await chooseFile(page, 'layers-blocks.dxf', await readFile(fixture('layers-blocks.dxf')));
  await waitForStatus(page, 'loaded');
  await page.check('.include-summary');
  const preview = await page.textContent('.summary-preview');
  for (const line of [/^File: layers-blocks\.dxf$/m, /^Kind: 2D drawing$/m, /^Layers \(4\):$/m,
    /^ {2}- walls \(entities 7\)$/m, /^ {2}- hidden \(entities 1, hidden yes\)$/m, /^Blocks: MARK$/m,
    /^Texts: Kestrane, Two lines$/m, /^Entities: 3 CIRCLE, 3 LINE, 2 INSERT, /m, /^Extents:$/m]) {
    assert.match(preview, line);
  }

  const answered = (n) => page.waitForFunction(
    (n) => [...document.querySelectorAll('.message.assistant .text')].filter((t) => t.textContent === 'Noted.').length === n, n);
  await page.fill('.assistant-panel textarea', 'Which layers hold the walls?');
  await page.press('.assistant-panel textarea', 'Enter');
  await answered(1);
  assert.equal(upstream.requests.at(-1).messages[0].content,
    `The file open in Kestrane, as Kestrane reads it:\n${preview}\n\nWhich layers hold the walls?`);
  assert.equal(await page.isChecked('.include-summary'), false);
  assert.equal(await page.isHidden('.summary-preview'), true);

  // The next question goes without it unless chosen again.
  await page.fill('.assistant-panel textarea', 'And the blocks?');
  await page.press('.assistant-panel textarea', 'Enter');
  await answered(2);
  assert.equal(upstream.requests.at(-1).messages.at(-1).content, 'And the blocks?');
  assert.deepEqual(problems, []);
  await close();
});
