// The waveform timeline in the real window. Generate to drawn and the frame times run on a
// one-hour, 64-channel, two-card session (sparse files: a one-second burst of noise every minute,
// holes between; a marker every ten minutes).
//
// Frame times: the display-frame intervals (requestAnimationFrame deltas) while the page zooms
// with the wheel, pans with a Shift drag, drags a range handle (minimap shown) and plays, each
// alternated with the same number of idle frames (the anchor). The input events are dispatched
// in the page, one per display frame, so each frame carries an event's handling and redraw.
//
// Generate to drawn (warm peak cache): choosing the other reference channel, whose cache is in
// memory, until the first display frame that shows its waveform (A), alternated with the same
// three commands called straight from the page (B), so A/B is what the view adds. The
// 1,000,000-value answer of generate_waveform is timed alone and beside a JSON.parse of the same
// text in the page.
//
// First zoom, on a 4-channel, 6-second session with signal throughout: the longest display-frame
// interval after one wheel zoom in, from the whole recording, right after a Refresh (A: the
// minimap appears for a new overview), alternated with the same zoom again after Reset Zoom (B:
// the minimap appears for an overview it has shown).
//   bench/ui-bench.sh bench/ui_timeline.mjs [BUILD_DIR] [--rounds N] [--no-dmabuf] [--only PART]
// --only runs one part: generate, frames or first-zoom.
// --no-dmabuf starts the web view without its DMA-BUF renderer (WEBKIT_DISABLE_DMABUF_RENDERER),
// which on a display without a GPU draws canvases through software GL.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, chooseTwoCards, makeSession, openApp, openSession, until } from './support.mjs';

const rounds = Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 5;
const noDmabuf = process.argv.includes('--no-dmabuf');
const only = process.argv.includes('--only') ? process.argv[process.argv.indexOf('--only') + 1] : null;
if (only !== null && !['generate', 'frames', 'first-zoom'].includes(only)) throw new Error(`--only ${only}: not a part`);
const runs = (part) => only === null || only === part;
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const median = (values) => percentile(values, 50);
const ms = (value) => `${value.toFixed(1)} ms`;

const folder = mkdtempSync(join(tmpdir(), 'veldrane-timeline-bench-'));
const rate = 48000;

// In-page helpers: a display-frame recorder and synthetic input on the timeline.
const helpers = `
  const canvas = () => document.querySelector('.waveform-canvas');
  const box = () => canvas().getBoundingClientRect();
  const mouse = (target, type, x, extra = {}) => target.dispatchEvent(new MouseEvent(type, {
    clientX: box().left + x, clientY: box().top + 100, bubbles: true, cancelable: true, ...extra }));
  const key = (k) => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  // Runs step(i) once per display frame for n frames; gives the intervals between frames.
  const frames = (n, step) => new Promise((resolve) => {
    const times = [];
    const tick = (now) => {
      times.push(now);
      if (times.length > n) { resolve(times.slice(1).map((t, i) => t - times[i])); return; }
      step(times.length - 1);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  // Paints over the main canvas, so that a waveform seen afterwards is known to be a new one.
  const blank = () => {
    const c = canvas();
    const g = c.getContext('2d');
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.fillStyle = '#000000';
    g.fillRect(0, 0, c.width, c.height);
  };
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Notes when the first waveform column (a 1 px rectangle in a waveform colour) is drawn on the
  // main canvas, by a hook on fillRect, so nothing polls the canvas meanwhile. Gives that time, or
  // null when nothing was drawn within limitMs; the hook is gone either way.
  const firstColumnDrawn = async (action, limitMs) => {
    const proto = CanvasRenderingContext2D.prototype;
    const fillRect = proto.fillRect;
    const main = canvas();
    let drawnAt = null;
    proto.fillRect = function (x, y, w, h) {
      if (drawnAt === null && this.canvas === main && w === 1 && (this.fillStyle === '#ffffff' || this.fillStyle === '#dfe8f2')) drawnAt = performance.now();
      return fillRect.call(this, x, y, w, h);
    };
    const start = performance.now();
    action();
    while (drawnAt === null && performance.now() - start < limitMs) await pause(5);
    proto.fillRect = fillRect;
    return drawnAt;
  };
  // A waveform column is white (in the range) or #dfe8f2 (outside) in the middle band.
  const showsWaveform = () => {
    const c = canvas();
    const h = c.height;
    const data = c.getContext('2d').getImageData(0, Math.floor(h * 0.25), c.width, Math.floor(h * 0.5)).data;
    for (let i = 0; i < data.length; i += 4) if (data[i] > 220 && data[i + 1] > 220 && data[i + 2] > 235) return true;
    return false;
  };
`;

const scenarios = {
  zoom: `
    const w = box().width;
    return frames(120, (i) => {
      const inward = i % 40 < 20;
      canvas().dispatchEvent(new WheelEvent('wheel', { deltaY: inward ? -100 : 100, clientX: box().left + w * (0.2 + 0.6 * ((i * 7) % 40) / 40),
        clientY: box().top + 100, bubbles: true, cancelable: true }));
    });`,
  pan: `
    for (let i = 0; i < 12; i++) key('+');
    await pause(300);
    const w = box().width;
    mouse(canvas(), 'mousedown', w / 2, { shiftKey: true });
    const times = await frames(120, (i) => mouse(window, 'mousemove', w / 2 + 300 * Math.sin(i / 10)));
    mouse(window, 'mouseup', w / 2);
    button('Reset Zoom').click();
    return times;`,
  handle: `
    button('Reset Range').click();
    for (let i = 0; i < 4; i++) key('+');
    key('Home');
    await pause(300);
    const w = box().width;
    mouse(canvas(), 'mousedown', 1);
    const times = await frames(120, (i) => mouse(window, 'mousemove', 1 + (w - 40) * (0.5 - 0.5 * Math.cos(i / 12))));
    mouse(window, 'mouseup', 1);
    button('Reset Zoom').click();
    return times;`,
  play: `
    const w = box().width;
    mouse(canvas(), 'mousedown', w * 0.1);
    mouse(window, 'mouseup', w * 0.1);
    button('▶ Play').click();
    while (!button('■ Stop')) await pause(10);
    const times = await frames(120, () => {});
    button('■ Stop').click();
    while (!button('▶ Play')) await pause(10);
    return times;`,
  idle: `return frames(120, () => {});`,
};

// The first zoom: ready for it (A after a Refresh, B after Reset Zoom alone), then one wheel zoom in
// at the middle of the canvas and the longest frame interval of the next 40. The Refresh gives the
// longest frame interval in the half second after the new overview is first drawn on the main
// canvas (noted by a hook on fillRect, as for Generate), where work done ahead of the zoom falls.
const firstZoom = {
  refresh: `
    button('Reset Zoom').click();
    await frames(5, () => {});
    const drawnAt = await firstColumnDrawn(() => button('Refresh').click(), 60000);
    if (drawnAt === null) throw new Error('the waveform was never drawn again');
    const times = [drawnAt];
    await new Promise((resolve) => {
      const tick = (now) => {
        times.push(now);
        if (now - drawnAt > 500) resolve();
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    while (!button('Refresh') || button('Refresh').disabled) await pause(20);
    await pause(500);
    await frames(10, () => {});
    return Math.max(...times.slice(1).map((t, i) => t - times[i]));`,
  resetZoom: `
    button('Reset Zoom').click();
    await pause(500);
    await frames(10, () => {});`,
  zoom: `
    if (document.querySelector('.minimap-canvas')) throw new Error('the minimap was shown before the zoom');
    const times = await frames(40, (i) => {
      if (i === 0) canvas().dispatchEvent(new WheelEvent('wheel', { deltaY: -100, clientX: box().left + box().width / 2,
        clientY: box().top + 100, bubbles: true, cancelable: true }));
    });
    if (!document.querySelector('.minimap-canvas')) throw new Error('the zoom showed no minimap');
    return Math.max(...times);`,
};

async function inPage(driver, body, ...args) {
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = [...arguments].slice(0, -1);
     ${helpers}
     (async () => { ${body} })().then((value) => done({ value }), (error) => done({ error: String(error && error.stack || error) }));`,
    ...args,
  );
  if (!result) throw new Error(`the page gave no answer to: ${body.trim().slice(0, 80)}`);
  if (result.error) throw new Error(result.error);
  return result.value;
}

const environment = {
  ALSA_CONFIG_PATH: process.env.VELDRANE_ALSA_FILE_SINK,
  ALSA_SINK_FILE: join(folder, 'played.wav'),
  ...(noDmabuf ? { WEBKIT_DISABLE_DMABUF_RENDERER: '1' } : {}),
};

// Generate to drawn and the frame times, on the one-hour session.
async function timelineOfAnHour() {
  const card1 = join(folder, 'card1');
  const card2 = join(folder, 'card2');
  const markers = [1, 2, 3, 4, 5].map((tenMinutes) => tenMinutes * 600 * rate).join(',');
  // 32 channels x 24-bit x 9 files of 19,200,000 frames: one hour at 48 kHz on each card.
  const layout = ['--channels', 32, '--files', 9, '--frames-per-file', 19200000, '--sparse', '2880000:48000'];
  makeSession(card1, ...layout, '--log-mode', 3, '--markers', markers);
  makeSession(card2, ...layout, '--channel-offset', 32, '--log-mode', 4);
  console.log('one-hour session: 64 channels, 2 cards (sparse)');
  const { driver, quit } = await openApp({ env: environment });
  try {
    await chooseTwoCards(driver, card1, card2);
    await (await driver.findElement(By.css('.load-btn'))).click();
    await driver.wait(until.elementLocated(By.css('.waveform-timeline .btn-primary')), 60000);

    // Both reference channels once, cold: this builds their peak caches.
    const cold = [];
    for (const channel of [0, 1]) {
      cold.push(
        await inPage(
          driver,
          `const select = document.querySelector('.ref-select');
           select.value = String(args[0]);
           select.dispatchEvent(new Event('change', { bubbles: true }));
           if (canvas()) blank();
           const start = performance.now();
           if (args[0] === 0) document.querySelector('.waveform-controls .btn-primary').click();
           while (!button('Refresh') || button('Refresh').disabled) await pause(20);
           while (!showsWaveform()) await pause(20);
           return performance.now() - start;`,
          channel,
        ),
      );
    }
    console.log(`cold generation (peak cache built from the files): channel 1 ${ms(cold[0])}, channel 2 ${ms(cold[1])}`);

    const generate = { view: [], commands: [], waveform: [], parse: [] };
    let channel = 0;
    for (let round = 0; round < (runs('generate') ? rounds : 0); round++) {
      channel = 1 - channel;
      // A: the user chooses the other channel; the time runs from the choice to the display frame
      // after the first waveform column is drawn.
      const a = await inPage(
        driver,
        `const select = document.querySelector('.ref-select');
         select.value = String(args[0]);
         const start = performance.now();
         const drawnAt = await firstColumnDrawn(() => select.dispatchEvent(new Event('change', { bubbles: true })), 30000);
         if (drawnAt === null) return -1;
         return new Promise((resolve) => requestAnimationFrame((now) => resolve(now - start)));`,
        channel,
      );
      if (a < 0) throw new Error(`round ${round}: the waveform never showed`);
      // B: the same commands from the page: cache (in memory), overview, the first detail.
      const b = await inPage(
        driver,
        `const bridge = window.__veldrane;
         const c = args[0];
         const width = canvas().clientWidth;
         const progress = bridge.openChannel(() => {});
         const start = performance.now();
         await bridge.invoke('ensure_peak_cache_for_channel', { channelIndex: c, onProgress: { __veldraneChannel: progress } });
         const before = performance.now();
         const overview = await bridge.invoke('generate_waveform', { channelIndex: c, numPoints: 500000 });
         const waveform = performance.now() - before;
         const total = overview.total_frames;
         await bridge.invoke('generate_waveform_range', { channelIndex: c, startFrame: 0, endFrame: total, numPoints: Math.max(3 * width, 2000) });
         const commands = performance.now() - start;
         bridge.closeChannel(progress);
         const text = JSON.stringify(overview);
         const parseStart = performance.now();
         const parsed = JSON.parse(text);
         const parse = performance.now() - parseStart;
         return { commands, waveform, parse, values: parsed.peaks.length, bytes: text.length };`,
        channel,
      );
      generate.view.push(a);
      generate.commands.push(b.commands);
      generate.waveform.push(b.waveform);
      generate.parse.push(b.parse);
      console.log(
        `round ${round + 1}: channel ${channel + 1} chosen to drawn ${ms(a)}; commands alone ${ms(b.commands)} ` +
          `(generate_waveform ${ms(b.waveform)} for ${b.values} values, ${(b.bytes / 1e6).toFixed(1)} MB as JSON; JSON.parse of it ${ms(b.parse)})`,
      );
    }

    const frameTimes = { idle: [] };
    for (let round = 0; round < (runs('frames') ? rounds : 0); round++) {
      for (const name of ['zoom', 'pan', 'handle', 'play']) {
        frameTimes.idle.push(...(await inPage(driver, scenarios.idle)));
        const times = await inPage(driver, scenarios[name]);
        (frameTimes[name] ??= []).push(...times);
      }
    }

    if (generate.view.length > 0) {
      console.log(`generate to drawn, warm: median ${ms(median(generate.view))} (worst ${ms(Math.max(...generate.view))}); ` +
        `commands alone ${ms(median(generate.commands))}; ratio ${(median(generate.view) / median(generate.commands)).toFixed(2)}`);
      console.log(`generate_waveform (500,000 points): median ${ms(median(generate.waveform))}; JSON.parse of the same text ${ms(median(generate.parse))}`);
    }
    const idle95 = frameTimes.idle.length > 0 ? percentile(frameTimes.idle, 95) : 0;
    for (const [name, times] of Object.entries(frameTimes)) {
      if (times.length === 0) continue;
      const p95 = percentile(times, 95);
      console.log(
        `frames ${name.padEnd(6)}: ${String(times.length).padStart(4)} frames, median ${ms(median(times))}, p95 ${ms(p95)}, ` +
          `max ${ms(Math.max(...times))}, over 16.7 ms ${((100 * times.filter((t) => t > 16.7).length) / times.length).toFixed(1)} %` +
          (name === 'idle' ? '' : `; p95 / idle p95 ${(p95 / idle95).toFixed(2)}`),
      );
    }
  } finally {
    await quit();
  }
}

// The first zoom, on a short session with signal in every overview value (4 channels, 6 s of
// noise that swells and fades): the overview repeats the peak cache's buckets up to 500,000
// points, so every one of its 1,000,000 values is a bar of some height.
async function firstZoomOfAShortSession() {
  const card = makeSession(join(folder, 'short'), '--channels', 4, '--frames-per-file', 6 * rate, '--shaped');
  console.log('short session: 4 channels, 6 s, signal throughout');
  const { driver, quit } = await openApp({ env: environment });
  try {
    await openSession(driver, card);
    await inPage(
      driver,
      `document.querySelector('.waveform-controls .btn-primary').click();
       while (!button('Refresh') || button('Refresh').disabled) await pause(20);
       await pause(500);`,
    );
    const zoomGaps = { refresh: [], first: [], later: [] };
    for (let round = 0; round < rounds; round++) {
      zoomGaps.refresh.push(await inPage(driver, firstZoom.refresh));
      zoomGaps.first.push(await inPage(driver, firstZoom.zoom));
      await inPage(driver, firstZoom.resetZoom);
      zoomGaps.later.push(await inPage(driver, firstZoom.zoom));
      console.log(
        `round ${round + 1}: longest frame after the first zoom since Refresh ${ms(zoomGaps.first.at(-1))}, ` +
          `after a later zoom ${ms(zoomGaps.later.at(-1))}; ratio ${(zoomGaps.first.at(-1) / zoomGaps.later.at(-1)).toFixed(2)}; ` +
          `in the half second after Refresh drew ${ms(zoomGaps.refresh.at(-1))}`,
      );
    }
    const ratios = zoomGaps.first.map((gap, i) => gap / zoomGaps.later[i]);
    console.log(
      `first zoom since Refresh: longest frame median ${ms(median(zoomGaps.first))} (worst ${ms(Math.max(...zoomGaps.first))}); ` +
        `later zoom ${ms(median(zoomGaps.later))} (worst ${ms(Math.max(...zoomGaps.later))}); ` +
        `ratio median ${median(ratios).toFixed(2)} (${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)}); ` +
        `in the half second after Refresh drew ${ms(median(zoomGaps.refresh))} (worst ${ms(Math.max(...zoomGaps.refresh))})`,
    );
  } finally {
    await quit();
  }
}

console.log(`ui_timeline: ${rounds} rounds, ${noDmabuf ? 'without' : 'with'} the DMA-BUF renderer; load average at start ${loadavg()}`);
try {
  if (runs('generate') || runs('frames')) await timelineOfAnHour();
  if (runs('first-zoom')) await firstZoomOfAShortSession();
  console.log(`load average at end ${loadavg()}`);
} finally {
  rmSync(folder, { recursive: true, force: true });
}
