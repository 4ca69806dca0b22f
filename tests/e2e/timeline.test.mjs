// The waveform timeline in the real window: generating with progress, zooming, dragging the
// handles, typing times, snapping onto the edges of a tone, marker segments, playing, a
// snapshot's range, and an export of exactly the chosen range.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  By,
  canvasDrawn,
  chooseOutputFolder,
  control,
  here,
  invoke,
  Key,
  makeSession,
  openApp,
  openSession,
  readWav,
  screenshot,
  sleep,
  until,
} from './support.mjs';

// Ten seconds at 48 kHz on two files: silence, a tone from frame 96012 (2.00025 s) up to frame
// 336000 (7 s), silence; markers at 3 s and 6 s.
const rate = 48000;
const total = 480000;
const toneFrom = 96012;
const toneTo = 336000;

let opened;
let driver;
let root;
const session = () => join(root, 'show');

const css = (selector) => driver.findElement(By.css(selector));
const all = (selector) => driver.findElements(By.css(selector));
const button = (label) => driver.wait(until.elementLocated(By.xpath(`//button[normalize-space(.)='${label}']`)), 10000);
const fieldValues = async () => Promise.all((await all('.time-input')).map((e) => e.getAttribute('value')));

async function waitForFields(start, end, timeout = 10000) {
  await driver.wait(async () => {
    const [s, e] = await fieldValues();
    return s === start && e === end;
  }, timeout, `fields never read ${start} - ${end}; they read ${(await fieldValues()).join(' - ')}`);
}

// Pointer actions in viewport coordinates: press at (x0, y), move in steps, release at (x1, y).
async function dragOn(x0, x1, y, steps = 8) {
  let actions = driver.actions({ async: true }).move({ x: Math.round(x0), y: Math.round(y) }).press();
  for (let i = 1; i <= steps; i++) actions = actions.move({ x: Math.round(x0 + ((x1 - x0) * i) / steps), y: Math.round(y), duration: 30 });
  await actions.release().perform();
}

async function clickAt(x, y) {
  await driver.actions({ async: true }).move({ x: Math.round(x), y: Math.round(y) }).press().release().perform();
}

// Keys as the user types them with nothing focused, so they reach the window.
async function pressKeys(...keys) {
  await driver.executeScript('document.activeElement?.blur();');
  let actions = driver.actions({ async: true });
  for (const key of keys) actions = actions.sendKeys(key);
  await actions.perform();
}

const mainRect = async () => (await css('.waveform-canvas')).getRect();

before(async () => {
  const sinkDir = mkdtempSync(join(tmpdir(), 'veldrane-sink-'));
  opened = await openApp({
    env: { ALSA_CONFIG_PATH: join(here, '..', 'audio', 'alsa-file-sink.conf'), ALSA_SINK_FILE: join(sinkDir, 'played.wav') },
  });
  driver = opened.driver;
  root = opened.scratch;
  makeSession(session(), '--channels', '2', '--files', '2', '--frames-per-file', total / 2, '--tone', `${toneFrom}:${toneTo}`, '--markers', `${3 * rate},${6 * rate}`);
  const stored = await invoke(driver, 'save_snapshot', {
    sessionFolder: session(),
    snapshot: { name: 'Verse', created_at: '2026-12-14T10:00:00.000Z', start_frame: 48000, end_frame: 120000, ref_channel: 1, tracks: [] },
    overwrite: false,
  });
  assert.equal(stored.ok, true, String(stored.error));
  await openSession(driver, session());
});

after(async () => {
  await opened?.quit();
});

describe('waveform timeline', () => {
  test('generates the reference waveform with progress and shows the whole recording as the range', async () => {
    assert.match(await (await css('.waveform-placeholder')).getText(), /^Select a reference channel/);
    // The overlay may come and go between two polls, so the page records every label it shows.
    // So does every easing of the progress fill (none: the bar follows its figure at once).
    await driver.executeScript(`
      window.__overlayTexts = [];
      window.__overlayEasing = new Set();
      new MutationObserver(() => {
        const label = document.querySelector('.peak-overlay-label');
        if (label && window.__overlayTexts.at(-1) !== label.textContent) window.__overlayTexts.push(label.textContent);
        const fill = document.querySelector('.peak-overlay-fill');
        if (fill) window.__overlayEasing.add(getComputedStyle(fill).transitionDuration);
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);
    await (await button('Generate Waveform')).click();
    await button('Refresh');
    const seen = await driver.executeScript('return window.__overlayTexts;');
    assert.equal(seen[0], 'Checking waveform cache...');
    assert.ok(seen.some((text) => /^Analyzing waveform\.\.\. \d+\.\d%$/.test(text) || text === 'Waveform ready'), seen.join(' | '));
    assert.deepEqual(await driver.executeScript('return [...window.__overlayEasing];'), ['0s']);
    await waitForFields('00:00:00.000', '00:00:10.000');
    assert.equal(await (await css('.duration-label')).getText(), 'Duration: 00:00:10.000');
    await driver.wait(() => canvasDrawn(driver, css('.waveform-canvas')), 15000);
    assert.equal((await all('.minimap-canvas')).length, 0);
    await sleep(300);
    await screenshot(driver, 'timeline-generated');
  });

  test('draws the first wheel zoom after Generate at once, and the minimap moves no control', async () => {
    const controls = await css('.range-controls');
    const before = await controls.getRect();
    const shown = await driver.takeScreenshot();
    await driver.executeScript(`
      const canvas = document.querySelector('.waveform-canvas');
      const box = canvas.getBoundingClientRect();
      canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, clientX: box.left + box.width / 2, clientY: box.top + 50, bubbles: true, cancelable: true }));`);
    // A few display frames, and no other input meanwhile.
    await sleep(150);
    assert.notEqual(await driver.takeScreenshot(), shown, 'the zoom was not drawn');
    await driver.wait(until.elementLocated(By.css('.minimap-canvas')), 5000);
    assert.deepEqual(await controls.getRect(), before, 'the controls moved when the minimap appeared');
    await (await button('Reset Zoom')).click();
    await driver.wait(async () => (await all('.minimap-canvas')).length === 0, 15000);
    assert.deepEqual(await controls.getRect(), before);
  });

  test('zooms in and out with the keys and the wheel; the minimap shows while zoomed', async () => {
    await pressKeys('+', '+', '+', '+');
    const minimap = await driver.wait(until.elementLocated(By.css('.minimap-canvas')), 15000);
    assert.equal(await (await button('Reset Zoom')).isEnabled(), true);
    await driver.wait(() => canvasDrawn(driver, minimap), 15000);
    await sleep(300);
    await screenshot(driver, 'timeline-zoomed');
    // The wheel over the main canvas: WebDriver has no wheel input here, so the page gets the event.
    const zoomText = () =>
      driver.executeScript(`
        const canvas = document.querySelector('.waveform-canvas');
        const box = canvas.getBoundingClientRect();
        canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: 120, clientX: box.left + box.width / 2, clientY: box.top + 50, bubbles: true, cancelable: true }));`);
    for (let i = 0; i < 12; i++) await zoomText();
    await driver.wait(async () => (await all('.minimap-canvas')).length === 0, 15000);
    assert.equal(await (await button('Reset Zoom')).isEnabled(), false);
  });

  test('drags both handles with the pointer; they stay on frames and show a drag label', async () => {
    const rect = await mainRect();
    const y = rect.y + rect.height / 2;
    await dragOn(rect.x + 1, rect.x + rect.width * 0.2, y);
    let [start, end] = await fieldValues();
    const startSeconds = Number(start.slice(6));
    assert.ok(Math.abs(startSeconds - 2) < 0.05, start);
    assert.equal(end, '00:00:10.000');
    // Hold the end handle mid-drag for a screenshot with its label.
    await driver
      .actions({ async: true })
      .move({ x: Math.round(rect.x + rect.width - 1), y: Math.round(y) })
      .press()
      .move({ x: Math.round(rect.x + rect.width * 0.9), y: Math.round(y), duration: 50 })
      .move({ x: Math.round(rect.x + rect.width * 0.8), y: Math.round(y), duration: 50 })
      .perform();
    await sleep(200);
    await screenshot(driver, 'timeline-drag-end');
    await driver.actions({ async: true }).release().perform();
    [start, end] = await fieldValues();
    assert.ok(Math.abs(Number(end.slice(6)) - 8) < 0.05, end);
    // Dragging the start handle past the end handle stops one frame short of it.
    await dragOn(rect.x + rect.width * 0.2, rect.x + rect.width * 0.95, y);
    const [s2, e2] = await fieldValues();
    assert.equal(e2, end);
    assert.ok(Number(e2.slice(6)) - Number(s2.slice(6)) <= 0.001 + 1e-9, `${s2} ${e2}`);
  });

  test('takes a typed start time on Enter and leaves a text that does not read', async () => {
    await (await button('Reset Range')).click();
    await waitForFields('00:00:00.000', '00:00:10.000');
    const [start] = await all('.time-input');
    await start.clear();
    await start.sendKeys('1,5', Key.ENTER);
    await waitForFields('00:00:01.500', '00:00:10.000');
    await start.clear();
    await start.sendKeys('1:2:3:4', Key.ENTER);
    await sleep(200);
    assert.deepEqual(await fieldValues(), ['1:2:3:4', '00:00:10.000']);
  });

  test('snaps start and end onto the edges of the tone', async () => {
    await (await button('Reset Range')).click();
    await (await button('⇥ Snap')).click();
    await waitForFields('00:00:02.000', '00:00:10.000');
    await (await button('Snap ⇤')).click();
    await waitForFields('00:00:02.000', '00:00:07.000');
    assert.equal(await (await css('.duration-label')).getText(), 'Duration: 00:00:05.000');
    await sleep(300);
    await screenshot(driver, 'timeline-snapped');
  });

  test('exports exactly the snapped range', async () => {
    await (await button('Export 2 Track(s)')).click();
    await driver.wait(until.elementLocated(By.css('.export-panel')), 15000);
    const out = join(root, 'out');
    mkdirSync(out);
    await chooseOutputFolder(driver, out);
    await (await all('.suffix-option input'))[0].click();
    // The bar follows the percent it shows: no easing of the fill.
    await driver.executeScript(`
      window.__progressEasing = new Set();
      new MutationObserver(() => {
        const fill = document.querySelector('.progress-fill');
        if (fill) window.__progressEasing.add(getComputedStyle(fill).transitionDuration);
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);
    await (await css('.export-btn')).click();
    await driver.wait(until.elementLocated(By.css('.done-section')), 60000);
    assert.deepEqual(await driver.executeScript('return [...window.__progressEasing];'), ['0s']);
    assert.deepEqual(readdirSync(out).sort(), ['Ch 1.wav', 'Ch 2.wav']);
    const sources = readdirSync(session())
      .filter((n) => n.endsWith('.WAV'))
      .sort()
      .map((n) => readWav(join(session(), n)));
    const source = (channel, frame) => {
      const part = sources[Math.floor(frame / (total / 2))];
      return part.samples[(frame % (total / 2)) * part.channels + channel];
    };
    for (const [channel, name] of ['Ch 1.wav', 'Ch 2.wav'].entries()) {
      const wav = readWav(join(out, name));
      assert.equal(wav.frames, toneTo - toneFrom, name);
      for (let f = 0; f < wav.frames; f++) {
        if (wav.samples[f] !== source(channel, toneFrom + f)) assert.fail(`${name}: frame ${f} differs from source frame ${toneFrom + f}`);
      }
      assert.notEqual(wav.samples[0], 0, 'the first exported frame is the first frame of the tone');
      assert.equal(source(channel, toneFrom - 1), 0);
    }
    await (await button('Back to Configure')).click();
    await driver.wait(until.elementLocated(By.css('.waveform-canvas')), 15000);
    // The range outlives the view.
    await waitForFields('00:00:02.000', '00:00:07.000');
  });

  test('picks the stretch between two markers', async () => {
    const select = await css('.tag-segment-select');
    const options = await Promise.all((await select.findElements(By.css('option'))).map((o) => o.getText()));
    assert.deepEqual(options, ['Tag Segments', 'Start → Tag 1 (0:00~0:03)', 'Tag 1 → 2 (0:03~0:06)', 'Tag 2 → End (0:06~0:10)']);
    await (await select.findElement(By.xpath("option[.='Tag 1 → 2 (0:03~0:06)']"))).click();
    await waitForFields('00:00:03.000', '00:00:06.000');
    assert.equal(await select.getAttribute('value'), '');
    assert.equal(await (await button('Reset Zoom')).isEnabled(), true);
    await sleep(300);
    await screenshot(driver, 'timeline-segment');
  });

  test('plays from the playhead with a moving cursor and stops', async () => {
    await (await button('Reset Zoom')).click();
    const rect = await mainRect();
    await clickAt(rect.x + rect.width * 0.4, rect.y + rect.height / 2);
    const play = await button('▶ Play');
    assert.equal(await play.isEnabled(), true);
    await play.click();
    await button('■ Stop');
    // The playhead moves: the canvas changes between two looks.
    const picture = () => driver.executeScript(`return document.querySelector('.waveform-canvas').toDataURL();`);
    const first = await picture();
    await sleep(600);
    assert.notEqual(await picture(), first);
    await screenshot(driver, 'timeline-playing');
    await (await button('■ Stop')).click();
    await button('▶ Play');
    // Space toggles as well, from anywhere but a field or a button.
    await pressKeys(' ');
    await button('■ Stop');
    await pressKeys(' ');
    await button('▶ Play');
  });

  test('Space plays after a button was clicked, and a press on the waveform takes the focus from it', async () => {
    const rect = await mainRect();
    const y = rect.y + rect.height / 2;
    await (await button('Reset Range')).click();
    await dragOn(rect.x + 1, rect.x + rect.width * 0.3, y);
    await clickAt(rect.x + rect.width * 0.5, y);
    const [start, end] = await fieldValues();
    // Space as typed, with the focus where the clicks left it.
    await driver.actions({ async: true }).sendKeys(' ').perform();
    await button('■ Stop');
    assert.deepEqual(await fieldValues(), [start, end], 'Space pressed Reset Range again');
    await driver.actions({ async: true }).sendKeys(' ').perform();
    await button('▶ Play');
  });

  test('a right-button press sets the playhead like any press', async () => {
    const rect = await mainRect();
    const picture = () => driver.executeScript(`return document.querySelector('.waveform-canvas').toDataURL();`);
    const before = await picture();
    await driver
      .actions({ async: true })
      .move({ x: Math.round(rect.x + rect.width * 0.2), y: Math.round(rect.y + rect.height / 2) })
      .press(2)
      .release(2)
      .perform();
    await driver.wait(async () => (await picture()) !== before, 5000, 'the playhead did not move');
    await (await button('▶ Play')).click();
    await button('■ Stop');
    await (await button('■ Stop')).click();
    await button('▶ Play');
  });

  test('after a mode chosen with the pointer, the arrow keys move the view, not the mode', async () => {
    await pressKeys('+', '+', '+');
    const mode = await control(driver, 'combobox', 'Mode of Ch 1');
    await (await mode.findElement(By.xpath("option[.='Mono']"))).click();
    const rect = await mainRect();
    const view = () => driver.executeScript(`return document.querySelector('.minimap-canvas')?.toDataURL() ?? null;`);
    await clickAt(rect.x + rect.width * 0.5, rect.y + rect.height / 2);
    const before = await view();
    await driver.actions({ async: true }).sendKeys(Key.ARROW_RIGHT).perform();
    await driver.wait(async () => (await view()) !== before, 5000, 'the view did not move');
    assert.equal(await mode.getAttribute('value'), 'Mono');
    assert.doesNotMatch(await (await all('.track-row'))[1].getAttribute('class'), /stereo-right/);
    await (await button('Reset Zoom')).click();
  });

  test('Space on a clicked row checkbox ticks it and plays nothing; after a press on the waveform it plays', async () => {
    const rect = await mainRect();
    await clickAt(rect.x + rect.width * 0.4, rect.y + rect.height / 2);
    const box = await control(driver, 'checkbox', 'Export Ch 1');
    await box.click();
    assert.equal(await box.isSelected(), false);
    // Every text the play button shows from here on, recorded in the page.
    await driver.executeScript(`
      const play = document.querySelector('.action-group--play button');
      window.__playTexts = [];
      new MutationObserver(() => window.__playTexts.push(play.textContent)).observe(play, { subtree: true, childList: true, characterData: true });`);
    await driver.actions({ async: true }).sendKeys(' ').perform();
    await driver.wait(async () => box.isSelected(), 5000, 'Space did not tick the focused checkbox');
    // The key's press was handled before the box ticked, so a playback it started has sent its
    // command; the application answers commands in order, so once a later one has answered,
    // that playback would be shown.
    assert.equal((await invoke(driver, 'get_session_info')).ok, true);
    assert.deepEqual(await driver.executeScript('return window.__playTexts;'), []);
    assert.equal(await (await css('.action-group--play button')).getText(), '▶ Play');
    await clickAt(rect.x + rect.width * 0.4, rect.y + rect.height / 2);
    await driver.actions({ async: true }).sendKeys(' ').perform();
    await button('■ Stop');
    assert.equal(await box.isSelected(), true);
    await driver.actions({ async: true }).sendKeys(' ').perform();
    await button('▶ Play');
    // The playback asked for and its end, and nothing a late answer to the first Space showed.
    assert.deepEqual(await driver.executeScript('return window.__playTexts;'), ['■ Stop', '▶ Play']);
  });

  test('an applied snapshot shows its range and regenerates for its channel', async () => {
    const select = await css('.snapshot-select');
    await (await select.findElement(By.xpath("option[.='Verse']"))).click();
    await waitForFields('00:00:01.000', '00:00:02.500');
    await driver.wait(async () => (await (await css('.ref-select')).getAttribute('value')) === '1', 15000);
    await button('Refresh');
    assert.equal(await (await css('.duration-label')).getText(), 'Duration: 00:00:01.500');
    await driver.wait(() => canvasDrawn(driver, css('.waveform-canvas')), 15000);
    await sleep(300);
    await screenshot(driver, 'timeline-snapshot');
  });
});
