// Builds the pages into one folder that kestrane-pak turns into the package:
//   node build.mjs [--src DIR] [--out DIR] [--version TEXT]
// The packages come from node_modules beside this script, so a build folder can hold its own copy
// of this script and its own npm install while the sources stay in web/src.
// The folder gets the bundled scripts and styles of each page, the CAD kernel for STEP files,
// the licences of what is bundled, and kestrane-pak.json with products, version and header rules.
import * as esbuild from 'esbuild';
import { copyFile, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const out = resolve(option('--out', join(here, 'dist')));
const version = option('--version', JSON.parse(await readFile(join(here, 'package.json'), 'utf8')).version);

// Nothing the pages load may come from another computer; the kernel compiles WebAssembly.
const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'self'",
  "img-src 'self' blob: data:",
  "font-src 'self'",
  "connect-src 'self'",
  "worker-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join('; ');
const WORKER_POLICY = [
  "default-src 'self'",
  "script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval'",
  "connect-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
].join('; ');

const manifest = {
  products: ['app', '3d'],
  version,
  rules: [
    {
      p: '/*',
      set: [
        ['Content-Security-Policy', CONTENT_SECURITY_POLICY],
        ['X-Content-Type-Options', 'nosniff'],
        ['Referrer-Policy', 'no-referrer'],
        ['Cross-Origin-Opener-Policy', 'same-origin'],
        ['Cross-Origin-Resource-Policy', 'same-origin'],
        ['Permissions-Policy', 'camera=(), microphone=(), geolocation=(), usb=(), serial=()'],
      ],
    },
    {
      // The CAD kernel's bindings generate functions at run time; only its worker, which has no
      // access to the page, may evaluate code.
      p: '/3d/step-worker.js',
      unset: ['content-security-policy'],
      set: [['Content-Security-Policy', WORKER_POLICY]],
    },
    {
      // The DWG reader's bindings likewise generate functions; only its worker may evaluate code.
      p: '/app/dwg-worker.js',
      unset: ['content-security-policy'],
      set: [['Content-Security-Policy', WORKER_POLICY]],
    },
  ],
};

const pages = ['desktop', 'app', '3d'];
const src = resolve(option('--src', join(here, 'src')));
const modules = join(here, 'node_modules');

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });

const common = {
  bundle: true,
  minify: true,
  target: ['es2022'],
  legalComments: 'eof',
  logLevel: 'warning',
  charset: 'utf8',
  nodePaths: [modules],
};

// Each page has its own bundle, so the start page never loads the 3D library.
await esbuild.build({
  ...common,
  entryPoints: pages.flatMap((page) => [
    { in: join(src, page, 'main.js'), out: `${page}/main` },
    { in: join(src, page, 'style.css'), out: `${page}/style` },
  ]),
  outdir: out,
  format: 'esm',
  platform: 'browser',
});
await esbuild.build({
  ...common,
  entryPoints: [
    { in: join(src, '3d', 'step-worker.js'), out: '3d/step-worker' },
    { in: join(src, 'app', 'early.js'), out: 'app/early' },
  ],
  outdir: out,
  format: 'iife',
  platform: 'browser',
});

// The DWG reader, loaded only when a DWG file is opened. Its WebAssembly glue reaches for Node's
// modules only when it runs under Node.
await esbuild.build({
  ...common,
  entryPoints: [{ in: join(src, 'app', 'dwg-worker.js'), out: 'app/dwg-worker' }],
  outdir: out,
  format: 'esm',
  platform: 'browser',
  external: ['module'],
});

const copies = [
  ...pages.map((page) => [join(src, page, 'index.html'), `${page}/index.html`]),
  [join(src, 'shared/icon.svg'), 'icon.svg'],
  [join(modules, 'occt-import-js/dist/occt-import-js.js'), '3d/occt/occt-import-js.js'],
  [join(modules, 'occt-import-js/dist/occt-import-js.wasm'), '3d/occt/occt-import-js.wasm'],
  [join(modules, 'occt-import-js/dist/license.occt-import-js.txt'), 'licenses/occt-import-js.txt'],
  [join(modules, 'occt-import-js/dist/license.occt.txt'), 'licenses/occt.txt'],
  [join(modules, 'three/LICENSE'), 'licenses/three.txt'],
  [join(modules, '@mlightcad/libredwg-web/wasm/libredwg-web.wasm'), 'app/dwg/libredwg-web.wasm'],
  [join(src, '..', 'LICENSE'), 'licenses/kestrane-web.txt'],
  [join(src, '..', 'LICENSE'), 'licenses/libredwg-web.txt'],
];
for (const [from, to] of copies) {
  await mkdir(dirname(join(out, to)), { recursive: true });
  await copyFile(from, join(out, to));
}
await writeFile(join(out, 'kestrane-pak.json'), `${JSON.stringify(manifest, null, 2)}\n`);
