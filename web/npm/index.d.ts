// The package's interface: the same in Node.js (node.js) and in browsers and bundlers
// (browser.js).

/** One argument of an operation, as the tool's help gives it. */
export interface OperationArgument {
  name: string;
  key: string;
  type: 'int16' | 'byte' | 'int32' | 'single' | 'choice' | 'picture';
  meaning: string;
  range?: string;
  /** The lowest value taken; null: every finite value below the highest. */
  low?: number | null;
  /** The highest value taken; null: every finite value above the lowest. */
  high?: number | null;
  choices?: string[];
}

/** One operation of the table the tool, the Python package and the page read. */
export interface Operation {
  name: string;
  synopsis: string;
  help: string;
  example: string;
  arguments: OperationArgument[];
}

/** RGBA bytes, top row first, 4 per pixel. */
export type Pixels = Uint8ClampedArray | Uint8Array;

export interface Vistrel {
  /** The release, the same as the tool's `vistrel --version`. */
  readonly version: string;
  /** The most memory the module may grow to, in bytes. */
  readonly maximumMemory: number;
  /** The table of operations. */
  operations(): Operation[];
  /** The vector targets the kernels may run on here, best first, ending with "scalar". */
  vectorTargets(): string[];
  /** Chooses the kernels for the runs that follow; every target gives the same bytes. */
  useVectorTarget(name: string): void;
  /** Reads a chain without running it: its words step by step; throws with the reason. */
  check(chain: string): string[][];
  /** Keeps a copy of a picture under name, for the chains that name it (blend's SECOND). */
  addPicture(name: string, pixels: Pixels, width: number, height: number): void;
  removePicture(name: string): void;
  /**
   * Runs a chain in the tool's syntax ("add 20 mirror horizontal erode 1") on a copy of the
   * picture: the result's RGBA bytes, alpha kept (each step on four channels, the colours the
   * tool's bytes; a blend composites with each pixel's alpha where a picture has some below 255).
   * Throws with the reason when the chain or the picture is refused.
   */
  run<Output extends Pixels = Uint8ClampedArray>(pixels: Pixels, width: number, height: number,
      chain: string, options?: RunOptions<Output>): Output;
  /** The time of each step of the last run, in milliseconds. */
  stepMilliseconds(): number[];
  /**
   * For benchmarks: each step of chain timed on a fresh copy of the picture, the median of as
   * many runs as fit in 0.3 s, in milliseconds.
   */
  timeSteps(pixels: Pixels, width: number, height: number, chain: string): number[];
  /** The module's memory now, in bytes: it grows as pictures need and never shrinks. */
  readonly memoryBytes: number;
}

export interface RunOptions<Output extends Pixels = Uint8ClampedArray> {
  /** Where the result is written (the same length as the pixels; may be the pixels). */
  output?: Output;
}

export interface BrowserOptions {
  /** Where the .wasm is served, when not beside the package's browser.js. */
  wasmUrl?: string | URL;
}

/** Loads the module: in Node.js from the package's folder, elsewhere by fetch. */
export function createVistrel(options?: BrowserOptions): Promise<Vistrel>;
