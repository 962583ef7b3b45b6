// The npm package as its users get it: the packed tarball installed into a scratch project,
// imported by its name, and the same bytes as the vistrel tool for every family of operations.
// Run by scripts/package --npm: VISTREL_NPM_TARBALL is the tarball, VISTREL_TOOL the tool,
// VISTREL_NPM_TOOLS the folder of esbuild and tsc (this folder's package.json, installed).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

const tarball = process.env.VISTREL_NPM_TARBALL;
const tool = process.env.VISTREL_TOOL;
const version = process.env.VISTREL_VERSION;
const tools = process.env.VISTREL_NPM_TOOLS;

let scratch;
let vistrel;

before(async () => {
  assert.ok(tarball && tool && version && tools,
    'VISTREL_NPM_TARBALL, VISTREL_TOOL, VISTREL_VERSION and VISTREL_NPM_TOOLS are set');
  scratch = mkdtempSync(join(tmpdir(), 'vistrel-npm-'));
  writeFileSync(join(scratch, 'package.json'), JSON.stringify({ name: 'scratch', private: true, type: 'module' }));
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--silent', tarball],
    { cwd: scratch, stdio: 'inherit' });
  // Resolved from the scratch project, by the package's name, as its users import it.
  writeFileSync(join(scratch, 'load.js'), "export * from 'vistrel-wasm';\n");
  const { createVistrel } = await import(pathToFileURL(join(scratch, 'load.js')).href);
  vistrel = await createVistrel();
});

after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// ---- 24-bit BMP files, as the tool reads and writes them --------------------------------

function writeBmp(path, { width, height, rgba }) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const bytes = Buffer.alloc(54 + stride * height);
  bytes.write('BM', 0, 'latin1');
  bytes.writeUInt32LE(bytes.length, 2);
  bytes.writeUInt32LE(54, 10);
  bytes.writeUInt32LE(40, 14);
  bytes.writeInt32LE(width, 18);
  bytes.writeInt32LE(height, 22);
  bytes.writeUInt16LE(1, 26);
  bytes.writeUInt16LE(24, 28);
  bytes.writeUInt32LE(stride * height, 34);
  for (let y = 0; y < height; ++y) {
    const row = 54 + (height - 1 - y) * stride;
    for (let x = 0; x < width; ++x) {
      const p = (y * width + x) * 4;
      bytes[row + x * 3] = rgba[p + 2];
      bytes[row + x * 3 + 1] = rgba[p + 1];
      bytes[row + x * 3 + 2] = rgba[p];
    }
  }
  writeFileSync(path, bytes);
}

function readBmp(path) {
  const bytes = readFileSync(path);
  assert.equal(bytes.toString('latin1', 0, 2), 'BM');
  assert.equal(bytes.readUInt16LE(28), 24, 'the tool writes 24-bit files');
  const offset = bytes.readUInt32LE(10);
  const width = bytes.readInt32LE(18);
  const rawHeight = bytes.readInt32LE(22);
  const height = Math.abs(rawHeight);
  const stride = Math.ceil((width * 3) / 4) * 4;
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; ++y) {
    const row = offset + (rawHeight > 0 ? height - 1 - y : y) * stride;
    for (let x = 0; x < width; ++x) {
      const p = (y * width + x) * 4;
      rgba[p] = bytes[row + x * 3 + 2];
      rgba[p + 1] = bytes[row + x * 3 + 1];
      rgba[p + 2] = bytes[row + x * 3];
      rgba[p + 3] = 255;
    }
  }
  return { width, height, rgba };
}

// A picture with every channel value and sharp edges: noise with flat blocks in it, so
// that morphology and the saturating operations meet both.
function picture(width, height, seed) {
  const rgba = new Uint8ClampedArray(width * height * 4);
  let s = seed;
  for (let i = 0; i < width * height; ++i) {
    const x = i % width;
    const y = Math.floor(i / width);
    for (let c = 0; c < 3; ++c) {
      s = (Math.imul(s, 1103515245) + 12345) >>> 0;
      rgba[i * 4 + c] = (x >> 3) % 2 === (y >> 3) % 2 ? (s >>> 16) & 255 : (x * 40 + c * 90) & 255;
    }
    rgba[i * 4 + 3] = 255;
  }
  return { width, height, rgba };
}

// ---- The same bytes as the tool ----------------------------------------------------------

const first = picture(37, 23, 1);
const second = picture(37, 23, 2);

function sameAsTool(chain) {
  const input = join(scratch, 'in.bmp');
  const output = join(scratch, 'out.bmp');
  writeBmp(input, first);
  writeBmp(join(scratch, 'second.bmp'), second);
  execFileSync(tool, ['in.bmp', 'out.bmp', ...chain.split(' ')], { cwd: scratch });
  const expected = readBmp(output);
  vistrel.addPicture('second.bmp', second.rgba, second.width, second.height);
  const result = vistrel.run(first.rgba, first.width, first.height, chain);
  assert.equal(expected.width, first.width);
  assert.equal(expected.height, first.height);
  assert.deepEqual(Buffer.from(result), Buffer.from(expected.rgba), chain);
}

const families = {
  point: ['add 20', 'subtract 35', 'subtract-from 255', 'multiply 1.1', 'multiply 0.37', 'square'],
  'logic and shifts': ['and 0xF0', 'or 0x0F', 'xor 255', 'not', 'shl 3', 'shr 2', 'shl 33'],
  mirror: ['mirror vertical', 'mirror horizontal', 'mirror both'],
  morphology: ['erode 1', 'dilate 2', 'opening 1', 'closing 2'],
  compositing: ['blend over second.bmp 0.7 1', 'blend in second.bmp 0.5 0.25',
    'blend out second.bmp 1 0.6', 'blend atop second.bmp 0.3 0.9', 'blend xor second.bmp 0.8 0.8',
    'blend plus second.bmp 0.6 0.7', 'blend-premultiplied over second.bmp 0.7 1'],
  chains: ['add 20 mirror horizontal erode 1 blend over second.bmp 0.5 1 multiply 1.1'],
};

for (const [family, chains] of Object.entries(families)) {
  describe(`${family}: the tool's bytes`, () => {
    for (const chain of chains) test(chain, () => sameAsTool(chain));
  });
}

describe('the package', () => {
  test('reports the release it was built from', () => {
    assert.equal(vistrel.version, version);
    const installed = JSON.parse(readFileSync(join(scratch, 'node_modules/vistrel-wasm/package.json'), 'utf8'));
    assert.equal(installed.version, version);
  });

  test('gives the table of operations, every family in it', () => {
    const names = vistrel.operations().map((o) => o.name);
    for (const name of ['add', 'xor', 'shl', 'mirror', 'erode', 'blend']) assert.ok(names.includes(name), name);
  });

  test('refuses a bad chain or picture with the reason, and goes on working', () => {
    assert.throws(() => vistrel.check('add'), /add/);
    assert.throws(() => vistrel.run(first.rgba, first.width, first.height, 'frobnicate 3'), /frobnicate/);
    assert.throws(() => vistrel.run(first.rgba, first.width + 1, first.height, 'not'), RangeError);
    assert.throws(() => vistrel.run([1, 2, 3, 4], 1, 1, 'not'), TypeError);
    sameAsTool('not');
  });

  test('writes a run into the output given, the picture itself too, and times its steps', () => {
    const chain = 'add 20 mirror horizontal';
    const expected = vistrel.run(first.rgba, first.width, first.height, chain);
    const output = new Uint8Array(first.rgba.length);
    assert.equal(vistrel.run(first.rgba, first.width, first.height, chain, { output }), output);
    assert.deepEqual(Buffer.from(output), Buffer.from(expected));
    const own = new Uint8ClampedArray(first.rgba);
    vistrel.run(own, first.width, first.height, chain, { output: own });
    assert.deepEqual(Buffer.from(own), Buffer.from(expected));
    const times = vistrel.stepMilliseconds();
    assert.equal(times.length, 2);
    for (const ms of times) assert.ok(Number.isFinite(ms) && ms >= 0, String(ms));
    assert.throws(() => vistrel.run(first.rgba, first.width, first.height, chain,
      { output: new Uint8Array(4) }), TypeError);
    const timed = vistrel.timeSteps(first.rgba, first.width, first.height, 'not erode 1');
    assert.equal(timed.length, 2);
    for (const ms of timed) assert.ok(Number.isFinite(ms) && ms >= 0, String(ms));
    assert.ok(vistrel.memoryBytes > 0 && vistrel.memoryBytes <= vistrel.maximumMemory);
  });

  test('a picture larger than one band of rows gives the tool\'s bytes', () => {
    // 1100 rows of 1000 pixels: more than the 4 MB of RGBA handed over at a time.
    const large = picture(1000, 1100, 3);
    const result = vistrel.run(large.rgba, large.width, large.height, 'not');
    const expected = large.rgba.map((v, i) => (i % 4 === 3 ? 255 : 255 - v));
    assert.deepEqual(Buffer.from(result), Buffer.from(expected));
  });

  test('ships its module, loaders and declarations, and nothing of the build', () => {
    const listing = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).trim().split('\n').sort();
    assert.deepEqual(listing, ['LICENSE', 'README.md', 'browser.js', 'core.js', 'index.d.ts', 'node.js',
      'package.json', 'vistrel.js', 'vistrel.wasm'].map((f) => `package/${f}`));
    const declarations = readFileSync(join(scratch, 'node_modules/vistrel-wasm/index.d.ts'), 'utf8');
    assert.match(declarations, /export function createVistrel\(/);
  });
});

// The loader a bundler takes for the browser (browser.js, no Node.js module in it), run here
// with the .wasm served over HTTP as a page would fetch it.
describe('in a bundle for the browser', () => {
  let server;
  let origin;

  before(async () => {
    copyFileSync(join(scratch, 'node_modules/vistrel-wasm/vistrel.wasm'), join(scratch, 'served.wasm'));
    server = createServer((request, response) => {
      if (request.url !== '/vistrel.wasm') {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': 'application/wasm' });
      response.end(readFileSync(join(scratch, 'served.wasm')));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
  });

  after(() => server && server.close());

  test("esbuild bundles it, and the bundle gives the tool's bytes", async () => {
    writeFileSync(join(scratch, 'page.js'),
      "export { createVistrel } from 'vistrel-wasm';\n");
    execFileSync(join(tools, 'esbuild'), ['page.js', '--bundle', '--format=esm', '--platform=browser',
      '--outfile=bundle/page.js', '--log-level=error'], { cwd: scratch, stdio: 'inherit' });
    const bundle = readFileSync(join(scratch, 'bundle/page.js'), 'utf8');
    assert.doesNotMatch(bundle, /node:fs|readFile/, 'the browser bundle holds no Node.js loader');
    assert.match(bundle, /new URL\("\.\/vistrel\.wasm", import\.meta\.url\)/,
      'the .wasm stays beside the bundle for the server');
    const { createVistrel } = await import(pathToFileURL(join(scratch, 'bundle/page.js')).href);
    const served = await createVistrel({ wasmUrl: `${origin}/vistrel.wasm` });
    assert.equal(served.version, version);
    const chain = 'add 20 mirror both dilate 1 xor 0x55';
    assert.deepEqual(Buffer.from(served.run(first.rgba, first.width, first.height, chain)),
      Buffer.from(vistrel.run(first.rgba, first.width, first.height, chain)));
    sameAsTool(chain);
  });

  test('a .wasm that cannot be fetched is an error, not a hang', async () => {
    const { createVistrel } = await import(pathToFileURL(join(scratch, 'bundle/page.js')).href);
    await assert.rejects(createVistrel({ wasmUrl: `${origin}/missing.wasm` }), /404/);
  });
});

// The declarations as TypeScript programs see them, resolved through the package's exports
// both as Node.js resolves them and as bundlers do.
describe('TypeScript', () => {
  test('a program typed against the package compiles, and a wrong call does not', () => {
    writeFileSync(join(scratch, 'consumer.ts'), `import { createVistrel, type Vistrel, type Operation } from 'vistrel-wasm';
const v: Vistrel = await createVistrel();
const out: Uint8ClampedArray = v.run(new Uint8ClampedArray(4), 1, 1, 'not');
const table: Operation[] = v.operations();
const kind: 'int16' | 'byte' | 'int32' | 'single' | 'choice' | 'picture' = table[0].arguments[0].type;
const steps: string[][] = v.check('add 20');
v.addPicture('second', out, 1, 1);
const served = await createVistrel({ wasmUrl: new URL('https://example.org/vistrel.wasm') });
// @ts-expect-error a chain is text
v.run(out, 1, 1, 42);
// @ts-expect-error the version is read only
v.version = '0';
export { kind, steps, served };
`);
    for (const resolution of [['--module', 'nodenext', '--moduleResolution', 'nodenext'],
      ['--module', 'esnext', '--moduleResolution', 'bundler']]) {
      execFileSync(join(tools, 'tsc'), ['--noEmit', '--strict', '--target', 'es2022', '--lib', 'es2022,dom',
        ...resolution, 'consumer.ts'], { cwd: scratch, stdio: 'inherit' });
    }
  });
});
