// Cold loads of the pages in headless Chromium against the test server over the default package.
// Run by hand after a build:  node bench/web_load.mjs [BUILD_DIR] [RUNS]
// For each page: the time to the document's first byte, the time until the load event has run,
// the server time summed over every request of the load, and the bytes that crossed the wire.
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] || 'build');
const runs = Number(process.argv[3] || 15);
process.env.KESTRANE_WEB_TEST_SERVER ??= join(build, 'tests/web/kestrane-web-test-server');
process.env.KESTRANE_PAK ??= join(build, 'kestrane.pak');
process.env.KESTRANE_NODE_MODULES ??= join(build, 'web/node_modules');
const { launchBrowser, openPage, startServer } = await import('../tests/web/harness.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await startServer();
const browser = await launchBrowser();
try {
  for (const path of ['/desktop/', '/app/', '/3d/']) {
    const samples = [];
    for (let i = 0; i < runs; i++) {
      const { page, close } = await openPage(browser);
      await page.goto(server.origin + path, { waitUntil: 'load' });
      samples.push(await page.evaluate(() => {
        const [nav] = performance.getEntriesByType('navigation');
        const resources = performance.getEntriesByType('resource');
        const serverTime = [nav, ...resources].reduce((sum, e) => sum + (e.responseStart - e.requestStart), 0);
        const bytes = [nav, ...resources].reduce((sum, e) => sum + e.transferSize, 0);
        return { firstByte: nav.responseStart - nav.startTime, loaded: nav.loadEventEnd - nav.startTime, serverTime, bytes, requests: resources.length + 1 };
      }));
      await close();
    }
    const pick = (key) => median(samples.map((s) => s[key]));
    console.log(
      `${path.padEnd(10)} first byte ${pick('firstByte').toFixed(1)} ms, load finished ${pick('loaded').toFixed(1)} ms, ` +
        `server time ${pick('serverTime').toFixed(1)} ms over ${pick('requests')} requests, ${(pick('bytes') / 1024).toFixed(0)} KiB transferred (median of ${runs})`,
    );
  }
} finally {
  await browser.close();
  await server.stop();
}
