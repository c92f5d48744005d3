import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { chooseFile, fixture, openFixtureInApp, openPage, pixelAt, serverAndBrowser, waitForStatus } from './harness.mjs';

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

let upstream;
before(async () => {
  upstream = await startUpstream();
});
after(async () => {
  await upstream?.close();
});
const env = serverAndBrowser();

const statusText = (page) => page.textContent('#status');
const recentNames = (page) => page.$$eval('#recent-list [data-recent] strong', (nodes) => nodes.map((n) => n.textContent));

test('the open drawing survives a visit to the start page, which lists it for one-click reopening', async () => {
  const { page, problems, close } = await openFixtureInApp(env, 'layers-blocks.dxf');
  // The viewer keeps the file a moment after showing it; a page left before that keeps nothing.
  await page.waitForFunction(() => sessionStorage.getItem('kestrane.open:/app/'));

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
  await page.goto(`${env.server.origin}/3d/`);
  await chooseFile(page, 'cube.stl', await readFile(fixture('cube.stl')));
  await waitForStatus(page, 'loaded');
  await page.waitForFunction(() => sessionStorage.getItem('kestrane.open:/3d/'));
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

// Holds the kept files' store from another page of the same origin, in a transaction that lasts
// five seconds: a viewer's reading of the file it kept waits until then. Resolves once it holds;
// the page's letGo turns true when it has let go.
async function holdKeptFiles(context) {
  const holder = await context.newPage();
  await holder.goto(`${env.server.origin}/desktop/`);
  await holder.evaluate(() => new Promise((holding, failed) => {
    const request = indexedDB.open('kestrane');
    request.onerror = () => failed(request.error);
    request.onsuccess = () => {
      const transaction = request.result.transaction('recent', 'readwrite');
      transaction.oncomplete = () => { window.letGo = true; };
      const store = transaction.objectStore('recent');
      const until = Date.now() + 5000;
      const again = () => {
        if (Date.now() < until) store.get('index').onsuccess = again;
      };
      again();
      holding();
    };
  }));
  return holder;
}

test('a file chosen while the viewer still reads the one it kept is the one that stays shown', async () => {
  const viewers = [
    { path: '/app/', kept: 'layers-blocks.dxf', chosen: 'line.dxf', bytes: await readFile(fixture('line.dxf')), title: 'Kestrane 2D' },
    { path: '/3d/', kept: 'cube.stl', chosen: 'other-cube.stl', bytes: await readFile(fixture('cube.stl')), title: 'Kestrane 3D' },
  ];
  for (const { path, kept, chosen, bytes, title } of viewers) {
    const { page, problems, close } = await openPage(env.browser);
    await page.goto(`${env.server.origin}${path}`);
    await chooseFile(page, kept, await readFile(fixture(kept)));
    await waitForStatus(page, 'loaded', kept);
    await page.waitForFunction((key) => sessionStorage.getItem(key), `kestrane.open:${path}`);

    const holder = await holdKeptFiles(page.context());
    await page.goto(`${env.server.origin}${path}`);
    await chooseFile(page, chosen, bytes);
    await waitForStatus(page, 'loaded', chosen);
    await holder.waitForFunction(() => window.letGo, null, { timeout: 30_000 });
    // The kept file is read now; a read of the same store made after it is answered after it.
    await page.evaluate(() => new Promise((read) => {
      indexedDB.open('kestrane').onsuccess = (event) => {
        event.target.result.transaction('recent').objectStore('recent').get('index').onsuccess = read;
      };
    }));
    await page.waitForTimeout(500);
    assert.ok((await statusText(page)).startsWith(`${chosen}: `), `${path}: ${await statusText(page)}`);
    assert.equal(await page.title(), `${chosen} – ${title}`);
    assert.deepEqual(problems, []);
    await holder.close();
    await close();
  }
});

test('the recent list keeps the newest eight files and is cleared on request', async () => {
  const { page, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/app/`);
  const line = await readFile(fixture('line.dxf'));
  for (let i = 1; i <= 9; i++) {
    await chooseFile(page, `line-${i}.dxf`, line);
    await page.waitForFunction((n) => document.getElementById('status').textContent.startsWith(`line-${n}.dxf:`), i);
  }
  await page.waitForFunction(() => sessionStorage.getItem('kestrane.open:/app/') === '/app/|line-9.dxf');
  await page.goto(`${env.server.origin}/desktop/`);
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

test('Ctrl+O opens the file chooser and Ctrl+P or the Print button prints, in both viewers', async () => {
  // A page of its own for each viewer: the chooser the first one opens is never answered, and on
  // a busy machine one still pending in the same tab kept the second from opening. The page
  // watches for choosers before it loads: a watch begun just before the key press was at times
  // not yet in place in the browser when the chooser opened.
  for (const path of ['/app/', '/3d/']) {
    const { page, close } = await openPage(env.browser);
    const chooser = page.waitForEvent('filechooser', { timeout: 60000 }).then(() => null, (error) => error);
    await page.goto(`${env.server.origin}${path}`);
    await waitForStatus(page, 'ready');
    await page.keyboard.press('Control+o');
    const missed = await chooser;
    if (missed) throw new Error(`no file chooser in ${path}`, { cause: missed });
    await page.evaluate(() => { window.print = () => { window.printed = (window.printed || 0) + 1; }; });
    await page.click('#print');
    await page.keyboard.press('Control+p');
    assert.equal(await page.evaluate(() => window.printed), 2, path);
    await close();
  }
});

test('a file named on the command line that is not opened is told on the start page', async () => {
  const { page, close } = await openPage(env.browser);
  const cases = [
    ['?unopened=notes.txt', 'notes.txt is not a drawing Kestrane opens.'],
    ['?unopened=plan%20%C3%A9t%C3%A9.dxf&reason=missing', 'plan été.dxf was not found.'],
  ];
  for (const [query, sentence] of cases) {
    await page.goto(`${env.server.origin}/desktop/${query}`);
    await page.waitForSelector('#unopened:not([hidden])');
    assert.ok((await page.textContent('#unopened')).startsWith(sentence), await page.textContent('#unopened'));
  }
  await page.goto(`${env.server.origin}/desktop/`);
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
  assert.equal(await page.isHidden('#unopened'), true);
  await close();
});

test('the summary of the open drawing is shown before it is sent, and sent only when chosen', async () => {
  await env.server.setAssistant({ provider: 'custom', customUrl: upstream.url, key: 'sk-summary-test' });
  const { page, problems, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/app/`);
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

test('the chosen theme holds on every page; the light one puts the drawing on white', async () => {
  const { page, problems, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/desktop/`);
  // With no choice the stage stays dark whatever the system's colours.
  assert.equal(await page.getAttribute('html', 'data-theme'), null);
  if ((await page.getAttribute('#theme-toggle', 'data-next')) !== 'light') await page.click('#theme-toggle');
  await page.click('#theme-toggle');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');

  // A white line (colour 7) in millimetres.
  const white = '0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n' +
    '0\nLINE\n8\n0\n62\n7\n10\n0\n20\n0\n30\n0\n11\n100\n21\n0\n31\n0\n0\nENDSEC\n0\nEOF\n';
  await page.goto(`${env.server.origin}/app/`);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await chooseFile(page, 'white.dxf', Buffer.from(white));
  await waitForStatus(page, 'loaded');
  const { width, height } = await page.$eval('#canvas', (c) => ({ width: c.width, height: c.height }));
  assert.deepEqual(await pixelAt(page, '#canvas', 2, 2), [255, 255, 255]);
  const column = [];
  for (let dy = -3; dy <= 3; dy++) column.push(await pixelAt(page, '#canvas', Math.round(width / 2), Math.round(height / 2) + dy));
  const darkest = column.reduce((a, b) => (a[0] + a[1] + a[2] <= b[0] + b[1] + b[2] ? a : b));
  assert.ok(darkest.every((c) => c < 110), `the white line is drawn dark on white: ${JSON.stringify(column)}`);

  // The SVG is on white paper at its real size.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-svg')]);
  const chunks = [];
  for await (const chunk of await download.createReadStream()) chunks.push(chunk);
  const svg = Buffer.concat(chunks).toString();
  assert.match(svg, /<svg [^>]*width="104mm" height="4mm"/);
  assert.match(svg, /<rect [^>]*fill="#ffffff"\/>/);
  assert.match(svg, /stroke="#000000"/);

  // The PNG at the chosen size: 2000 pixels on the longer side, on white, the drawing inside a
  // margin of 40 and, since the drawing is in millimetres, a scale bar under it: 20 mm, the round
  // length below a quarter of the 104 mm width.
  await page.selectOption('#png-size', '2000');
  const [picture] = await Promise.all([page.waitForEvent('download'), page.click('#export-png')]);
  const pieces = [];
  for await (const chunk of await picture.createReadStream()) pieces.push(chunk);
  const png = Buffer.concat(pieces);
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [2000, 214]);
  const [corner, margin, line, bar, pastBar] = await page.evaluate(async (bytes) => {
    const image = new Image();
    image.src = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
    await image.decode();
    const c = document.createElement('canvas');
    c.width = image.width;
    c.height = image.height;
    c.getContext('2d').drawImage(image, 0, 0);
    const at = (x, y) => [...c.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)];
    const darkest = (x, y) => [-2, -1, 0, 1, 2].map((d) => at(x, y + d)).reduce((a, b) => (a[0] <= b[0] ? a : b));
    // The line runs along the middle of the drawing, 40 + 37 pixels down; the bar 150 down.
    return [at(1, 1), darkest(20, 77), darkest(1000, 77), darkest(60, 150), darkest(40 + 20 * (1920 / 104) + 4, 150)];
  }, [...png]);
  assert.deepEqual(corner, [255, 255, 255]);
  assert.deepEqual(margin, [255, 255, 255], 'the margin is white');
  assert.ok(line.every((c) => c < 200), `the line is drawn inside the margin: ${line}`);
  assert.ok(bar.every((c) => c < 110), `the scale bar is drawn: ${bar}`);
  assert.deepEqual(pastBar, [255, 255, 255], 'the bar is 20 mm long');

  await page.goto(`${env.server.origin}/3d/`);
  await chooseFile(page, 'cube.stl', await readFile(fixture('cube.stl')));
  await waitForStatus(page, 'loaded');
  assert.deepEqual(await pixelAt(page, '#stage canvas', 2, 2), [255, 255, 255]);

  // Back to dark: the 3D stage follows at once.
  await page.click('#theme-toggle');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.deepEqual(await pixelAt(page, '#stage canvas', 2, 2), [0x20, 0x25, 0x2b]);
  assert.deepEqual(problems, []);
  await close();
});

test('printing shows the stage alone, in the light colours, and the chosen theme after', async () => {
  const { page, close } = await openFixtureInApp(env, 'line.dxf');
  const before = await page.getAttribute('html', 'data-theme');
  const during = await page.evaluate(() => {
    dispatchEvent(new Event('beforeprint'));
    const seen = { theme: document.documentElement.dataset.theme };
    const copy = document.createElement('canvas');
    const source = document.getElementById('canvas');
    copy.width = source.width;
    copy.height = source.height;
    copy.getContext('2d').drawImage(source, 0, 0);
    seen.corner = [...copy.getContext('2d').getImageData(1, 1, 1, 1).data.slice(0, 3)];
    dispatchEvent(new Event('afterprint'));
    return seen;
  });
  assert.deepEqual(during, { theme: 'light', corner: [255, 255, 255] });
  assert.equal(await page.getAttribute('html', 'data-theme'), before);
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.isHidden('.toolbar'), true);
  assert.equal(await page.isVisible('#canvas'), true);
  await page.emulateMedia({ media: 'screen' });
  await close();
});
