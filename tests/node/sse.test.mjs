// The assistant panel's reader of server-sent events, fed the way a network delivers a stream:
// in pieces that split it anywhere.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readEvents } from '../../web/src/shared/sse.js';

const encoder = new TextEncoder();

function streamOf(pieces) {
  return new ReadableStream({
    start(controller) {
      for (const piece of pieces) controller.enqueue(piece);
      controller.close();
    },
  });
}

async function eventsOf(pieces) {
  const events = [];
  await readEvents(streamOf(pieces), (data) => events.push(data));
  return events;
}

// One stream with every line end (LF, CR LF, CR alone), data spread over several lines, fields the
// reader skips, data that is no JSON, characters of two, three and four bytes, and a last event
// the stream ends without an empty line.
const STREAM = [
  'event: message_start\n',
  'data: {"type":"message_start"}\n',
  '\n',
  ': a comment line\r\n',
  'id: 7\r\n',
  'data: {"type":"delta",\r\n',
  'data: "text":"Grüße, 漢字 😀"}\r\n',
  '\r\n',
  'data: not json\n\n',
  'data:{"no":"space"}\r\r',
  'data: {"lines":\r',
  'data: "cr"}\r',
  '\r',
  'event: ping\n\n',
  'data: {"type":"message_stop"}\n',
].join('');
const EXPECTED = [
  { type: 'message_start' },
  { type: 'delta', text: 'Grüße, 漢字 😀' },
  { no: 'space' },
  { lines: 'cr' },
  { type: 'message_stop' },
];
const BYTES = encoder.encode(STREAM);

test('the stream read whole, one byte at a time and split in two at every byte', async () => {
  assert.deepEqual(await eventsOf([BYTES]), EXPECTED);
  assert.deepEqual(await eventsOf([...BYTES].map((byte) => Uint8Array.of(byte))), EXPECTED);
  for (let at = 1; at < BYTES.length; at += 1) {
    const events = await eventsOf([BYTES.subarray(0, at), BYTES.subarray(at)]);
    assert.deepEqual(events, EXPECTED, `split after byte ${at} of ${BYTES.length}`);
  }
});

// Regression: a CR LF line end whose CR ends one piece and whose LF begins the next was read as
// two line ends; the empty line between them ended the event early and cut its data apart.
test('a CR LF split between its two bytes is one line end', async () => {
  const text = 'data: {"a":\r\ndata: 1}\r\n\r\n';
  const cr = text.indexOf('\r');
  const pieces = [text.slice(0, cr + 1), text.slice(cr + 1)].map((piece) => encoder.encode(piece));
  assert.deepEqual(await eventsOf(pieces), [{ a: 1 }]);
});

// Regression: a character whose bytes arrive in two pieces must be decoded whole, not as two
// replacement characters.
test('a character split between pieces arrives whole', async () => {
  const bytes = encoder.encode('data: "😀"\n\n');
  const start = bytes.indexOf(0xf0);
  for (let at = start + 1; at < start + 4; at += 1) {
    assert.deepEqual(await eventsOf([bytes.subarray(0, at), bytes.subarray(at)]), ['😀']);
  }
});

test('an empty stream and one of only comments and empty lines give no event', async () => {
  assert.deepEqual(await eventsOf([]), []);
  assert.deepEqual(await eventsOf([encoder.encode(': keep-alive\n\n\r\n\r\r\n')]), []);
});
