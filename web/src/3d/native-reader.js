// The desktop's own STEP reader: the window's program runs the CAD kernel natively in a helper and
// streams the model part by part (see mesh-stream.js). In a plain browser, or where the program
// has no such route, nothing here is used and the page reads STEP itself.
import { desktopFetch, desktopToken } from '../shared/desktop.js';
import { createMeshStreamReader, MeshStreamError } from './mesh-stream.js';
import { Cancelled } from './step-reader.js';

let probe = null;
let running = null;

// {limit} when the route is there, else null; asked once per page.
export function nativeStepReader() {
  if (!desktopToken()) return Promise.resolve(null);
  probe ??= desktopFetch('/__desktop/mesh')
    .then((response) => (response.ok ? response.json() : null))
    .then((answer) => (answer && Array.isArray(answer.reads) && answer.reads.includes('step') ? answer : null))
    .catch(() => null);
  return probe;
}

export function cancelNativeRead() {
  running?.abort();
}

// Resolves when the last part arrived; rejects with Cancelled, or MeshStreamError with its code
// ('busy' and 'no helper' when the route cannot take the file now).
export async function readStepNatively(bytes, handlers) {
  cancelNativeRead();
  const controller = new AbortController();
  running = controller;
  try {
    const response = await desktopFetch('/__desktop/mesh', {
      method: 'POST',
      headers: { 'content-type': 'application/octet-stream' },
      body: bytes,
      signal: controller.signal,
    });
    if (!response.ok || !response.body) {
      const answer = await response.json().catch(() => ({}));
      throw new MeshStreamError(answer.error || 'no helper');
    }
    const reader = createMeshStreamReader(handlers);
    const body = response.body.getReader();
    for (;;) {
      const { done, value } = await body.read();
      if (done) break;
      reader.push(value);
    }
    reader.finish();
  } catch (error) {
    if (controller.signal.aborted) throw new Cancelled('cancelled');
    if (error instanceof MeshStreamError) throw error;
    throw new MeshStreamError('cut-off');
  } finally {
    if (running === controller) running = null;
  }
}
