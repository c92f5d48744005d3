// The DXF group scanner reads every number to the bit as parseFloat (real codes) and parseInt
// (integer codes) read the same line, whatever form the file writes it in, and strings, booleans
// and steps back as the entity readers expect.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { GroupScanner } from '../../web/src/app/groups.js';

const scan = (groups) => new GroupScanner(`${groups.map(([code, value]) => `${code}\n${value}`).join('\n')}\n  0\nEOF\n`);

test('numbers read as parseFloat and parseInt read them', () => {
  // line, as a real (code 10), as an integer (code 70)
  const table = [
    ['0', 0, 0], ['-0', -0, -0], ['.5', 0.5, NaN], ['-.5', -0.5, NaN], ['5.', 5, 5], ['.', NaN, NaN], ['-', NaN, NaN], ['', NaN, NaN],
    [' 12 ', 12, 12], ['1e5', 100000, 1], ['-2.5E-3', -0.0025, -2], ['00012.5000', 12.5, 12], ['0.000000000000000000000000123', 1.23e-25, 0],
    ['1 2', 1, 1], ['12abc', 12, 12], ['+3', 3, 3], ['\t4', 4, 4], ['123456789012345', 123456789012345, 123456789012345],
    ['1234567890123456', 1234567890123456, 1234567890123456], ['9007199254740993', 9007199254740992, 9007199254740992],
    ['0.1', 0.1, 0], ['0.30000000000000004', 0.30000000000000004, 0], ['1e400', Infinity, 1], ['NaN', NaN, NaN], ['Infinity', Infinity, NaN],
  ];
  const scanner = scan(table.flatMap(([line]) => [[' 10', line], [' 70', line]]));
  for (const [line, real, whole] of table) {
    assert.ok(Object.is(scanner.next().value, real), `${JSON.stringify(line)} as a real`);
    assert.ok(Object.is(scanner.next().value, whole), `${JSON.stringify(line)} as an integer`);
  }

  // A fixed series of numbers as programs print them, against the reference readers.
  let seed = 7;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const lines = [];
  for (let i = 0; i < 20000; i++) {
    const scale = 10 ** Math.floor(random() * 30 - 12);
    lines.push(String((random() - 0.5) * scale), (random() * 1e6).toFixed(i % 21), (random() * 100).toPrecision(1 + (i % 21)));
  }
  const series = scan(lines.flatMap((line) => [[' 10', line], [' 70', line]]));
  for (const line of lines) {
    const real = series.next().value;
    const whole = series.next().value;
    if (!Object.is(real, parseFloat(line)) || !Object.is(whole, parseInt(line))) assert.fail(`${line} read as ${real} and ${whole}`);
  }
});

test('groups come in the type their code gives, over LF, CR LF and padded lines', () => {
  const groups = [
    ['  0', 'LINE'], ['  8', ' WALLS '], [' 10', '1.5'], [' 62', '256'], ['290', '1'], ['1071', '-7'], ['1040', '2.25'], ['999', 'a note'],
  ];
  const expected = [[0, 'LINE'], [8, 'WALLS'], [10, 1.5], [62, 256], [290, true], [1071, -7], [1040, 2.25], [999, 'a note'], [0, 'EOF']];
  for (const newline of ['\n', '\r\n']) {
    const scanner = new GroupScanner(`${groups.map(([c, v]) => `${c}${newline}${v}`).join(newline)}${newline}  0${newline}EOF${newline}`);
    const read = [];
    while (!scanner.isEOF()) read.push(Object.values(scanner.next()));
    assert.deepEqual(read, expected);
  }
  assert.throws(() => scan([[' 290', '2']]).next(), /cannot be cast to Boolean/);
});

test('a reader steps back over the last groups and reads them again', () => {
  const scanner = scan(Array.from({ length: 12 }, (_, i) => [' 70', String(i)]));
  for (let i = 0; i < 10; i++) scanner.next();
  scanner.rewind(3);
  assert.deepEqual(scanner.next(), { code: 70, value: 7 });
  assert.deepEqual(scanner.peek(), { code: 70, value: 8 });
  scanner.rewind(0);
  assert.deepEqual(scanner.next(), { code: 70, value: 8 });
  assert.throws(() => scanner.rewind(9), /step back/);
  // A file that ends before its EOF group says so.
  const cut = new GroupScanner(' 10\n1\n 20\n2\n');
  cut.next();
  cut.next();
  assert.throws(() => cut.next(), /EOF group not read/);
});
