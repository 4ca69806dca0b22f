// Exporting in the real window: every format written and compared with the source samples,
// the overwrite question, the completion screen, the file manager and a new session.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  answerQuestion,
  By,
  chooseOutputFolder,
  makeSession,
  openApp,
  openSession,
  readWav,
  screenshot,
  sleep,
  standInFileManager,
  until,
} from './support.mjs';

let opened;
let driver;
let root;
let fileManagerLog;
const session = () => join(root, 'gig');
const channels = 4;
const frames = 2 * 30000;

before(async () => {
  opened = await openApp({ prepare: (scratch) => (fileManagerLog = standInFileManager(scratch)) });
  driver = opened.driver;
  root = opened.scratch;
  makeSession(session(), '--channels', channels, '--files', '2', '--frames-per-file', frames / 2);
  await openSession(driver, session());
  // Channels 3 and 4 become one stereo track; the rest stay mono.
  const modes = await driver.findElements(By.css('.mode-select'));
  await (await modes[2].findElement(By.xpath("option[.='Stereo']"))).click();
  await driver.wait(async () => /stereo-right/.test(await (await driver.findElements(By.css('.track-row')))[3].getAttribute('class')), 15000);
});

after(async () => {
  await opened?.quit();
});

const css = (selector) => driver.findElement(By.css(selector));
const button = (label) => driver.wait(until.elementLocated(By.xpath(`//button[normalize-space(.)='${label}']`)), 10000);

// The source samples of one channel, read from the session's files in order.
function sourceChannel(channel) {
  const parts = readdirSync(session()).filter((n) => n.endsWith('.WAV')).sort().map((n) => readWav(join(session(), n)));
  const out = [];
  for (const part of parts) for (let f = 0; f < part.frames; f++) out.push(part.samples[f * part.channels + channel]);
  return out;
}

// What the back end writes for a 24-bit source sample in each format.
const expected = {
  int24: { tag: 1, bits: 24, convert: (v) => v },
  float32: { tag: 3, bits: 32, convert: (v) => Math.fround(v / 8388608) },
  int32: { tag: 1, bits: 32, convert: (v) => v * 256 },
};

function checkFile(file, format, sourceChannels) {
  const wav = readWav(file);
  const { tag, bits, convert } = expected[format];
  assert.deepEqual([wav.tag, wav.bits, wav.channels, wav.rate, wav.frames], [tag, bits, sourceChannels.length, 48000, frames], file);
  const sources = sourceChannels.map(sourceChannel);
  for (let f = 0; f < wav.frames; f++) {
    for (let c = 0; c < sourceChannels.length; c++) {
      const want = convert(sources[c][f]);
      if (wav.samples[f * wav.channels + c] !== want) {
        assert.fail(`${file}: frame ${f} channel ${c} holds ${wav.samples[f * wav.channels + c]}, expected ${want}`);
      }
    }
  }
}

async function goToExport() {
  await (await button('Export 3 Track(s)')).click();
  await driver.wait(until.elementLocated(By.css('.export-panel')), 15000);
}

async function chooseFormat(index) {
  await (await driver.findElements(By.css('.format-option input')))[index].click();
}

async function startAndFinish() {
  await (await css('.export-btn')).click();
  await driver.wait(until.elementLocated(By.css('.done-section')), 60000);
}

describe('export view', () => {
  test('each format writes one file per track that holds exactly the source samples', async () => {
    await goToExport();
    await screenshot(driver, 'export');
    for (const [index, format] of ['int24', 'float32', 'int32'].entries()) {
      const out = join(root, `out-${format}`);
      mkdirSync(out);
      await chooseOutputFolder(driver, out);
      await (await driver.findElements(By.css('.suffix-option input')))[0].click();
      await chooseFormat(index);
      assert.equal(await (await css('.filename-preview code')).getText(), 'Ch 1.wav');
      await startAndFinish();
      assert.deepEqual(readdirSync(out).sort(), ['Ch 1.wav', 'Ch 2.wav', 'Ch 3.wav']);
      checkFile(join(out, 'Ch 1.wav'), format, [0]);
      checkFile(join(out, 'Ch 2.wav'), format, [1]);
      checkFile(join(out, 'Ch 3.wav'), format, [2, 3]);
      assert.equal(await (await css('.done-msg')).getText(), '3 file(s) exported to:');
      if (format === 'int24') await screenshot(driver, 'export-complete');
      await (await button('Back to Configure')).click();
      await goToExport();
    }
  });

  test('the chosen format is remembered for the next visit', async () => {
    const checked = await driver.executeScript(
      `return [...document.querySelectorAll('.format-option input')].map((r) => r.checked);`,
    );
    assert.deepEqual(checked, [false, false, true]);
    await chooseFormat(0);
  });

  test('existing files are named in a question; no leaves them, yes overwrites them', async () => {
    const out = join(root, 'out-int24');
    const before = statSync(join(out, 'Ch 1.wav')).mtimeMs;
    await chooseOutputFolder(driver, out);
    await (await driver.findElements(By.css('.suffix-option input')))[0].click();
    await (await css('.export-btn')).click();
    assert.equal(await answerQuestion(false), 'Overwrite Files?');
    await sleep(500);
    assert.equal(statSync(join(out, 'Ch 1.wav')).mtimeMs, before);
    assert.equal((await driver.findElements(By.css('.done-section'))).length, 0);
    await (await css('.export-btn')).click();
    assert.equal(await answerQuestion(true), 'Overwrite Files?');
    await driver.wait(until.elementLocated(By.css('.done-section')), 60000);
    assert.ok(statSync(join(out, 'Ch 1.wav')).mtimeMs > before);
    checkFile(join(out, 'Ch 3.wav'), 'int24', [2, 3]);
  });

  test('Open in Finder opens the output folder in the file manager', async () => {
    await (await button('Open in Finder')).click();
    await driver.wait(() => existsSync(fileManagerLog), 10000);
    assert.equal(readFileSync(fileManagerLog, 'utf8').trim(), join(root, 'out-int24'));
    assert.equal((await driver.findElements(By.css('.done-section .error'))).length, 0);
  });

  test('the date suffix goes into the file names', async () => {
    await (await button('Back to Configure')).click();
    await goToExport();
    const out = join(root, 'out-dated');
    mkdirSync(out);
    await chooseOutputFolder(driver, out);
    const date = (await (await driver.findElements(By.css('.suffix-option')))[1].getText()).match(/\((\d{8})\)/)[1];
    assert.equal(await (await css('.filename-preview code')).getText(), `Ch 1_${date}.wav`);
    await startAndFinish();
    assert.deepEqual(readdirSync(out).sort(), [`Ch 1_${date}.wav`, `Ch 2_${date}.wav`, `Ch 3_${date}.wav`]);
  });

  test('a folder that cannot be written reports the failure and keeps the form', async () => {
    await (await button('Back to Configure')).click();
    await goToExport();
    await chooseOutputFolder(driver, '/proc');
    await (await css('.export-btn')).click();
    const error = await driver.wait(until.elementLocated(By.css('.export-panel .error')), 15000);
    assert.match(await error.getText(), /^Export failed: /);
    assert.equal(await (await css('.export-btn')).isEnabled(), true);
    await screenshot(driver, 'export-failed');
  });

  test('New Session goes back to an empty load view', async () => {
    const out = join(root, 'out-last');
    mkdirSync(out);
    await chooseOutputFolder(driver, out);
    await startAndFinish();
    await (await button('New Session')).click();
    await driver.wait(until.elementLocated(By.css('.folder-select')), 15000);
    assert.equal(await (await css('.folder-input input')).getAttribute('value'), '');
    const steps = await driver.findElements(By.css('.phase-step'));
    assert.match(await steps[0].getAttribute('class'), /active/);
  });
});
