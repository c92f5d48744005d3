// Point runs cut from shared blocks of memory. A drawing holds hundreds of thousands of short
// runs; each with a buffer of its own costs a separate allocation that the collector tracks as
// memory outside the heap, and past some size that tracking set off full collections of the whole
// growing heap again and again. Runs from one block share it: a block is freed once no run of
// it is left.
const BLOCK_DOUBLES = 1 << 16;
const OWN_BUFFER = BLOCK_DOUBLES >> 3;

let block = null;
let used = BLOCK_DOUBLES;

export function newRun(length) {
  if (length > OWN_BUFFER) return new Float64Array(length);
  if (used + length > BLOCK_DOUBLES) {
    block = new ArrayBuffer(BLOCK_DOUBLES * 8);
    used = 0;
  }
  const run = new Float64Array(block, used * 8, length);
  used += length;
  return run;
}

// A run holding a list of numbers.
export function runOf(numbers) {
  const run = newRun(numbers.length);
  run.set(numbers);
  return run;
}
