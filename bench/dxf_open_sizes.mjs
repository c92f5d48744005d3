// Opening the first-picture benchmark's floor plan grown to several sizes in the 2D viewer, in
// headless Chromium over the default package: from the file chosen (the field's change event) to
// the stage saying "loaded", and the page's script heap then, as used and after a collection;
// with the array buffers the heap holds beside it. Medians of RUNS, each in a fresh page.
// Run by hand after a build, the browser pinned away from this script:
//   taskset -c 2-6 node bench/dxf_open_sizes.mjs [BUILD_DIR] [RUNS] [--sizes 4,16,64] [--profile DIR]
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args.splice(at, 2)[1] : null;
};
const sizes = (option('--sizes') || '4,16,64').split(',').map(Number);
const profile = option('--profile');
const build = resolve(args[0] || 'build');
const runs = Number(args[1] || 3);
process.env.KESTRANE_WEB_TEST_SERVER ??= join(build, 'tests/web/kestrane-web-test-server');
process.env.KESTRANE_PAK ??= join(build, 'kestrane.pak');
process.env.KESTRANE_NODE_MODULES ??= join(build, 'web/node_modules');
const { launchBrowser, openPage, startServer, waitForStatus } = await import('../tests/web/harness.mjs');
const { plan, sized } = await import('./plan.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (bytes) => Math.round(bytes / 1e6);

const work = await mkdtemp(join(tmpdir(), 'kestrane-open-sizes-'));
const server = await startServer();
const browser = await launchBrowser();
try {
  for (const size of sizes) {
    const bytes = sized(plan, size * 1e6);
    // Files over 50 MB reach the browser by path only.
    const file = join(work, `plan-${size}.dxf`);
    await writeFile(file, bytes);
    const samples = [];
    for (let i = 0; i < runs; i++) {
      const { page, close } = await openPage(browser);
      await page.goto(`${server.origin}/app/`);
      await waitForStatus(page, 'ready');
      const cdp = await page.context().newCDPSession(page);
      await page.evaluate(() => {
        document.getElementById('file').addEventListener('change', () => performance.mark('chosen'), { capture: true });
        new MutationObserver(() => {
          const state = document.getElementById('stage').dataset.status;
          if (state === 'loaded' || state === 'error') performance.mark('settled');
        }).observe(document.getElementById('stage'), { attributes: true, attributeFilter: ['data-status'] });
      });
      if (profile && i === 0) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.start');
      }
      await page.setInputFiles('#file', file);
      await waitForStatus(page, 'loaded');
      // The first picture is on the screen once two frames have gone by.
      const times = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const at = (name) => performance.getEntriesByName(name).at(-1)?.startTime;
        const marks = Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name.replace('kestrane:', ''), Math.round(m.startTime - at('chosen'))]));
        done({ loaded: at('settled') - at('chosen'), picture: performance.now() - at('chosen'), marks });
      }))));
      if (profile && i === 0) {
        const { profile: data } = await cdp.send('Profiler.stop');
        await writeFile(join(profile, `open-${size}MB.cpuprofile`), JSON.stringify(data));
      }
      const used = (await cdp.send('Runtime.getHeapUsage')).usedSize;
      await cdp.send('HeapProfiler.collectGarbage');
      const heap = await cdp.send('Runtime.getHeapUsage');
      samples.push({ ...times, used, collected: heap.usedSize, buffers: heap.backingStorageSize ?? 0 });
      await close();
    }
    const pick = (key) => median(samples.map((s) => s[key]));
    console.log(`${(bytes.length / 1e6).toFixed(1).padStart(5)} MB: loaded ${Math.round(pick('loaded'))} ms, picture ${Math.round(pick('picture'))} ms, ` +
      `heap ${mb(pick('used'))} MB used, ${mb(pick('collected'))} MB after collection, ${mb(pick('buffers'))} MB of array buffers (median of ${runs}; ` +
      `marks ${JSON.stringify(samples[0].marks)})`);
  }
} finally {
  await browser.close();
  await server.stop();
  await rm(work, { recursive: true, force: true });
}
