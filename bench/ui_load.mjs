// Load press to rows shown and to mini waveforms drawn, in the real window, on a one-hour,
// 64-channel, two-card session (sparse files: a one-second burst of noise every minute, holes
// between). Alternates the press of Load (A) with its anchor (B): the same two commands the
// view sends (load_session, generate_all_waveforms) called straight from the page, so the ratio
// A/B is what the interface adds. During A it records the display frames, to show that the
// window keeps drawing while the overview is computed.
//   bench/ui-bench.sh bench/ui_load.mjs [BUILD_DIR] [--rounds N]
import { readFileSync } from 'node:fs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { answerFolderDialog, By, makeSession, openApp, until } from './support.mjs';

const rounds = Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 5;
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const fmt = (ms) => `${ms.toFixed(0)} ms`;

const folder = mkdtempSync(join(tmpdir(), 'veldrane-ui-bench-'));
const card1 = join(folder, 'card1');
const card2 = join(folder, 'card2');
// 32 channels x 24-bit x 9 files of 19,200,000 frames: one hour at 48 kHz on each card.
const layout = ['--channels', 32, '--files', 9, '--frames-per-file', 19200000, '--sparse', '2880000:48000'];
makeSession(card1, ...layout, '--log-mode', 3);
makeSession(card2, ...layout, '--channel-offset', 32, '--log-mode', 4);

console.log(`ui_load: 64 channels, 1 h, 2 cards (sparse), ${rounds} rounds; load average at start ${loadavg()}`);
const { driver, quit } = await openApp();
const results = { rows: [], drawn: [], anchor: [], longestFrame: [], slowFrames: [], anchorLongest: [] };
try {
  for (let round = 0; round < rounds; round++) {
    // A: the user's press of Load, folders picked in the dialogs beforehand (not timed).
    const box = await driver.findElement(By.css('.mode-toggle input'));
    if (!(await box.isSelected())) await box.click();
    const browse = await driver.findElements(By.css('.folder-input button'));
    await browse[0].click();
    await answerFolderDialog(card1);
    await browse[1].click();
    await answerFolderDialog(card2);
    await driver.wait(async () => (await driver.findElement(By.css('.load-btn'))).isEnabled(), 5000);
    const a = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const frames = [];
      let rows = null;
      // A bar is white at 45 % opacity; the loading line (12 %) and the orange playhead are not.
      const drawn = (canvas) => {
        if (!canvas || !canvas.width) return false;
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 0; i < data.length; i += 4) {
          if (data[i] === 255 && data[i + 1] === 255 && data[i + 2] === 255 && data[i + 3] > 100 && data[i + 3] < 130) return true;
        }
        return false;
      };
      const start = performance.now();
      const tick = (now) => {
        frames.push(now);
        const found = document.querySelectorAll('.track-row');
        if (rows === null && found.length === 64) rows = now - start;
        const canvases = document.querySelectorAll('.mini-waveform canvas');
        // Every row redraws from the same store change; the last row drawn means all are.
        if (rows !== null && canvases.length === 64 && drawn(canvases[63])) {
          const all = [...canvases].every(drawn);
          const gaps = frames.slice(1).map((t, i) => t - frames[i]);
          done({ rows, drawn: now - start, all, longest: Math.max(...gaps, 0), slow: gaps.filter((g) => g > 50).length });
          return;
        }
        if (now - start > 60000) { done({ error: 'timed out' }); return; }
        requestAnimationFrame(tick);
      };
      document.querySelector('.load-btn').click();
      requestAnimationFrame(tick);`);
    if (a.error || !a.all) throw new Error(`round ${round}: ${a.error ?? 'not every mini waveform was drawn'}`);
    results.rows.push(a.rows);
    results.drawn.push(a.drawn);
    results.longestFrame.push(a.longest);
    results.slowFrames.push(a.slow);

    // B: the same two commands from the page, without the interface.
    const b = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const bridge = window.__veldrane;
       const frames = [];
       let running = true;
       const tick = (now) => { frames.push(now); if (running) requestAnimationFrame(tick); };
       requestAnimationFrame(tick);
       const start = performance.now();
       bridge.invoke('load_session', { sd1Path: arguments[0], sd2Path: arguments[1] })
         .then(() => bridge.invoke('generate_all_waveforms', { numPoints: 200 }))
         .then((overview) => {
           running = false;
           const gaps = frames.slice(1).map((t, i) => t - frames[i]);
           done({ ms: performance.now() - start, channels: overview.peaks.length, longest: Math.max(...gaps, 0) });
         }, (error) => done({ error }));`,
      card1,
      card2,
    );
    if (b.error || b.channels !== 64) throw new Error(`round ${round}: anchor failed: ${b.error}`);
    results.anchor.push(b.ms);
    results.anchorLongest.push(b.longest);
    console.log(
      `round ${round + 1}: rows shown ${fmt(a.rows)}, mini waveforms drawn ${fmt(a.drawn)} ` +
        `(longest frame ${fmt(a.longest)}, ${a.slow} frames over 50 ms); commands alone ${fmt(b.ms)} ` +
        `(longest frame ${fmt(b.longest)})`,
    );
    await driver.findElement(By.xpath("//button[normalize-space(.)='Back']")).click();
    await driver.wait(until.elementLocated(By.css('.folder-select')), 5000);
  }
  const ratios = results.drawn.map((ms, i) => ms / results.anchor[i]);
  console.log(`median: rows shown ${fmt(median(results.rows))}, mini waveforms drawn ${fmt(median(results.drawn))}, ` +
    `commands alone ${fmt(median(results.anchor))}`);
  console.log(`drawn / commands alone: median ${median(ratios).toFixed(2)} (per round ${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)})`);
  console.log(`longest frame during a load: median ${fmt(median(results.longestFrame))}, worst ${fmt(Math.max(...results.longestFrame))}; ` +
    `frames over 50 ms per load: median ${median(results.slowFrames)}; longest frame while the commands alone run: median ${fmt(median(results.anchorLongest))}`);
  console.log(`load average at end ${loadavg()}`);
} finally {
  await quit();
  rmSync(folder, { recursive: true, force: true });
}
