// Reads the stream of the desktop's STEP helper as it arrives: a magic of 8 bytes, then records of
// a 4-byte kind and a 4-byte length (little-endian), each payload padded to a multiple of 4.
// Works on any cut of the bytes into pieces; the page and the tests in Node share it.
const MAGIC = [0x4b, 0x4d, 0x45, 0x53, 0x48, 0, 0, 1];
const KIND = { tree: 1, progress: 2, part: 3, error: 4, end: 5, waiting: 6 };

export class MeshStreamError extends Error {
  constructor(code) {
    super(`the STEP helper stopped: ${code}`);
    this.code = code;
  }
}

// A part record's payload as typed arrays of its own (copied, so every array is aligned).
export function decodePart(payload) {
  const buffer = payload.slice().buffer;
  const head = new DataView(buffer);
  const u32 = (at) => head.getUint32(at, true);
  const mesh = u32(0);
  const vertices = u32(4);
  const indices = u32(8);
  const edgePoints = u32(12);
  const groupCount = u32(16);
  let at = 20;
  const groups = [];
  for (let i = 0; i < groupCount; i++, at += 24) {
    const color = u32(at + 20) ? [head.getFloat32(at + 8, true), head.getFloat32(at + 12, true), head.getFloat32(at + 16, true)] : null;
    groups.push({ start: u32(at), count: u32(at + 4), color });
  }
  const take = (Type, count) => {
    const array = new Type(buffer, at, count);
    at += count * 4;
    return array;
  };
  const position = take(Float32Array, vertices * 3);
  const normal = take(Float32Array, vertices * 3);
  const index = take(Uint32Array, indices);
  const edges = take(Float32Array, edgePoints * 3);
  return { mesh, position, normal, index, edges, groups };
}

// handlers: onTree(tree), onPart(part), onProgress(done, total). push() takes each piece as it
// comes and throws MeshStreamError on an error record; finish() throws when the stream was cut off.
export function createMeshStreamReader({ onTree, onPart, onProgress } = {}) {
  // Pieces not yet read, kept apart until a whole record is there: joining on every piece would
  // copy a large part over and over.
  let queue = [];
  let queued = 0;
  let magicSeen = false;
  let ended = false;

  // The first n queued bytes, taken off the queue.
  function shift(n) {
    if (n === 0) return new Uint8Array(0);
    const out = queue[0].length >= n ? queue[0].subarray(0, n) : new Uint8Array(n);
    if (queue[0].length < n) {
      let filled = 0;
      while (filled < n) {
        const piece = queue[0];
        const used = Math.min(piece.length, n - filled);
        out.set(piece.subarray(0, used), filled);
        filled += used;
        if (used === piece.length) queue.shift();
        else queue[0] = piece.subarray(used);
      }
    } else if (queue[0].length === n) queue.shift();
    else queue[0] = queue[0].subarray(n);
    queued -= n;
    return out;
  }

  function peekHead() {
    const head = queue[0].length >= 8 ? queue[0] : shiftBack(8);
    const view = new DataView(head.buffer, head.byteOffset, 8);
    return [view.getUint32(0, true), view.getUint32(4, true)];
  }

  // The first n bytes joined into the queue's first piece, for a head split over pieces.
  function shiftBack(n) {
    const joined = shift(n).slice();
    queue.unshift(joined);
    queued += n;
    return joined;
  }

  function handle(kind, payload) {
    if (kind === KIND.tree) onTree?.(JSON.parse(new TextDecoder().decode(payload)));
    else if (kind === KIND.progress) {
      const view = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
      onProgress?.(view.getUint32(0, true), view.getUint32(4, true));
    } else if (kind === KIND.part) onPart?.(decodePart(payload));
    else if (kind === KIND.error) {
      ended = true;
      let code = 'unreadable';
      try {
        code = JSON.parse(new TextDecoder().decode(payload)).error || code;
      } catch {}
      throw new MeshStreamError(code);
    } else if (kind === KIND.end) ended = true;
  }

  function push(piece) {
    if (ended || !piece.length) return;
    queue.push(piece);
    queued += piece.length;
    if (!magicSeen) {
      if (queued < MAGIC.length) return;
      const magic = shift(MAGIC.length);
      if (!MAGIC.every((b, i) => magic[i] === b)) throw new MeshStreamError('not-a-stream');
      magicSeen = true;
    }
    while (!ended && queued >= 8) {
      const [kind, length] = peekHead();
      const padded = Math.ceil(length / 4) * 4;
      if (queued < 8 + padded) break;
      shift(8);
      const payload = shift(padded).subarray(0, length);
      handle(kind, payload);
    }
  }

  function finish() {
    if (!ended) throw new MeshStreamError('cut-off');
  }

  return { push, finish };
}
