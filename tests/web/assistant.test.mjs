import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { applicationAttempts, launchBrowser, openPage, readAttemptLog, serverAndBrowser, startServer } from './harness.mjs';

// A model service on 127.0.0.1 that streams its answer and waits for the test between pieces.
function startUpstream() {
  const requests = [];
  let release = null;
  const service = http.createServer(async (req, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    requests.push({ method: req.method, url: req.url, headers: req.headers, body: JSON.parse(body) });
    const send = (event, data) => res.write(`event: ${event}\ndata: ${JSON.stringify({ type: event, ...data })}\n\n`);
    const text = (piece) => send('content_block_delta', { index: 0, delta: { type: 'text_delta', text: piece } });
    res.writeHead(200, { 'content-type': 'text/event-stream', 'request-id': 'req_test' });
    send('message_start', { message: { id: 'msg_test', role: 'assistant', content: [] } });
    send('content_block_start', { index: 0, content_block: { type: 'text', text: '' } });
    text('First piece');
    await new Promise((resolve) => { release = resolve; });
    if (res.destroyed) return;
    text(', second piece.');
    send('content_block_stop', { index: 0 });
    send('message_delta', { delta: { stop_reason: 'end_turn' } });
    send('message_stop', {});
    res.end();
  });
  return new Promise((resolve) => {
    service.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${service.address().port}`,
      requests,
      release: () => release?.(),
      close: () => { service.closeAllConnections(); return new Promise((r) => service.close(r)); },
    }));
  });
}

let upstream;
before(async () => {
  upstream = await startUpstream();
});
after(async () => {
  upstream?.release();
  await upstream?.close();
});
const env = serverAndBrowser();

async function ask(page, question) {
  await page.fill('.assistant-panel textarea', question);
  await page.press('.assistant-panel textarea', 'Enter');
}

const lastAnswer = '.message.assistant:last-of-type .text';

test('the answer streams in piece by piece through the desktop relay', async () => {
  const saved = await env.server.setAssistant({ provider: 'custom', customUrl: upstream.url, customModel: 'house-model', key: 'sk-relay-test' });
  assert.equal(saved.ok, true);
  const { page, problems, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/app/`);
  await page.click('#assistant-toggle');
  await ask(page, 'What is on this drawing?');

  // The first piece shows while the service still holds back the rest.
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === 'First piece', lastAnswer);
  assert.equal(await page.isVisible('.assistant-panel .stop'), true);
  upstream.release();
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === 'First piece, second piece.', lastAnswer);
  await page.waitForSelector('.assistant-panel .stop', { state: 'hidden' });

  const request = upstream.requests.at(-1);
  assert.equal(request.method, 'POST');
  assert.equal(request.url, '/v1/messages');
  assert.equal(request.headers['x-api-key'], 'sk-relay-test');
  assert.equal(request.headers['anthropic-version'], '2023-06-01');
  assert.equal(request.headers['x-desktop-token'], undefined);
  assert.equal(request.body.stream, true);
  assert.equal(request.body.model, 'house-model');
  assert.deepEqual(request.body.messages, [{ role: 'user', content: 'What is on this drawing?' }]);
  assert.match(request.body.system, /2D viewer/);

  // The next question carries the conversation so far.
  await ask(page, 'And the layers?');
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === 'First piece', lastAnswer);
  upstream.release();
  await page.waitForSelector('.assistant-panel .stop', { state: 'hidden' });
  assert.deepEqual(upstream.requests.at(-1).body.messages.map((m) => m.role), ['user', 'assistant', 'user']);
  assert.deepEqual(problems, []);
  await close();
});

test('Stop ends an answer midway and keeps what arrived', async () => {
  await env.server.setAssistant({ provider: 'custom', customUrl: upstream.url, key: 'sk-relay-test' });
  const { page, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/3d/`);
  await page.click('#assistant-toggle');
  await ask(page, 'Describe the model.');
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === 'First piece', lastAnswer);
  await page.click('.assistant-panel .stop');
  await page.waitForSelector('.message.assistant .note');
  assert.equal(await page.textContent(lastAnswer), 'First piece');
  assert.equal(await page.isEnabled('.assistant-panel button[type="submit"]'), true);
  upstream.release();
  await close();
});

test('the relay refusals become sentences with the way out', async () => {
  const closed = http.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const deadUrl = `http://127.0.0.1:${closed.address().port}`;
  await new Promise((resolve) => closed.close(resolve));

  const cases = [
    [{ provider: 'custom', customUrl: upstream.url, forgetKey: true }, /No API key is stored/, true],
    [{ provider: 'custom', customUrl: '', key: 'sk-relay-test' }, /custom assistant service has no address/, true],
    [{ provider: 'custom', customUrl: deadUrl, key: 'sk-relay-test' }, /could not be reached/, true],
  ];
  const { page, close } = await openPage(env.browser);
  await page.goto(`${env.server.origin}/app/`);
  await page.click('#assistant-toggle');
  for (const [settings, sentence, linksToSettings] of cases) {
    await env.server.setAssistant(settings);
    const before = await page.locator('.message.error').count();
    await ask(page, 'Hello?');
    await page.waitForFunction((n) => document.querySelectorAll('.message.error').length > n, before);
    const error = page.locator('.message.error').last();
    assert.match(await error.textContent(), sentence);
    if (linksToSettings) assert.equal(await error.locator('a').getAttribute('href'), '/desktop/#assistant');
  }
  await close();
});

test('in offline test mode the assistant explains why it cannot reach the service', async () => {
  const offline = await startServer({ offlineTest: true });
  const offlineBrowser = await launchBrowser({ proxyPort: offline.port });
  try {
    await offline.setAssistant({ provider: 'anthropic', key: 'sk-offline-test' });
    const { page, close } = await openPage(offlineBrowser);
    await page.goto(`${offline.origin}/app/`);
    await page.click('#assistant-toggle');
    await ask(page, 'Hello?');
    const error = page.locator('.message.error');
    await error.waitFor();
    assert.match(await error.textContent(), /offline test mode.*--offline-test/s);
    const attempts = applicationAttempts(await readAttemptLog(offline));
    assert.equal(attempts.length, 1, attempts.join('\n'));
    assert.match(attempts[0], /^assistant\thttps:\/\/[^\t]+\/v1\/messages$/);
    await offline.setAssistant({ forgetKey: true });
    await close();
  } finally {
    await offlineBrowser.close();
    await offline.stop();
  }
});
