// The page: pictures decoded by the browser, chains read and run by the WebAssembly module,
// the chain builder made from the module's own table of operations. window.vistrel gives
// scripts (and the browser's console) the same module.
//
// The module is here twice: on this thread it gives the table and reads chains as they are
// typed; chains run in a worker (worker.js), so that a long one leaves the page answering and
// can be stopped. Both load it through the npm package's own entry (vistrel-wasm/browser.js).
import { createVistrel } from './vistrel-wasm/browser.js';

(function () {
  // What a picture costs the module per pixel while a chain runs: its four channels (4 bytes)
  // and morphology's two working copies of them (8), with a byte to spare.
  const BytesPerPixel = 13;
  // The component's own limit on a bitmap's pixels.
  const MaxBitmapPixels = 2 ** 28;
  // The most memory a worker keeps after a run (a picture of about twenty million pixels).
  const KeptWorkerMemory = 256 * 2 ** 20;

  // The package's object (window.vistrel, below, is the page's own for scripts).
  let pkg = null;
  const ready = createVistrel().then((v) => {
    pkg = v;
    return v;
  });
  let table = [];

  // ---- The module, through the package --------------------------------------------------------

  function maximumPixels() {
    return Math.min(MaxBitmapPixels, Math.floor(pkg.maximumMemory / BytesPerPixel));
  }

  function tooLarge(width, height) {
    const limit = maximumPixels();
    return new Error(`The picture is ${width} x ${height} pixels: too large for this page's ` +
      `memory, which holds about ${Math.floor(limit / 1e6)} million pixels ` +
      `(${Math.round(pkg.maximumMemory / 2 ** 20)} MB).`);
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
    worker = new Worker('worker.js', { type: 'module' });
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

  function post(kind, data, transfer = []) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      worker.postMessage({ id, kind, ...data }, transfer);
    });
  }

  // Ends the chain that runs (the worker with it) and starts a new worker.
  function stop() {
    failAll('Stopped before the chain ended.');
    restartWorker();
  }

  function vectorTargets() {
    return pkg.vectorTargets();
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
    return pkg.check(chain);
  }

  // Runs chain on a copy of the pixels: {pixels, steps: [{text, milliseconds}]}.
  async function runChain(pixels, width, height, chain) {
    checkPixels(pixels, width, height);
    const steps = checkChain(chain);
    // The worker is given a copy of its own rather than a clone: a clone of a large picture
    // passes through a serialised copy on its way, which outlives the message.
    const copy = new Uint8ClampedArray(pixels);
    const result = await post('run', { pixels: copy, width, height, chain }, [copy.buffer]);
    // WebAssembly's memory never shrinks: a worker that grew for a large picture would hold
    // that memory for good. A new one gives it back before the result is drawn.
    if (result.memory > KeptWorkerMemory && pending.size === 0) restartWorker();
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
    // An error is announced at once; news of progress waits for a pause.
    m.setAttribute('role', isError ? 'alert' : 'status');
    m.setAttribute('aria-live', isError ? 'assertive' : 'polite');
    m.textContent = text;
    m.classList.toggle('error', !!isError);
  }

  // Times are shown to the step of the clock they are read from: a page that is not
  // cross-origin isolated reads a clock coarsened to a tenth of a millisecond (or more, as the
  // browser chooses), and digits beyond that would be noise.
  let timeDecimals = 1;
  function clockDecimals() {
    let step = Infinity;
    const until = Date.now() + 50;
    for (let changes = 0, t = performance.now(); changes < 8 && Date.now() < until;) {
      const u = performance.now();
      if (u !== t) {
        step = Math.min(step, u - t);
        t = u;
        ++changes;
      }
    }
    if (!Number.isFinite(step)) return 0;
    return Math.max(0, Math.min(3, Math.ceil(-Math.log10(step) - 1e-6)));
  }

  function milliseconds(ms) {
    return ms.toFixed(timeDecimals);
  }

  function findOp(name) {
    return table.find((op) => op.name === name);
  }

  // A new step starts with values that change the picture, so that running it shows what it
  // does: the first choice, the newest second picture, for a number the top of a range from 0
  // (an opacity), the example's value where the range is open (a factor of 1 would change
  // nothing), else the bottom of the range or 1.
  function defaultValue(arg, example) {
    switch (arg.type) {
      case 'choice': return arg.choices[0];
      case 'picture': return state.seconds.length ? state.seconds[state.seconds.length - 1] : '';
      case 'single':
        if (arg.low !== null && arg.low >= 0 && arg.high !== null) return String(arg.high);
        return example !== undefined ? example : '1';
      default: return arg.low !== null && arg.low > 0 ? String(arg.low) : '1';
    }
  }

  function newStep(op) {
    let example = [];
    try {
      example = checkChain(op.example)[0].slice(1);
    } catch (e) {
      // An example the reader refuses gives no values; the rules above still do.
    }
    const values = op.arguments.map((arg, a) => defaultValue(arg, example[a]));
    // A picture laid fully opaque over the second hides it: where there is a second picture,
    // the picture's own opacity (the first) starts halfway, so that both show.
    if (op.arguments.some((arg) => arg.type === 'picture')) {
      const first = op.arguments.findIndex((arg) => arg.type === 'single' && arg.low !== null &&
        arg.high !== null);
      if (first >= 0) {
        const { low, high } = op.arguments[first];
        values[first] = String((low + high) / 2);
      }
    }
    return { op: op.name, values };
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

  // ---- Drawing: each canvas holds no more pixels than it shows -------------------------------
  // A canvas's pixels are its size on the screen times the screen's pixel ratio, or the
  // picture's own where those are fewer: a photograph of a hundred million pixels is held once
  // as the page's copy and drawn in the time of a screenful, not copied once more per canvas.

  // The share of the window's height a picture may take, so that a portrait one is seen whole.
  const WindowShare = 0.8;
  // What each canvas was last drawn from and at which size, so that a layout which changes
  // nothing draws nothing; a newer drawing of the same canvas makes an older one give way.
  const painted = new WeakMap();

  // The size on the screen, in CSS pixels, of picture in a box room pixels wide.
  function shownSize(picture, room) {
    const high = Math.max(100, window.innerHeight * WindowShare);
    const scale = Math.min(room / picture.width, high / picture.height);
    return {
      width: Math.max(1, Math.floor(picture.width * scale)),
      height: Math.max(1, Math.floor(picture.height * scale)),
    };
  }

  // Draws source (a picture, or null for an empty After) on canvas, shown at size with the
  // proportions of picture; a Promise that settles when it is drawn.
  function paint(canvas, picture, source, size) {
    canvas.style.width = `${size.width}px`;
    canvas.style.height = `${size.height}px`;
    const ratio = window.devicePixelRatio || 1;
    const k = Math.min(1, size.width * ratio / picture.width, size.height * ratio / picture.height);
    const width = Math.max(1, Math.floor(picture.width * k));
    const height = Math.max(1, Math.floor(picture.height * k));
    const last = painted.get(canvas);
    if (last && last.source === source && last.width === width && last.height === height)
      return last.done;
    const record = { source, width, height };
    painted.set(canvas, record);
    record.done = (async () => {
      let image = null;
      if (source && width < source.width) {
        image = await createImageBitmap(new ImageData(source.pixels, source.width, source.height),
          { resizeWidth: width, resizeHeight: height, resizeQuality: 'high' });
      }
      if (painted.get(canvas) !== record) {
        if (image) image.close();
        return;
      }
      canvas.width = width;
      canvas.height = height;
      // The checkerboard behind a picture shows its transparency; an empty After has none.
      canvas.classList.toggle('picture', !!source);
      if (image) {
        canvas.getContext('2d').drawImage(image, 0, 0);
        image.close();
      } else if (source) {
        canvas.getContext('2d').putImageData(
          new ImageData(source.pixels, source.width, source.height), 0, 0);
      }
    })();
    return record.done;
  }

  // Sizes the canvases that are on show to their boxes and draws them; a Promise that settles
  // when all are drawn. Hidden canvases wait until they are shown.
  function showPictures() {
    const p = state.picture;
    if (!p) return Promise.resolve();
    const jobs = [];
    if (!$('side').hidden) {
      for (const [id, source] of [['before', p], ['after', state.result]]) {
        const room = $(id).parentElement.clientWidth;
        if (room > 0) jobs.push([$(id), source, shownSize(p, room)]);
      }
    }
    const split = $('split');
    if (!split.hidden) {
      const style = getComputedStyle(split);
      const room = split.clientWidth - parseFloat(style.paddingLeft) -
        parseFloat(style.paddingRight);
      if (room > 0) {
        const size = shownSize(p, room);
        split.querySelector('.split-fit').style.width = `${size.width}px`;
        jobs.push([$('split-before'), p, size], [$('split-after'), state.result, size]);
      }
    }
    // One canvas after another: scaling a large picture makes a passing copy of it.
    return jobs.reduce((before, [canvas, source, size]) =>
      before.then(() => paint(canvas, p, source, size)), Promise.resolve());
  }

  // What a failed run leaves: no result to show or save.
  function dropResult() {
    state.result = null;
    $('save').disabled = true;
    showStale(false);
    showPictures();
  }

  // The After of a chain that runs is the chain before's: shown faded, and never saved.
  function showStale(stale) {
    for (const id of ['after', 'split-after']) $(id).classList.toggle('stale', stale);
  }

  function updateDivide() {
    const v = Number($('divide').value);
    $('split-after').style.clipPath = `inset(0 0 0 ${v}%)`;
    $('divide-line').style.left = `${v}%`;
  }

  function showNames() {
    const p = state.picture;
    let text = p ? `Picture: ${p.name} (${p.width} x ${p.height}).` : 'No picture open.';
    if (state.seconds.length) text += ` Second pictures: ${state.seconds.join(', ')}.`;
    $('picture-names').textContent = text;
  }

  // A picture file, decoded by the browser without colour conversion: {width, height, pixels}.
  async function decode(blob, name) {
    // 16-bit PNG files by the tool's rounding, and PNG files with alpha with their colours
    // whole, not as the browser gives them (web/png16.js).
    const start = new Uint8Array(await blob.slice(0, 26).arrayBuffer());
    if (VistrelPng16.readsItself(start)) {
      let picture, large = null;
      try {
        picture = await VistrelPng16.decode(await blob.arrayBuffer(), (width, height) => {
          if (width * height > maximumPixels()) throw (large = tooLarge(width, height));
        });
      } catch (e) {
        const kind = VistrelPng16.isSixteenBit(start) ? 'a 16-bit PNG file' : 'a PNG file';
        throw large || new Error(`"${name}" is ${kind} that cannot be read: ${e.message}.`);
      }
      return { name, ...picture };
    }
    let bitmap;
    try {
      bitmap = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    } catch (e) {
      throw new Error(`"${name}" is not a picture this browser can read (PNG, JPEG, BMP, GIF or WebP).`);
    }
    const canvas = document.createElement('canvas');
    try {
      if (bitmap.width * bitmap.height > maximumPixels()) throw tooLarge(bitmap.width, bitmap.height);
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
      // The canvas's own copy of a large picture goes now, not at the next collection.
      canvas.width = 0;
      canvas.height = 0;
      bitmap.close();
    }
  }

  // ---- Runs: one at a time, ended by Stop or by a new picture ---------------------------------

  let running = null;  // the page's run under way: {}
  let opening = 0;     // the newest picture being opened

  function showRunning(on) {
    const run = $('run');
    const stopButton = $('stop');
    // Focus follows the button that takes the key, so that a keyboard never loses its place.
    const focusRun = !on && document.activeElement === stopButton;
    run.disabled = on;
    stopButton.hidden = !on;
    if (on && document.activeElement === run) stopButton.focus();
    if (focusRun) run.focus();
  }

  function endRun(run) {
    if (running !== run) return;
    running = null;
    showRunning(false);
  }

  // A new picture ends the run on the one before: its result would belong to neither.
  function cancelRun() {
    if (!running) return;
    running = null;
    stop();
    showRunning(false);
  }

  async function openPicture(blob, name) {
    await ready;
    const started = performance.now();
    const ticket = ++opening;
    say(`Reading ${name}…`);
    let picture;
    try {
      picture = await decode(blob, name);
    } catch (e) {
      if (ticket === opening) say(e.message, true);
      return false;
    }
    if (ticket !== opening) return false;  // a picture opened after this one stands
    cancelRun();
    state.picture = picture;
    state.result = null;
    $('save').disabled = true;
    $('times').hidden = true;
    showStale(false);
    showNames();
    await showPictures();
    if (state.picture !== picture) return false;
    say(`Opened ${name}: ${picture.width} x ${picture.height} pixels, read and drawn in ` +
      `${milliseconds(performance.now() - started)} ms.`);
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

  function timeRow(text, ms) {
    const tr = document.createElement('tr');
    const a = document.createElement('td');
    a.textContent = text;
    const b = document.createElement('td');
    b.textContent = milliseconds(ms);
    tr.append(a, b);
    return tr;
  }

  // Runs the chain in the text field on the picture; started is the time of the click, so that
  // the time shown is the one the person waited.
  async function runPage(started) {
    if (running) return false;
    if (!state.picture) {
      say('Open a picture first (or use the demo\'s two pictures).', true);
      return false;
    }
    const text = $('chain-text').value;
    const p = state.picture;
    const run = {};
    running = run;
    showRunning(true);
    // The result on show is the chain before's.
    state.result = null;
    $('save').disabled = true;
    showStale(true);
    say('Running…');
    let r;
    let sent;
    let received;
    try {
      sent = performance.now();
      r = await runChain(p.pixels, p.width, p.height, text);
      received = performance.now();
    } catch (e) {
      // A new picture ended the run: what it says stands.
      if (running !== run) return false;
      endRun(run);
      let message = e.message;
      if (message.startsWith('Bitmap sizes are not the same'))
        message += ` The second picture must be ${p.width} x ${p.height}, as the picture is.`;
      dropResult();
      say(message, true);
      return false;
    }
    if (running !== run) return false;
    const result = { name: p.name, width: p.width, height: p.height, pixels: r.pixels };
    state.result = result;
    showStale(false);
    await showPictures();
    if (running !== run) return false;
    endRun(run);
    const drawn = performance.now();
    const body = $('times').querySelector('tbody');
    body.textContent = '';
    let inModule = 0;
    for (const s of r.steps) {
      body.append(timeRow(s.text, s.milliseconds));
      inModule += s.milliseconds;
    }
    $('time-copy').textContent = milliseconds(Math.max(0, received - sent - inModule));
    $('time-draw').textContent = milliseconds(drawn - received);
    $('times').hidden = false;
    $('save').disabled = false;
    const after = $('side').hidden ? $('split').querySelector('.split-fit')
      : $('after').parentElement;
    after.scrollIntoView({ block: 'nearest' });
    const finished = performance.now();
    $('time-total').textContent = milliseconds(finished - started);
    say(`Done: ${r.steps.length} step${r.steps.length === 1 ? '' : 's'} in ` +
      `${milliseconds(finished - started)} ms.`);
    return true;
  }

  // The result at its full size, encoded here (web/png16.js): RGB where it is wholly opaque,
  // RGBA where it has transparency, each byte the module's.
  async function savePng() {
    const result = state.result;
    if (!result) return;
    let blob;
    try {
      blob = await VistrelPng16.encode(result.pixels, result.width, result.height);
    } catch (e) {
      say('The browser could not encode the result as PNG.', true);
      return;
    }
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = result.name.replace(/\.[^.]*$/, '') + '-vistrel.png';
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }

  function fileFrom(input, open) {
    input.addEventListener('change', () => {
      const f = input.files[0];
      if (f) open(f, f.name);
      input.value = '';
    });
  }

  // The list of operations to add shows each one's synopsis where the widest fits its row, and
  // the names alone where a synopsis would be cut off (a phone): the help below the list gives
  // the synopsis of the one chosen.
  // The width is a hidden copy's, out of the page's flow: measuring the list itself would move
  // the page under the reader's eyes.
  function fitOperationList() {
    const add = $('add-operation');
    const probe = add.cloneNode(true);
    probe.removeAttribute('id');
    probe.setAttribute('aria-hidden', 'true');
    probe.style.cssText = 'position: absolute; max-width: none';
    [...probe.options].forEach((o, i) => { o.textContent = table[i].synopsis; });
    // A box of no size that clips it: the copy widens nothing.
    const box = document.createElement('div');
    box.style.cssText = 'position: absolute; width: 0; height: 0; overflow: hidden; ' +
      'visibility: hidden';
    box.append(probe);
    add.parentElement.append(box);
    const natural = probe.getBoundingClientRect().width;
    box.remove();
    const texts = natural > add.parentElement.clientWidth ? table.map((op) => op.name)
      : table.map((op) => op.synopsis);
    [...add.options].forEach((o, i) => {
      if (o.textContent !== texts[i]) o.textContent = texts[i];
    });
  }

  function setUp() {
    table = pkg.operations();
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
    fitOperationList();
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
      const started = performance.now();
      if (running) return;
      // A chain typed but not yet taken is taken first; one the reader refuses fails the run.
      if ($('chain-text').value !== builderText() && !useText($('chain-text').value)) {
        dropResult();
        return;
      }
      runPage(started);
    });
    $('save').addEventListener('click', savePng);
    // The run's end gives the focus back to Run.
    $('stop').addEventListener('click', stop);
    $('demo').addEventListener('click', openDemo);
    fileFrom($('open'), openPicture);
    fileFrom($('open-second'), openSecond);
    document.querySelectorAll('input[name="view"]').forEach((r) => r.addEventListener('change', () => {
      const split = document.querySelector('input[name="view"]:checked').value === 'split';
      $('split').hidden = !split;
      $('side').hidden = split;
      showPictures();
    }));
    $('divide').addEventListener('input', updateDivide);
    updateDivide();
    // A box that changes width (a window resized, a phone turned) draws its pictures again at
    // the new size; so does a window that changes height, which bounds a portrait picture.
    let relayout = 0;
    const again = () => {
      if (!relayout) relayout = requestAnimationFrame(() => {
        relayout = 0;
        showPictures();
        fitOperationList();
      });
    };
    const observer = new ResizeObserver(again);
    // What the page scrolls to (a control that takes the focus, the result) stops short of the
    // messages' line, which would cover it.
    new ResizeObserver(() => {
      document.documentElement.style.scrollPaddingBottom =
        `${document.querySelector('.status').offsetHeight}px`;
    }).observe(document.querySelector('.status'));
    for (const id of ['side', 'split', 'chain']) observer.observe($(id));
    window.addEventListener('resize', again);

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
    timeDecimals = clockDecimals();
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
    version: () => ready.then(() => pkg.version),
    // The table of operations the page is built from.
    operations: () => ready.then(() => pkg.operations()),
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
