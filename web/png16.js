// 16-bit PNG files, decoded here rather than by the browser. A browser reduces each 16-bit
// sample to 8 bits by keeping its high byte; the tool and the Python module take the nearest
// 8-bit value to v * 255 / 65535, that is (v * 255 + 32767) / 65535 in integers (never a tie),
// and so does this decoder, so that the page gives the tool's bytes for the same file.
// Colours are taken as stored, with no gamma or colour profile applied, as the page asks of
// the browser for other files. Inflating is the browser's own (DecompressionStream).
'use strict';

const VistrelPng16 = (() => {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  // The passes of Adam7: first column and row, then the steps between them.
  const adam7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2],
    [0, 1, 1, 2]];

  const reduce = (v) => Math.floor((v * 255 + 32767) / 65535);

  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  // Whether bytes (the first 25 of a file at least) begin a PNG file of 16-bit samples.
  function isSixteenBit(bytes) {
    if (bytes.length < 25) return false;
    for (let i = 0; i < 8; i++) if (bytes[i] !== signature[i]) return false;
    const ihdr = String.fromCharCode(bytes[12], bytes[13], bytes[14], bytes[15]);
    return ihdr === 'IHDR' && bytes[24] === 16;
  }

  async function inflate(data) {
    const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  function paeth(a, b, c) {
    const p = a + b - c;
    const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  }

  // Undoes the row filters of a pass of width x height pixels of bpp bytes, from raw at
  // offset; calls row(y, bytes) for each. Returns the offset after the pass.
  function unfilter(raw, offset, width, height, bpp, row) {
    const stride = width * bpp;
    let previous = new Uint8Array(stride);
    for (let y = 0; y < height; y++) {
      if (offset + 1 + stride > raw.length) throw new Error('its pixel data is truncated');
      const kind = raw[offset];
      const line = raw.slice(offset + 1, offset + 1 + stride);
      offset += 1 + stride;
      for (let i = 0; i < stride; i++) {
        const left = i >= bpp ? line[i - bpp] : 0;
        const up = previous[i];
        const corner = i >= bpp ? previous[i - bpp] : 0;
        if (kind === 1) line[i] = (line[i] + left) & 255;
        else if (kind === 2) line[i] = (line[i] + up) & 255;
        else if (kind === 3) line[i] = (line[i] + ((left + up) >> 1)) & 255;
        else if (kind === 4) line[i] = (line[i] + paeth(left, up, corner)) & 255;
        else if (kind !== 0) throw new Error(`a row has the unknown filter ${kind}`);
      }
      row(y, line);
      previous = line;
    }
    return offset;
  }

  // The picture of a 16-bit PNG file (an ArrayBuffer): {width, height, pixels} with RGBA
  // pixels, top row first. check(width, height) may refuse the size before anything is
  // inflated. A file that is not whole and sound raises an Error saying why.
  async function decode(buffer, check) {
    const bytes = new Uint8Array(buffer);
    if (!isSixteenBit(bytes)) throw new Error('it is not a 16-bit PNG file');
    const view = new DataView(buffer);
    let at = 8, header = null, transparent = null, ended = false;
    const parts = [];
    while (at + 12 <= bytes.length && !ended) {
      const length = view.getUint32(at);
      const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
      if (at + 12 + length > bytes.length) throw new Error(`its ${type} chunk is truncated`);
      const body = bytes.subarray(at + 8, at + 8 + length);
      // The chunks the picture is made of must be whole, as libpng would have them.
      if (['IHDR', 'IDAT', 'tRNS', 'IEND'].includes(type) &&
          crc32(bytes.subarray(at + 4, at + 8 + length)) !== view.getUint32(at + 8 + length))
        throw new Error(`the CRC of its ${type} chunk does not match its bytes`);
      if (type === 'IHDR') {
        if (length !== 13 || body[10] !== 0 || body[11] !== 0)
          throw new Error('its header is not valid');
        header = { width: view.getUint32(at + 8), height: view.getUint32(at + 12),
          colour: body[9], interlace: body[12] };
      } else if (type === 'IDAT') {
        parts.push(body);
      } else if (type === 'tRNS') {
        transparent = body;
      } else if (type === 'IEND') {
        ended = true;
      }
      at += 12 + length;
    }
    if (!header || !parts.length || !ended) throw new Error('it is truncated');
    const { width, height, colour, interlace } = header;
    const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[colour];
    if (!channels || width === 0 || height === 0 || interlace > 1)
      throw new Error('its header is not valid');
    if (check) check(width, height);
    const raw = await inflate(new Blob(parts));
    const bpp = 2 * channels;
    // The colour key of a tRNS chunk: its samples, compared before they are reduced.
    const key = transparent && (colour === 0 || colour === 2) && transparent.length >= 2 * channels
      ? Array.from({ length: channels }, (_, k) => (transparent[2 * k] << 8) | transparent[2 * k + 1])
      : null;
    const pixels = new Uint8ClampedArray(width * height * 4);
    const put = (x, y, line, i) => {
      const s = (k) => (line[i + 2 * k] << 8) | line[i + 2 * k + 1];
      const o = (y * width + x) * 4;
      const grey = channels < 3;
      const r = s(0), g = grey ? r : s(1), b = grey ? r : s(2);
      pixels[o] = reduce(r);
      pixels[o + 1] = reduce(g);
      pixels[o + 2] = reduce(b);
      let alpha = channels === 2 || channels === 4 ? reduce(s(channels - 1)) : 255;
      if (key && (grey ? r === key[0] : r === key[0] && g === key[1] && b === key[2])) alpha = 0;
      pixels[o + 3] = alpha;
    };
    let offset = 0;
    const passes = interlace ? adam7 : [[0, 0, 1, 1]];
    for (const [x0, y0, dx, dy] of passes) {
      const w = Math.ceil((width - x0) / dx), h = Math.ceil((height - y0) / dy);
      if (w <= 0 || h <= 0) continue;
      offset = unfilter(raw, offset, w, h, bpp, (y, line) => {
        for (let x = 0; x < w; x++) put(x0 + x * dx, y0 + y * dy, line, x * bpp);
      });
    }
    return { width, height, pixels };
  }

  return { isSixteenBit, decode, reduce };
})();
