// The module's C functions behind one object, for both loaders (node.js, browser.js): each
// hands over the .wasm's bytes, which the module instantiates without fetching anything.
import createVistrelModule from './vistrel.js';

export async function instantiate(wasmBytes) {
  const Module = await createVistrelModule({
    wasmBinary: new Uint8Array(await wasmBytes),
    print() {},
    printErr() {},
  });
  return new Vistrel(Module);
}

function failure(Module) {
  return new Error(Module.UTF8ToString(Module._vistrel_message()));
}

function withText(Module, text, call) {
  const size = Module.lengthBytesUTF8(text) + 1;
  const at = Module._malloc(size);
  if (!at) throw new Error('The module is out of memory.');
  Module.stringToUTF8(text, at, size);
  try {
    return call(at);
  } finally {
    Module._free(at);
  }
}

function checkPixels(pixels, width, height) {
  if (!(pixels instanceof Uint8ClampedArray || pixels instanceof Uint8Array))
    throw new TypeError('The pixels must be a Uint8ClampedArray or Uint8Array of RGBA bytes.');
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0)
    throw new RangeError(`The picture's size must be whole numbers of pixels above 0, not ${width} x ${height}.`);
  if (pixels.length !== width * height * 4)
    throw new RangeError(`A ${width} x ${height} picture has ${width * height * 4} RGBA bytes, not ${pixels.length}.`);
}

// Copies RGBA bytes into the module's memory for the time of call(at).
function withPixels(Module, pixels, width, height, call) {
  checkPixels(pixels, width, height);
  const at = Module._malloc(pixels.length);
  if (!at) throw new RangeError(`A ${width} x ${height} picture does not fit in the module's memory.`);
  try {
    Module.HEAPU8.set(pixels, at);
    return call(at);
  } finally {
    Module._free(at);
  }
}

// The bytes of rows handed to the module at a time.
const BandBytes = 4 * 2 ** 20;

// Calls each(at, top, rows) for the picture's rows in bands, at the start of a band buffer in
// the module's memory.
function inBands(Module, width, height, each) {
  const rowBytes = width * 4;
  const bandRows = Math.max(1, Math.min(height, Math.floor(BandBytes / rowBytes)));
  const at = Module._malloc(bandRows * rowBytes);
  if (!at) throw new RangeError(`A ${width} x ${height} picture does not fit in the module's memory.`);
  try {
    for (let top = 0; top < height; top += bandRows)
      each(at, top, Math.min(bandRows, height - top));
  } finally {
    Module._free(at);
  }
}

function stepTimes(Module) {
  const milliseconds = [];
  for (let i = 0; i < Module._vistrel_step_count(); ++i)
    milliseconds.push(Module._vistrel_step_milliseconds(i));
  return milliseconds;
}

class Vistrel {
  #Module;

  constructor(Module) {
    this.#Module = Module;
    this.version = Module.UTF8ToString(Module._vistrel_version());
    this.maximumMemory = Module._vistrel_maximum_memory();
  }

  operations() {
    return JSON.parse(this.#Module.UTF8ToString(this.#Module._vistrel_operations()));
  }

  vectorTargets() {
    return JSON.parse(this.#Module.UTF8ToString(this.#Module._vistrel_vector_targets()));
  }

  useVectorTarget(name) {
    const M = this.#Module;
    if (withText(M, String(name), (n) => M._vistrel_use_vector_target(n))) throw failure(M);
  }

  check(chain) {
    const M = this.#Module;
    if (withText(M, String(chain), (c) => M._vistrel_check(c))) throw failure(M);
    return JSON.parse(M.UTF8ToString(M._vistrel_steps()));
  }

  addPicture(name, pixels, width, height) {
    const M = this.#Module;
    const failed = withPixels(M, pixels, width, height, (at) =>
      withText(M, String(name), (n) => M._vistrel_add_picture(n, at, width, height)));
    if (failed) throw failure(M);
  }

  removePicture(name) {
    const M = this.#Module;
    withText(M, String(name), (n) => M._vistrel_remove_picture(n));
  }

  // The picture goes into the module a band of rows at a time and the result comes back the
  // same way: a large picture is held there as the component's bitmap and pixel buffer, not
  // also as an RGBA copy. The memory may grow at any call: each band is read through the
  // current view of it.
  run(pixels, width, height, chain, { output } = {}) {
    const M = this.#Module;
    checkPixels(pixels, width, height);
    const out = output ?? new Uint8ClampedArray(pixels.length);
    if (!(out instanceof Uint8ClampedArray || out instanceof Uint8Array) || out.length !== pixels.length)
      throw new TypeError(`The output must be a Uint8ClampedArray or Uint8Array of ${pixels.length} bytes.`);
    const check = (failed) => {
      if (failed) throw failure(M);
    };
    const rowBytes = width * 4;
    check(M._vistrel_hold(width, height));
    try {
      inBands(M, width, height, (at, top, rows) => {
        M.HEAPU8.set(pixels.subarray(top * rowBytes, (top + rows) * rowBytes), at);
        check(M._vistrel_put_rows(at, top, rows));
      });
      check(withText(M, String(chain), (c) => M._vistrel_run_held(c)));
      inBands(M, width, height, (at, top, rows) => {
        check(M._vistrel_get_rows(at, top, rows));
        out.set(M.HEAPU8.subarray(at, at + rows * rowBytes), top * rowBytes);
      });
    } finally {
      M._vistrel_release();
    }
    return out;
  }

  stepMilliseconds() {
    return stepTimes(this.#Module);
  }

  timeSteps(pixels, width, height, chain) {
    const M = this.#Module;
    const failed = withPixels(M, pixels, width, height, (at) =>
      withText(M, String(chain), (c) => M._vistrel_time_steps(at, width, height, c)));
    if (failed) throw failure(M);
    return stepTimes(M);
  }

  get memoryBytes() {
    return this.#Module.HEAPU8.length;
  }
}
