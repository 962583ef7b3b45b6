// The module's runs, away from the page's thread: a long chain (a thousand passes of erosion
// over a photograph) keeps the page answering, and the page can stop it by ending this
// worker. Each message is {id, kind, ...}; each answer {id, ok, result} or {id, ok: false,
// message}.
'use strict';

importScripts('vistrel-module.js');

const ready = createVistrelModule();

function withText(Module, text, call) {
  const size = Module.lengthBytesUTF8(text) + 1;
  const at = Module._malloc(size);
  if (!at) throw new Error('The page is out of memory.');
  Module.stringToUTF8(text, at, size);
  try {
    return call(at);
  } finally {
    Module._free(at);
  }
}

// Copies RGBA bytes into the module's memory for the time of call(at).
function inModule(Module, pixels, call) {
  const at = Module._malloc(pixels.length);
  if (!at) throw new Error('The picture is too large for this page\'s memory.');
  try {
    Module.HEAPU8.set(pixels, at);
    return call(at);
  } finally {
    Module._free(at);
  }
}

// The bytes of rows handed to the module at a time.
const BandBytes = 4 * 2 ** 20;

function check(Module, failed) {
  if (failed) throw new Error(Module.UTF8ToString(Module._vistrel_message()));
}

// Calls each(at, top, rows) for the picture's rows in bands, at the start of a band buffer in
// the module's memory.
function inBands(Module, width, height, each) {
  const rowBytes = width * 4;
  const bandRows = Math.max(1, Math.min(height, Math.floor(BandBytes / rowBytes)));
  const at = Module._malloc(bandRows * rowBytes);
  if (!at) throw new Error('The picture is too large for this page\'s memory.');
  try {
    for (let top = 0; top < height; top += bandRows)
      each(at, top, Math.min(bandRows, height - top));
  } finally {
    Module._free(at);
  }
}

const handlers = {
  addPicture(Module, { name, pixels, width, height }) {
    const failed = inModule(Module, pixels, (at) =>
      withText(Module, name, (n) => Module._vistrel_add_picture(n, at, width, height)));
    if (failed) throw new Error(Module.UTF8ToString(Module._vistrel_message()));
  },
  useVectorTarget(Module, { name }) {
    if (withText(Module, name, (n) => Module._vistrel_use_vector_target(n)))
      throw new Error(Module.UTF8ToString(Module._vistrel_message()));
  },
  timeSteps(Module, { pixels, width, height, chain }) {
    const failed = inModule(Module, pixels, (at) =>
      withText(Module, chain, (c) => Module._vistrel_time_steps(at, width, height, c)));
    if (failed) throw new Error(Module.UTF8ToString(Module._vistrel_message()));
    const milliseconds = [];
    for (let i = 0; i < Module._vistrel_step_count(); ++i)
      milliseconds.push(Module._vistrel_step_milliseconds(i));
    return { milliseconds };
  },
  // The picture goes into the module a band of rows at a time, and the result comes back the
  // same way into the buffer the picture came in (this worker's own copy): a large picture is
  // held as the component's bitmap and pixel buffer, not as RGBA copies beside them. The
  // memory may grow at any call: each band is read through the current view of it.
  run(Module, { pixels, width, height, chain }) {
    const rowBytes = width * 4;
    check(Module, Module._vistrel_hold(width, height));
    try {
      inBands(Module, width, height, (at, top, rows) => {
        Module.HEAPU8.set(pixels.subarray(top * rowBytes, (top + rows) * rowBytes), at);
        check(Module, Module._vistrel_put_rows(at, top, rows));
      });
      check(Module, withText(Module, chain, (c) => Module._vistrel_run_held(c)));
      inBands(Module, width, height, (at, top, rows) => {
        check(Module, Module._vistrel_get_rows(at, top, rows));
        pixels.set(Module.HEAPU8.subarray(at, at + rows * rowBytes), top * rowBytes);
      });
    } finally {
      Module._vistrel_release();
    }
    const out = new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.length);
    const milliseconds = [];
    for (let i = 0; i < Module._vistrel_step_count(); ++i)
      milliseconds.push(Module._vistrel_step_milliseconds(i));
    return { pixels: out, milliseconds, memory: Module.HEAPU8.length };
  },
};

onmessage = async (event) => {
  const { id, kind } = event.data;
  try {
    const Module = await ready;
    const result = handlers[kind](Module, event.data);
    postMessage({ id, ok: true, result }, result && result.pixels ? [result.pixels.buffer] : []);
  } catch (e) {
    // A trap (out of bounds, unreachable) leaves the module unusable: the page starts a new
    // worker.
    const fatal = e instanceof WebAssembly.RuntimeError;
    const message = String((e && e.message) || e);
    postMessage({ id, ok: false, fatal, message: fatal ? `The module stopped: ${message}` : message });
  }
};
