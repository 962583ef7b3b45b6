// The PNG files the page reads and writes itself rather than through the browser.
//
// Reading: 16-bit files, and 8-bit ones with an alpha channel. A browser reduces each 16-bit
// sample to 8 bits by keeping its high byte; the tool and the Python module take the nearest
// 8-bit value to v * 255 / 65535, that is (v * 255 + 32767) / 65535 in integers (never a tie),
// and so does this decoder, so that the page gives the tool's bytes for the same file. A
// browser's canvas holds colours multiplied by their alpha, which loses the colour of a pixel
// of little alpha and all of one of none: the tool keeps them, and so does this decoder.
// Colours are taken as stored, with no gamma or colour profile applied, as the page asks of
// the browser for other files. Inflating is the browser's own (DecompressionStream).
//
// Writing: a picture wholly opaque as RGB, one with transparency as RGBA, each byte as the
// module gave it; each row with the filter that leaves the smallest sum of its bytes (as
// signed numbers), as libpng chooses for the tool. Deflating is the browser's own
// (CompressionStream).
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

  function isPng(bytes) {
    if (bytes.length < 26) return false;
    for (let i = 0; i < 8; i++) if (bytes[i] !== signature[i]) return false;
    return String.fromCharCode(bytes[12], bytes[13], bytes[14], bytes[15]) === 'IHDR';
  }

  // Whether bytes (the first 26 of a file at least) begin a PNG file of 16-bit samples.
  function isSixteenBit(bytes) {
    return isPng(bytes) && bytes[24] === 16;
  }

  // Whether this decoder reads the file that bytes (its first 26 at least) begin: 16-bit
  // samples, or 8-bit ones with alpha (grey or colour).
  function readsItself(bytes) {
    return isSixteenBit(bytes) || (isPng(bytes) && bytes[24] === 8 && (bytes[25] === 4 || bytes[25] === 6));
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

  // The picture of a PNG file that readsItself (an ArrayBuffer): {width, height, pixels} with
  // RGBA pixels, top row first. check(width, height) may refuse the size before anything is
  // inflated. A file that is not whole and sound raises an Error saying why.
  async function decode(buffer, check) {
    const bytes = new Uint8Array(buffer);
    if (!readsItself(bytes)) throw new Error('it is not a PNG file of 16-bit samples or with alpha');
    const depth = bytes[24];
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
    const size = depth / 8;
    const bpp = size * channels;
    const value = size === 2 ? reduce : (v) => v;
    // The colour key of a tRNS chunk: its samples, compared before they are reduced.
    const key = transparent && (colour === 0 || colour === 2) && transparent.length >= 2 * channels
      ? Array.from({ length: channels }, (_, k) => (transparent[2 * k] << 8) | transparent[2 * k + 1])
      : null;
    const pixels = new Uint8ClampedArray(width * height * 4);
    const put = (x, y, line, i) => {
      const s = size === 2 ? (k) => (line[i + 2 * k] << 8) | line[i + 2 * k + 1] : (k) => line[i + k];
      const o = (y * width + x) * 4;
      const grey = channels < 3;
      const r = s(0), g = grey ? r : s(1), b = grey ? r : s(2);
      pixels[o] = value(r);
      pixels[o + 1] = value(g);
      pixels[o + 2] = value(b);
      let alpha = channels === 2 || channels === 4 ? value(s(channels - 1)) : 255;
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

  function chunk(type, body) {
    const out = new Uint8Array(12 + body.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, body.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(body, 8);
    view.setUint32(8 + body.length, crc32(out.subarray(4, 8 + body.length)));
    return out;
  }

  // Row y (of stride bytes, bpp to a pixel, previous the row above or zeros) filtered as
  // kind into out, after its filter byte; the sum of the filtered bytes as signed numbers.
  function filterRow(kind, line, previous, bpp, out) {
    out[0] = kind;
    let sum = 0;
    for (let i = 0; i < line.length; i++) {
      const left = i >= bpp ? line[i - bpp] : 0;
      const up = previous[i];
      let predictor = 0;
      if (kind === 1) predictor = left;
      else if (kind === 2) predictor = up;
      else if (kind === 3) predictor = (left + up) >> 1;
      else if (kind === 4) predictor = paeth(left, up, i >= bpp ? previous[i - bpp] : 0);
      const v = (line[i] - predictor) & 255;
      out[i + 1] = v;
      sum += v < 128 ? v : 256 - v;
    }
    return sum;
  }

  // A PNG file of RGBA pixels (top row first), as a Blob: RGB where every alpha is 255.
  async function encode(pixels, width, height) {
    let opaque = true;
    for (let i = 3; i < pixels.length; i += 4) {
      if (pixels[i] !== 255) {
        opaque = false;
        break;
      }
    }
    const bpp = opaque ? 3 : 4;
    const stride = width * bpp;
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    header.set([8, opaque ? 2 : 6, 0, 0, 0], 8);
    const stream = new CompressionStream('deflate');
    const writer = stream.writable.getWriter();
    const compressed = new Response(stream.readable).arrayBuffer();
    // The rows go to the deflater a band at a time, so that a large picture is never held
    // filtered whole beside its pixels.
    const bandRows = Math.max(1, Math.floor(2 ** 20 / (stride + 1)));
    let previous = new Uint8Array(stride);
    let line = new Uint8Array(stride);
    const trial = new Uint8Array(stride + 1);
    for (let top = 0; top < height; top += bandRows) {
      const rows = Math.min(bandRows, height - top);
      const band = new Uint8Array(rows * (stride + 1));
      for (let y = 0; y < rows; y++) {
        const from = (top + y) * width * 4;
        if (opaque) {
          for (let x = 0; x < width; x++) {
            line[3 * x] = pixels[from + 4 * x];
            line[3 * x + 1] = pixels[from + 4 * x + 1];
            line[3 * x + 2] = pixels[from + 4 * x + 2];
          }
        } else {
          line.set(pixels.subarray(from, from + stride));
        }
        const out = band.subarray(y * (stride + 1), (y + 1) * (stride + 1));
        let best = filterRow(0, line, previous, bpp, out);
        for (let kind = 1; kind <= 4 && best > 0; kind++) {
          const sum = filterRow(kind, line, previous, bpp, trial);
          if (sum < best) {
            best = sum;
            out.set(trial);
          }
        }
        [previous, line] = [line, previous];
      }
      await writer.write(band);
    }
    await writer.close();
    const data = new Uint8Array(await compressed);
    return new Blob([new Uint8Array(signature), chunk('IHDR', header),
      chunk('IDAT', data), chunk('IEND', new Uint8Array(0))], { type: 'image/png' });
  }

  return { isSixteenBit, readsItself, decode, encode, reduce };
})();
