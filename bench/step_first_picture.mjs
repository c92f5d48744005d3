// Time to the first picture of a 2 MB STEP assembly in headless Chromium, against the test server
// over the default package, from choosing the file until the viewer has drawn the model and says
// so, and until two frames later (the picture is on screen; edges are drawn in between).
// Each run is a fresh page, so the CAD kernel is fetched and compiled every time, as in a new window.
// Run by hand after a build:
//   taskset -c 2-5 node bench/step_first_picture.mjs [BUILD_DIR] [RUNS] [--baseline COMMIT]
// With --baseline the pages of that commit are built into a second package and the two are run
// alternately; the medians and their ratio are printed.
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const args = process.argv.slice(2);
const baselineAt = args.indexOf('--baseline');
const baseline = baselineAt >= 0 ? args.splice(baselineAt, 2)[1] : null;
const build = resolve(args[0] || 'build');
const runs = Number(args[1] || 5);
process.env.KESTRANE_WEB_TEST_SERVER ??= join(build, 'tests/web/kestrane-web-test-server');
process.env.KESTRANE_NODE_MODULES ??= join(build, 'web/node_modules');
const current = join(build, 'kestrane.pak');
const { launchBrowser, openPage, startServer, waitForStatus } = await import('../tests/web/harness.mjs');
const { box_row } = await import('../tests/web/fixtures/step_assembly.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const model = Buffer.from(box_row(300, 'bench'));

// The pages of another commit, bundled with this build's packages and packed.
async function packageAt(commit) {
  const folder = await mkdtemp(join(tmpdir(), 'kestrane-step-bench-'));
  const root = execFileSync('git', ['rev-parse', '--show-toplevel']).toString().trim();
  execFileSync('sh', ['-c', `git -C "${root}" archive ${commit} web/src | tar -x -C "${folder}"`]);
  execFileSync(process.execPath, [join(build, 'web/build.mjs'), '--src', join(folder, 'web/src'), '--out', join(folder, 'dist')]);
  execFileSync(join(build, 'kestrane-pak'), ['build', join(folder, 'dist'), '-o', join(folder, 'kestrane.pak')]);
  return { folder, pak: join(folder, 'kestrane.pak') };
}

async function serverFor(pak) {
  process.env.KESTRANE_PAK = pak;
  return startServer();
}

async function firstPicture(browser, server) {
  const { page, close } = await openPage(browser);
  await page.goto(`${server.origin}/3d/`);
  await waitForStatus(page, 'ready');
  const started = Date.now();
  await page.setInputFiles('#file', { name: 'bench.step', mimeType: 'application/octet-stream', buffer: model });
  await waitForStatus(page, 'loaded');
  const loaded = Date.now() - started;
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const shown = Date.now() - started;
  await close();
  return { loaded, shown };
}

const old = baseline ? await packageAt(baseline) : null;
const variants = [{ name: 'this build', server: await serverFor(current), samples: [] }];
if (old) variants.push({ name: `pages of ${baseline}`, server: await serverFor(old.pak), samples: [] });
const browser = await launchBrowser();
try {
  console.log(`STEP of ${(model.length / 1e6).toFixed(2)} MB, 300 parts, ${runs} runs each`);
  for (let i = 0; i < runs; i++) {
    for (const variant of i % 2 ? [...variants].reverse() : variants) variant.samples.push(await firstPicture(browser, variant.server));
  }
  const pick = (v, key) => median(v.samples.map((s) => s[key]));
  for (const v of variants) {
    console.log(
      `${v.name.padEnd(24)} rendered and reported ${pick(v, 'loaded')} ms, two frames later ${pick(v, 'shown')} ms ` +
        `(medians; ${v.samples.map((s) => `${s.loaded}/${s.shown}`).join(', ')})`,
    );
  }
  if (old) {
    const ratio = (key) => (pick(variants[0], key) / pick(variants[1], key)).toFixed(2);
    console.log(`ratio this build / baseline: reported ${ratio('loaded')}, two frames later ${ratio('shown')}`);
  }
} finally {
  await browser.close();
  for (const v of variants) await v.server.stop();
  if (old) await rm(old.folder, { recursive: true, force: true });
}
