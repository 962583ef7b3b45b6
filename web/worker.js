// The module's runs, away from the page's thread: a long chain (a thousand passes of erosion
// over a photograph) keeps the page answering, and the page can stop it by ending this
// worker. Each message is {id, kind, ...}; each answer {id, ok, result} or {id, ok: false,
// message}. A module worker: the module comes through the npm package's own loader, the same
// one the page and the package's users load.
import { createVistrel } from './vistrel-wasm/browser.js';

const ready = createVistrel();

const handlers = {
  addPicture(vistrel, { name, pixels, width, height }) {
    vistrel.addPicture(name, pixels, width, height);
  },
  useVectorTarget(vistrel, { name }) {
    vistrel.useVectorTarget(name);
  },
  timeSteps(vistrel, { pixels, width, height, chain }) {
    return { milliseconds: vistrel.timeSteps(pixels, width, height, chain) };
  },
  // The result comes back into the buffer the picture came in (this worker's own copy): a
  // large picture is held as the component's bitmap and pixel buffer, not as RGBA copies
  // beside them.
  run(vistrel, { pixels, width, height, chain }) {
    vistrel.run(pixels, width, height, chain, { output: pixels });
    const out = new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.length);
    return { pixels: out, milliseconds: vistrel.stepMilliseconds(), memory: vistrel.memoryBytes };
  },
};

onmessage = async (event) => {
  const { id, kind } = event.data;
  try {
    const vistrel = await ready;
    const result = handlers[kind](vistrel, event.data);
    postMessage({ id, ok: true, result }, result && result.pixels ? [result.pixels.buffer] : []);
  } catch (e) {
    // A trap (out of bounds, unreachable) leaves the module unusable: the page starts a new
    // worker.
    const fatal = e instanceof WebAssembly.RuntimeError;
    let message = String((e && e.message) || e);
    // The package's refusal of a picture its memory cannot take, in the page's own words.
    if (e instanceof RangeError && message.endsWith("does not fit in the module's memory."))
      message = 'The picture is too large for this page\'s memory.';
    postMessage({ id, ok: false, fatal, message: fatal ? `The module stopped: ${message}` : message });
  }
};
