// The server-sent events of a streamed model answer. Each event's data lines, joined by line
// breaks, hold one JSON value; events whose data is no JSON are skipped. Lines end with CR LF, LF
// or CR alone, and the pieces of the stream may split anywhere: inside a character, and between
// the CR and the LF of one line end, which must not count as two.

// A parser fed with decoded text piece by piece; end() hands over an event the stream left open.
export function createEventParser(onEvent) {
  let partial = '';
  let lastWasCR = false;
  let data = [];

  const dispatch = () => {
    if (data.length === 0) return;
    const text = data.join('\n');
    data = [];
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      return;
    }
    onEvent(parsed);
  };
  const takeLine = (line) => {
    if (line === '') dispatch();
    else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
  };

  return {
    push(text) {
      if (text === '') return;
      let start = lastWasCR && text[0] === '\n' ? 1 : 0;
      lastWasCR = false;
      for (let i = start; i < text.length; i += 1) {
        const c = text[i];
        if (c !== '\r' && c !== '\n') continue;
        takeLine(partial + text.slice(start, i));
        partial = '';
        if (c === '\r') {
          if (i + 1 === text.length) lastWasCR = true;
          else if (text[i + 1] === '\n') i += 1;
        }
        start = i + 1;
      }
      partial += text.slice(start);
    },
    end() {
      if (partial !== '') takeLine(partial);
      partial = '';
      dispatch();
    },
  };
}

// Reads server-sent events from a fetch body and calls onEvent with each parsed data value.
export async function readEvents(body, onEvent) {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const parser = createEventParser(onEvent);
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    parser.push(decoder.decode(value, { stream: true }));
  }
  parser.push(decoder.decode());
  parser.end();
}
