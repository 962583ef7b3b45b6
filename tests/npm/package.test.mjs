// The npm package as its users get it: the packed tarball installed into a scratch project,
// imported by its name, and the same bytes as the vistrel tool for every family of operations.
// Run by scripts/package --npm: VISTREL_NPM_TARBALL is the tarball, VISTREL_TOOL the tool.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

const tarball = process.env.VISTREL_NPM_TARBALL;
const tool = process.env.VISTREL_TOOL;
const version = process.env.VISTREL_VERSION;

let scratch;
let vistrel;

before(async () => {
  assert.ok(tarball && tool && version, 'VISTREL_NPM_TARBALL, VISTREL_TOOL and VISTREL_VERSION are set');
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

  test('ships its module, loaders and declarations, and nothing of the build', () => {
    const listing = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).trim().split('\n').sort();
    assert.deepEqual(listing, ['LICENSE', 'README.md', 'browser.js', 'core.js', 'index.d.ts', 'node.js',
      'package.json', 'vistrel.js', 'vistrel.wasm'].map((f) => `package/${f}`));
    const declarations = readFileSync(join(scratch, 'node_modules/vistrel-wasm/index.d.ts'), 'utf8');
    assert.match(declarations, /export function createVistrel\(/);
  });
});
