// web/contract.json holds what the program and its pages must agree on. The program's side is
// generated from it at build time and only sends codes listed there; these tests hold the pages'
// side to it: a sentence for every refusal the relay can send, and the file types the program
// hands over reaching a page that takes them.
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { explainError } from '../../web/src/shared/assistant.js';
import { FILE_TYPES, RELAY_ERRORS } from '../../web/src/shared/contract.js';
import { openedByDesktop } from '../../web/src/shared/desktop.js';
import { RELAY_ERROR_SENTENCES } from '../../web/src/shared/relay_errors.js';

const pages = fileURLToPath(new URL('../../web/src/', import.meta.url));

test('the pages have a sentence for every relay code and none for a code the relay lacks', () => {
  const codes = RELAY_ERRORS.map((error) => error.code);
  const sentences = Object.keys(RELAY_ERROR_SENTENCES);
  assert.deepEqual(codes.filter((code) => !sentences.includes(code)), [], 'codes without a sentence');
  assert.deepEqual(sentences.filter((code) => !codes.includes(code)), [], 'sentences for no code of the relay');
});

// The relay's refusal arrives either as the answer itself or, in principle, as an error event of
// a stream; both must reach the sentence, not the service's generic error texts.
test('the assistant panel explains each relay code with its sentence', () => {
  for (const { code, status, type } of RELAY_ERRORS) {
    const sentence = RELAY_ERROR_SENTENCES[code];
    assert.ok(sentence.text, `an empty sentence for "${code}"`);
    assert.deepEqual(explainError(status, { type, message: code }), sentence, `answer "${code}"`);
    assert.deepEqual(explainError(0, { type, message: code }), sentence, `event "${code}"`);
  }
});

test('each file type goes to a page of the package that takes a file from the desktop', async () => {
  assert.ok(FILE_TYPES.length > 0);
  for (const { extension, page, product } of FILE_TYPES) {
    const url = new URL(page, 'http://127.0.0.1:47615');
    assert.equal(url.pathname, `/${product}/`, `the page of "${extension}" is its product's page`);
    await readFile(`${pages}${product}/index.html`);
    globalThis.location = url;
    try {
      assert.ok(openedByDesktop(), `${page} is not read as a file from the desktop`);
    } finally {
      delete globalThis.location;
    }
  }
});

// The viewers set their file inputs' types from the contract (the browser tests check the result);
// a list written into a page again would go stale the next time the contract changes.
test('no page lists file types of its own in a file input', async () => {
  for (const folder of await readdir(pages, { withFileTypes: true })) {
    if (!folder.isDirectory()) continue;
    const html = await readFile(`${pages}${folder.name}/index.html`, 'utf8').catch(() => '');
    for (const input of html.match(/<input\b[^>]*type="file"[^>]*>/g) ?? []) {
      assert.doesNotMatch(input, /\baccept=/, `${folder.name}/index.html`);
    }
  }
});
