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

// Copies RGBA bytes into the module's memory for the time of call(at).
function withPixels(Module, pixels, width, height, call) {
  if (!(pixels instanceof Uint8ClampedArray || pixels instanceof Uint8Array))
    throw new TypeError('The pixels must be a Uint8ClampedArray or Uint8Array of RGBA bytes.');
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0)
    throw new RangeError(`The picture's size must be whole numbers of pixels above 0, not ${width} x ${height}.`);
  if (pixels.length !== width * height * 4)
    throw new RangeError(`A ${width} x ${height} picture has ${width * height * 4} RGBA bytes, not ${pixels.length}.`);
  const at = Module._malloc(pixels.length);
  if (!at) throw new RangeError(`A ${width} x ${height} picture does not fit in the module's memory.`);
  try {
    Module.HEAPU8.set(pixels, at);
    return call(at);
  } finally {
    Module._free(at);
  }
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

  run(pixels, width, height, chain) {
    const M = this.#Module;
    return withPixels(M, pixels, width, height, (at) => {
      if (withText(M, String(chain), (c) => M._vistrel_run(at, width, height, c))) throw failure(M);
      // The memory may have grown during the run: read it through the current view.
      return new Uint8ClampedArray(M.HEAPU8.subarray(at, at + pixels.length));
    });
  }
}
