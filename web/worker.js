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
  run(Module, { pixels, width, height, chain }) {
    const out = inModule(Module, pixels, (at) => {
      const failed = withText(Module, chain, (c) => Module._vistrel_run(at, width, height, c));
      if (failed) throw new Error(Module.UTF8ToString(Module._vistrel_message()));
      // The result goes back in the buffer the picture came in (this worker's own copy), so
      // that a large picture is not held a third time. The memory may have grown during the
      // run: read it through the current view.
      pixels.set(Module.HEAPU8.subarray(at, at + pixels.length));
      return new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.length);
    });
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
