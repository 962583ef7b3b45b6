// Node.js: the .wasm read from beside this file.
import { readFile } from 'node:fs/promises';

import { instantiate } from './core.js';

export function createVistrel() {
  return instantiate(readFile(new URL('./vistrel.wasm', import.meta.url)));
}
