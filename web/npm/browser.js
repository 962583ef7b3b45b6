// Browsers and bundlers: the .wasm fetched from beside this file (a bundler that knows
// new URL(..., import.meta.url) copies it into its output), or from wasmUrl.
import { instantiate } from './core.js';

export function createVistrel({ wasmUrl } = {}) {
  const url = wasmUrl ?? new URL('./vistrel.wasm', import.meta.url);
  return instantiate(fetch(url).then((response) => {
    if (!response.ok) throw new Error(`Cannot load ${url}: ${response.status} ${response.statusText}`);
    return response.arrayBuffer();
  }));
}
