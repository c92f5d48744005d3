// Runs the CAD kernel's worker for one STEP file at a time, passing on its progress. Cancelling, or
// opening another file, terminates the worker: the kernel cannot be interrupted inside a read.
let worker = null;
let running = null;

export class Cancelled extends Error {}

// Starts the kernel in its worker ahead of any file, so that the first file does not wait for it.
export function warmStepReader() {
  if (worker) return;
  worker = new Worker('/3d/step-worker.js');
  worker.postMessage({ warm: true });
}

export function cancelStepRead() {
  if (!running) return;
  running.stop(new Cancelled('cancelled'));
}

// Resolves with the kernel's result; rejects with Cancelled, or with an Error whose `stage` says
// whether the kernel did not start ('kernel') or stopped on the file ('read').
export function readStep(bytes, { linearUnit, onProgress } = {}) {
  cancelStepRead();
  worker ??= new Worker('/3d/step-worker.js');
  const own = worker;
  return new Promise((resolve, reject) => {
    const finish = () => {
      own.removeEventListener('message', message);
      own.removeEventListener('error', failed);
      running = null;
    };
    const stop = (error) => {
      finish();
      own.terminate();
      if (worker === own) worker = null;
      reject(error);
    };
    const message = (event) => {
      const data = event.data;
      if (data.progress) {
        onProgress?.(data.progress);
        return;
      }
      finish();
      if (data.error) reject(Object.assign(new Error(data.detail || data.error), { stage: data.error }));
      else resolve(data.result);
    };
    const failed = (event) => {
      event.preventDefault?.();
      stop(Object.assign(new Error(event.message || 'the worker stopped'), { stage: 'read' }));
    };
    running = { stop };
    own.addEventListener('message', message);
    own.addEventListener('error', failed);
    const copy = bytes.slice();
    own.postMessage({ buffer: copy.buffer, linearUnit }, [copy.buffer]);
  });
}
