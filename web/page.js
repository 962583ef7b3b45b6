// The page: pictures decoded by the browser, chains read and run by the WebAssembly module,
// the chain builder made from the module's own table of operations. window.vistrel gives
// scripts (and the browser's console) the same module.
//
// The module is here twice: on this thread it gives the table and reads chains as they are
// typed; chains run in a worker (worker.js), so that a long one leaves the page answering and
// can be stopped.
'use strict';

(function () {
  // What a picture costs the module per pixel while a chain runs: its RGBA copy (4 bytes),
  // the component's bitmap and its pixel buffer (3 each), and a working copy of the rows
  // for morphology and compositing (3).
  const BytesPerPixel = 13;
  // The component's own limit on a bitmap's pixels.
  const MaxBitmapPixels = 2 ** 28;

  let Module = null;
  const ready = createVistrelModule().then((m) => {
    Module = m;
    return m;
  });
  let table = [];

  // ---- The module, through its C functions -------------------------------------------------

  function withText(text, call) {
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

  function moduleMessage() {
    return Module.UTF8ToString(Module._vistrel_message());
  }

  function maximumPixels() {
    return Math.min(MaxBitmapPixels, Math.floor(Module._vistrel_maximum_memory() / BytesPerPixel));
  }

  function tooLarge(width, height) {
    const limit = maximumPixels();
    return new Error(`The picture is ${width} x ${height} pixels: too large for this page's ` +
      `memory, which holds about ${Math.floor(limit / 1e6)} million pixels ` +
      `(${Math.round(Module._vistrel_maximum_memory() / 2 ** 20)} MB).`);
  }

  function checkPixels(pixels, width, height) {
    if (!(pixels instanceof Uint8ClampedArray || pixels instanceof Uint8Array))
      throw new Error('The pixels must be a Uint8ClampedArray (or Uint8Array) of RGBA bytes.');
    if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0)
      throw new Error(`The picture's size must be whole numbers of pixels above 0, not ${width} x ${height}.`);
    if (width * height > maximumPixels()) throw tooLarge(width, height);
    if (pixels.length !== width * height * 4)
      throw new Error(`A ${width} x ${height} picture has ${width * height * 4} RGBA bytes, ` +
        `not ${pixels.length}.`);
  }

  // ---- The worker that runs the chains ----------------------------------------------------

  let worker = null;
  let nextId = 1;
  const pending = new Map();
  // The pictures a chain may name, kept here too so that a new worker gets them again.
  const named = new Map();

  function failAll(message) {
    for (const { reject } of pending.values()) reject(new Error(message));
    pending.clear();
  }

  function startWorker() {
    worker = new Worker('worker.js');
    worker.onmessage = (event) => {
      const { id, ok, result, message, fatal } = event.data;
      const waiting = pending.get(id);
      pending.delete(id);
      if (fatal) restartWorker();
      if (!waiting) return;
      if (ok) waiting.resolve(result);
      else waiting.reject(new Error(message));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      failAll(`The module stopped: ${event.message || 'an error in its worker'}.`);
      restartWorker();
    };
    for (const [name, picture] of named) post('addPicture', { name, ...picture }).catch(() => {});
    if (chosenTarget) post('useVectorTarget', { name: chosenTarget }).catch(() => {});
  }

  function restartWorker() {
    worker.terminate();
    startWorker();
  }

  function post(kind, data) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      worker.postMessage({ id, kind, ...data });
    });
  }

  // Ends the chain that runs (the worker with it) and starts a new worker.
  function stop() {
    failAll('Stopped before the chain ended.');
    restartWorker();
  }

  function vectorTargets() {
    return JSON.parse(Module.UTF8ToString(Module._vistrel_vector_targets()));
  }

  // The kernels of the runs that follow, kept for a new worker too.
  let chosenTarget = null;
  async function useVectorTarget(name) {
    await post('useVectorTarget', { name: String(name) });
    chosenTarget = String(name);
  }

  async function addPicture(name, picture) {
    checkPixels(picture.pixels, picture.width, picture.height);
    const copy = { pixels: picture.pixels, width: picture.width, height: picture.height };
    await post('addPicture', { name, ...copy });
    named.set(name, copy);
  }

  // The steps of a chain as the module reads it: [["add", "20"], ...], or an Error.
  function checkChain(chain) {
    const failed = withText(chain, (c) => Module._vistrel_check(c));
    if (failed) throw new Error(moduleMessage());
    return JSON.parse(Module.UTF8ToString(Module._vistrel_steps()));
  }

  // Runs chain on a copy of the pixels: {pixels, steps: [{text, milliseconds}]}.
  async function runChain(pixels, width, height, chain) {
    checkPixels(pixels, width, height);
    const steps = checkChain(chain);
    const result = await post('run', { pixels, width, height, chain });
    return {
      pixels: result.pixels,
      steps: steps.map((words, i) => ({
        text: chainText([words]),
        milliseconds: result.milliseconds[i],
      })),
    };
  }

  // ---- Chain text: words joined as the tool's reader splits them -----------------------------

  function quoted(word) {
    if (word !== '' && !/[\s'"]/.test(word)) return word;
    return word.includes("'") ? `"${word}"` : `'${word}'`;
  }

  function chainText(steps) {
    return steps.map((words) => words.map(quoted).join(' ')).join(' ');
  }

  // ---- The page ------------------------------------------------------------------------------

  const $ = (id) => document.getElementById(id);
  const state = {
    picture: null,   // {name, width, height, pixels}
    result: null,    // {width, height, pixels, name}
    seconds: [],     // the names of the second pictures open, newest last
    steps: [],       // [{op, values: [text...]}]
  };

  function say(text, isError) {
    const m = $('message');
    m.textContent = text;
    m.classList.toggle('error', !!isError);
  }

  function findOp(name) {
    return table.find((op) => op.name === name);
  }

  function defaultValue(arg) {
    switch (arg.type) {
      case 'choice': return arg.choices[0];
      case 'picture': return state.seconds.length ? state.seconds[state.seconds.length - 1] : '';
      case 'single': return arg.low !== null && arg.low >= 0 && arg.high !== null ? String(arg.high) : '1';
      default: return arg.low !== null && arg.low > 0 ? String(arg.low) : '1';
    }
  }

  function newStep(op) {
    return { op: op.name, values: op.arguments.map(defaultValue) };
  }

  function stepsFromWords(stepsWords) {
    return stepsWords.map((words) => ({ op: words[0], values: words.slice(1) }));
  }

  function builderText() {
    return chainText(state.steps.map((s) => [s.op, ...s.values]));
  }

  // Checks each step on its own, so that the step at fault is marked.
  function validate() {
    let first = null;
    document.querySelectorAll('#steps li').forEach((li, i) => {
      const s = state.steps[i];
      let bad = false;
      try {
        checkChain(chainText([[s.op, ...s.values]]));
      } catch (e) {
        bad = true;
        if (!first) first = `Step ${i + 1}: ${e.message}`;
      }
      li.querySelectorAll('.value').forEach((field) => {
        field.classList.toggle('invalid', bad);
        field.setAttribute('aria-invalid', bad ? 'true' : 'false');
      });
    });
    if (first) say(first, true);
    else if ($('message').classList.contains('error')) say('');
    return !first;
  }

  function syncText() {
    $('chain-text').value = builderText();
    validate();
  }

  function labelled(text, control) {
    const label = document.createElement('label');
    label.className = 'argument';
    const span = document.createElement('span');
    span.textContent = text;
    label.append(span, control);
    return label;
  }

  function argumentControl(step, index, arg, stepNumber) {
    let control;
    if (arg.type === 'choice' || arg.type === 'picture') {
      control = document.createElement('select');
      const words = arg.type === 'choice' ? arg.choices.slice() : state.seconds.slice();
      if (!words.includes(step.values[index]) && step.values[index] !== '') words.push(step.values[index]);
      if (arg.type === 'picture' && words.length === 0) words.push('');
      for (const w of words) {
        const o = document.createElement('option');
        o.value = w;
        o.textContent = w === '' ? '(open a second picture)' : w;
        control.append(o);
      }
      control.value = step.values[index];
    } else {
      control = document.createElement('input');
      control.type = 'text';
      control.inputMode = arg.type === 'single' ? 'decimal' : 'numeric';
      control.value = step.values[index];
      control.size = 8;
    }
    control.className = 'value';
    control.setAttribute('aria-label', `${arg.name}, ${arg.meaning}, of step ${stepNumber} (${arg.range})`);
    control.addEventListener(control.tagName === 'SELECT' ? 'change' : 'input', () => {
      step.values[index] = control.value;
      syncText();
    });
    const label = labelled(arg.name, control);
    const range = document.createElement('span');
    range.className = 'range';
    range.textContent = arg.range;
    label.append(range);
    return label;
  }

  function smallButton(text, aria, action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.setAttribute('aria-label', aria);
    b.addEventListener('click', action);
    return b;
  }

  function renderSteps(focus) {
    const list = $('steps');
    list.textContent = '';
    state.steps.forEach((step, i) => {
      const op = findOp(step.op);
      const li = document.createElement('li');
      const row = document.createElement('div');
      row.className = 'step';
      const select = document.createElement('select');
      select.setAttribute('aria-label', `Operation of step ${i + 1}`);
      for (const o of table) {
        const option = document.createElement('option');
        option.value = o.name;
        option.textContent = o.name;
        option.title = o.help;
        select.append(option);
      }
      select.value = step.op;
      select.addEventListener('change', () => {
        state.steps[i] = newStep(findOp(select.value));
        renderSteps(`step-${i}`);
        syncText();
      });
      select.id = `step-${i}`;
      row.append(select);
      op.arguments.forEach((arg, a) => row.append(argumentControl(step, a, arg, i + 1)));
      row.append(
        smallButton('↑', `Move step ${i + 1} up`, () => move(i, -1)),
        smallButton('↓', `Move step ${i + 1} down`, () => move(i, 1)),
        smallButton('Remove', `Remove step ${i + 1}`, () => {
          state.steps.splice(i, 1);
          renderSteps(state.steps.length ? `step-${Math.max(0, i - 1)}` : 'add-operation');
          syncText();
        }));
      li.append(row);
      const help = document.createElement('div');
      help.className = 'help';
      help.textContent = op.help;
      li.append(help);
      list.append(li);
    });
    if (focus && $(focus)) $(focus).focus();
  }

  function move(i, by) {
    const j = i + by;
    if (j < 0 || j >= state.steps.length) return;
    [state.steps[i], state.steps[j]] = [state.steps[j], state.steps[i]];
    renderSteps(`step-${j}`);
    syncText();
  }

  function useText(text) {
    try {
      state.steps = stepsFromWords(checkChain(text));
    } catch (e) {
      say(e.message, true);
      return false;
    }
    renderSteps();
    syncText();
    say(`Chain read: ${state.steps.length} step${state.steps.length === 1 ? '' : 's'}.`);
    return true;
  }

  function draw(canvas, picture) {
    canvas.width = picture.width;
    canvas.height = picture.height;
    canvas.getContext('2d').putImageData(
      new ImageData(new Uint8ClampedArray(picture.pixels), picture.width, picture.height), 0, 0);
  }

  function showPictures() {
    const p = state.picture;
    if (!p) return;
    draw($('before'), p);
    draw($('split-before'), p);
    const after = state.result || p;
    draw($('after'), after);
    draw($('split-after'), after);
    updateDivide();
  }

  function updateDivide() {
    const v = Number($('divide').value);
    $('split-after').style.clipPath = `inset(0 0 0 ${v}%)`;
  }

  function showNames() {
    const p = state.picture;
    let text = p ? `Picture: ${p.name} (${p.width} x ${p.height}).` : 'No picture open.';
    if (state.seconds.length) text += ` Second pictures: ${state.seconds.join(', ')}.`;
    $('picture-names').textContent = text;
  }

  // A picture file, decoded by the browser without colour conversion: {width, height, pixels}.
  async function decode(blob, name) {
    // 16-bit PNG files by the tool's rounding, not the browser's (web/png16.js).
    if (VistrelPng16.isSixteenBit(new Uint8Array(await blob.slice(0, 25).arrayBuffer()))) {
      let picture, large = null;
      try {
        picture = await VistrelPng16.decode(await blob.arrayBuffer(), (width, height) => {
          if (width * height > maximumPixels()) throw (large = tooLarge(width, height));
        });
      } catch (e) {
        throw large || new Error(`"${name}" is a 16-bit PNG file that cannot be read: ${e.message}.`);
      }
      return { name, ...picture };
    }
    let bitmap;
    try {
      bitmap = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    } catch (e) {
      throw new Error(`"${name}" is not a picture this browser can read (PNG, JPEG, BMP, GIF or WebP).`);
    }
    try {
      if (bitmap.width * bitmap.height > maximumPixels()) throw tooLarge(bitmap.width, bitmap.height);
      const canvas = document.createElement('canvas');
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const context = canvas.getContext('2d', { willReadFrequently: true });
      context.drawImage(bitmap, 0, 0);
      let data;
      try {
        data = context.getImageData(0, 0, bitmap.width, bitmap.height);
      } catch (e) {
        throw tooLarge(bitmap.width, bitmap.height);
      }
      return { name, width: bitmap.width, height: bitmap.height, pixels: data.data };
    } finally {
      bitmap.close();
    }
  }

  async function openPicture(blob, name) {
    await ready;
    say(`Reading ${name}…`);
    try {
      state.picture = await decode(blob, name);
    } catch (e) {
      say(e.message, true);
      return false;
    }
    state.result = null;
    $('save').disabled = true;
    $('times').hidden = true;
    showPictures();
    showNames();
    say(`Opened ${name}: ${state.picture.width} x ${state.picture.height} pixels.`);
    return true;
  }

  async function openSecond(blob, name) {
    await ready;
    let picture;
    try {
      picture = await decode(blob, name);
      await addPicture(name, picture);
    } catch (e) {
      say(e.message, true);
      return false;
    }
    state.seconds = state.seconds.filter((n) => n !== name).concat([name]);
    // Blend steps that name no picture yet take this one.
    for (const s of state.steps) {
      findOp(s.op).arguments.forEach((arg, a) => {
        if (arg.type === 'picture' && s.values[a] === '') s.values[a] = name;
      });
    }
    renderSteps();
    syncText();
    showNames();
    say(`Opened ${name} as a second picture (${picture.width} x ${picture.height}).`);
    return true;
  }

  async function openDemo() {
    try {
      const [one, two] = await Promise.all(['Picture1.bmp', 'Picture2.bmp'].map(async (n) => {
        const r = await fetch(n);
        if (!r.ok) throw new Error(`The demo's picture ${n} is not on the server (${r.status}).`);
        return r.blob();
      }));
      if (await openPicture(one, 'Picture1.bmp')) await openSecond(two, 'Picture2.bmp');
    } catch (e) {
      say(e.message, true);
    }
  }

  async function runPage() {
    if (!state.picture) {
      say('Open a picture first (or use the demo\'s two pictures).', true);
      return false;
    }
    const text = $('chain-text').value;
    const p = state.picture;
    say('Running…');
    $('stop').hidden = false;
    let r;
    try {
      r = await runChain(p.pixels, p.width, p.height, text);
    } catch (e) {
      let message = e.message;
      if (message.startsWith('Bitmap sizes are not the same'))
        message += ` The second picture must be ${p.width} x ${p.height}, as the picture is.`;
      say(message, true);
      return false;
    } finally {
      $('stop').hidden = true;
    }
    state.result = { name: p.name, width: p.width, height: p.height, pixels: r.pixels };
    showPictures();
    const body = $('times').querySelector('tbody');
    body.textContent = '';
    let total = 0;
    for (const s of r.steps) {
      const tr = document.createElement('tr');
      const a = document.createElement('td');
      a.textContent = s.text;
      const b = document.createElement('td');
      b.textContent = s.milliseconds.toFixed(2);
      tr.append(a, b);
      body.append(tr);
      total += s.milliseconds;
    }
    $('times').hidden = false;
    $('save').disabled = false;
    say(`Done: ${r.steps.length} step${r.steps.length === 1 ? '' : 's'} in ${total.toFixed(1)} ms.`);
    return true;
  }

  function savePng() {
    if (!state.result) return;
    $('after').toBlob((blob) => {
      if (!blob) {
        say('The browser could not encode the result as PNG.', true);
        return;
      }
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = state.result.name.replace(/\.[^.]*$/, '') + '-vistrel.png';
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    }, 'image/png');
  }

  function fileFrom(input, open) {
    input.addEventListener('change', () => {
      const f = input.files[0];
      if (f) open(f, f.name);
      input.value = '';
    });
  }

  function setUp() {
    table = JSON.parse(Module.UTF8ToString(Module._vistrel_operations()));
    const add = $('add-operation');
    for (const op of table) {
      const o = document.createElement('option');
      o.value = op.name;
      o.textContent = op.synopsis;
      add.append(o);
    }
    const showHelp = () => {
      const op = findOp(add.value);
      $('operation-help').textContent = `${op.synopsis}: ${op.help}. Example: ${op.example}`;
    };
    add.addEventListener('change', showHelp);
    showHelp();
    $('add-step').addEventListener('click', () => {
      state.steps.push(newStep(findOp(add.value)));
      renderSteps(`step-${state.steps.length - 1}`);
      syncText();
    });
    $('chain-form').addEventListener('submit', (e) => {
      e.preventDefault();
      useText($('chain-text').value);
    });
    $('run').addEventListener('click', () => {
      // A chain typed but not yet taken is taken first.
      if ($('chain-text').value !== builderText() && !useText($('chain-text').value)) return;
      runPage();
    });
    $('save').addEventListener('click', savePng);
    $('stop').addEventListener('click', () => {
      stop();
      $('run').focus();
    });
    $('demo').addEventListener('click', openDemo);
    fileFrom($('open'), openPicture);
    fileFrom($('open-second'), openSecond);
    document.querySelectorAll('input[name="view"]').forEach((r) => r.addEventListener('change', () => {
      const split = document.querySelector('input[name="view"]:checked').value === 'split';
      $('split').hidden = !split;
      $('side').hidden = split;
    }));
    $('divide').addEventListener('input', updateDivide);

    const drop = $('drop');
    document.addEventListener('dragover', (e) => {
      e.preventDefault();
      drop.classList.add('over');
    });
    document.addEventListener('dragleave', () => drop.classList.remove('over'));
    document.addEventListener('drop', async (e) => {
      e.preventDefault();
      drop.classList.remove('over');
      const files = [...e.dataTransfer.files];
      if (!files.length) return;
      if (await openPicture(files[0], files[0].name) && files[1]) await openSecond(files[1], files[1].name);
    });

    useText('subtract-from 255');
    say('');
    const wasm = performance.getEntriesByType('resource').find((e) => e.name.endsWith('.wasm'));
    const size = wasm && wasm.decodedBodySize ? `${Math.round(wasm.decodedBodySize / 1024)} KB of WebAssembly, ` : '';
    $('about-module').textContent = `The module: ${size}vector target ` +
      `${vectorTargets()[0]}, one thread, ` +
      `pictures up to about ${Math.floor(maximumPixels() / 1e6)} million pixels.`;
    document.body.dataset.ready = 'true';
  }

  ready.then(() => {
    startWorker();
    setUp();
  }).catch((e) => {
    say(`The WebAssembly module did not start: ${e.message || e}`, true);
  });

  // ---- For scripts and the console -----------------------------------------------------------

  window.vistrel = {
    ready: ready.then(() => undefined),
    // The table of operations the page is built from.
    operations: () => ready.then(() => JSON.parse(Module.UTF8ToString(Module._vistrel_operations()))),
    // Runs the tool's chain text on RGBA bytes (top row first): a Promise of the result's
    // RGBA bytes, or rejected with the message. pictures names extra pictures a blend may
    // take ({name: {pixels | data, width, height}}); the page's open second pictures count too.
    run(pixels, width, height, chain, pictures) {
      return ready.then(async () => {
        for (const [name, p] of Object.entries(pictures || {}))
          await addPicture(name, { pixels: p.pixels || p.data, width: p.width, height: p.height });
        const r = await runChain(pixels, width, height, String(chain));
        window.vistrel.lastSteps = r.steps;
        return r.pixels;
      });
    },
    // What the page shows after its last run: {width, height, pixels}, or null.
    result: () => state.result && { width: state.result.width, height: state.result.height,
      pixels: new Uint8ClampedArray(state.result.pixels) },
    lastSteps: [],
    // Ends the chain that runs; its promise is rejected.
    stop,
    // For the benchmark: the median milliseconds of each step of chain, each run as a
    // released call on a fresh copy of the picture (a Promise of a list).
    timeSteps(pixels, width, height, chain, pictures) {
      return ready.then(async () => {
        for (const [name, p] of Object.entries(pictures || {}))
          await addPicture(name, { pixels: p.pixels || p.data, width: p.width, height: p.height });
        checkPixels(pixels, width, height);
        checkChain(String(chain));
        return (await post('timeSteps', { pixels, width, height, chain: String(chain) })).milliseconds;
      });
    },
    // The kernels this module has, best first ("scalar": the plain reference kernels), and
    // the choice of one for the runs that follow (a Promise, rejected for an unknown name).
    vectorTargets: () => ready.then(vectorTargets),
    useVectorTarget: (name) => ready.then(() => useVectorTarget(name)),
  };
})();
