// Loading sessions in the real window: the folder dialogs answered by key presses, one and two
// cards, the refusals of a card loaded in the wrong slot, and the track list that follows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  answerFolderDialog,
  boxes,
  By,
  cancelDialog,
  control,
  coveredControls,
  makeSession,
  miniWaveformsDrawn,
  openApp,
  screenshot,
  until,
} from './support.mjs';

let opened;
let driver;
let root;

before(async () => {
  opened = await openApp();
  driver = opened.driver;
  root = opened.scratch;
  makeSession(join(root, 'one'), '--channels', '8', '--files', '2', '--frames-per-file', '96000', '--silent-channels', '5', '--markers', '48000,144000');
  makeSession(join(root, 'card1'), '--channels', '4', '--files', '2', '--frames-per-file', '48000', '--log-mode', '3');
  makeSession(join(root, 'card2'), '--channels', '4', '--files', '2', '--frames-per-file', '48000', '--channel-offset', '4', '--log-mode', '4');
  // A second card of another recording: three files where the first card has two.
  makeSession(join(root, 'longer2'), '--channels', '4', '--files', '3', '--frames-per-file', '48000', '--channel-offset', '4', '--log-mode', '4');
  makeSession(join(root, 'mismatch'), '--channels', '2', '--files', '2', '--frames-per-file', '48000', '--log-files', '3');
  // A first card whose log counts a file more than the card holds.
  makeSession(join(root, 'short1'), '--channels', '4', '--files', '2', '--frames-per-file', '48000', '--log-mode', '3', '--log-files', '3');
});

after(async () => {
  await opened?.quit();
});

const css = (selector) => driver.findElement(By.css(selector));
const all = (selector) => driver.findElements(By.css(selector));
const text = async (selector) => (await css(selector)).getText();

async function buttonWithText(label) {
  return driver.wait(until.elementLocated(By.xpath(`//button[normalize-space(.)='${label}']`)), 10000);
}

async function browseRow(row, folder) {
  const mode64 = await (await control(driver, 'checkbox', '64-Channel Mode (2 SD Cards)')).isSelected();
  const label = row === 1 ? 'SD Card 2 (Ch 33-64)' : mode64 ? 'SD Card 1 (Ch 1-32)' : 'Recording Folder';
  await (await control(driver, 'button', `Browse for ${label}`)).click();
  await answerFolderDialog(folder);
  const field = await control(driver, 'textbox', label);
  await driver.wait(async () => (await field.getAttribute('value')) === folder, 15000);
}

async function setMode64(on) {
  const box = await control(driver, 'checkbox', '64-Channel Mode (2 SD Cards)');
  if ((await box.isSelected()) !== on) await box.click();
}

async function backToLoad() {
  await (await buttonWithText('Back')).click();
  await driver.wait(until.elementLocated(By.css('.folder-select')), 15000);
}

// Presses Load and gives the message shown; the Load button has not moved meanwhile.
async function loadAndWaitForError() {
  const load = await control(driver, 'button', 'Load Session');
  const before = await load.getRect();
  await load.click();
  const error = await driver.wait(until.elementLocated(By.css('.folder-select .error')), 15000);
  assert.deepEqual(await load.getRect(), before, 'the Load button moved under the pointer');
  return error.getText();
}

describe('load view', () => {
  test('a cancelled folder dialog changes nothing and Load stays disabled', async () => {
    await screenshot(driver, 'load-empty');
    await (await control(driver, 'button', 'Browse for Recording Folder')).click();
    await cancelDialog();
    assert.equal(await (await css('.folder-input input')).getAttribute('value'), '');
    assert.equal(await (await css('.load-btn')).isEnabled(), false);
  });

  test('a one-card session loads into one row per channel with drawn mini waveforms', async () => {
    await browseRow(0, join(root, 'one'));
    await screenshot(driver, 'load-picked');
    await (await css('.load-btn')).click();
    await driver.wait(until.elementLocated(By.css('.track-list')), 15000);
    const rows = await all('.track-row');
    assert.equal(rows.length, 8);
    assert.deepEqual(
      await Promise.all((await all('.ch-label')).map((e) => e.getText())),
      ['Ch 1', 'Ch 2', 'Ch 3', 'Ch 4', 'Ch 5', 'Ch 6', 'Ch 7', 'Ch 8'],
    );
    assert.equal(await text('.file-count'), 'SD1: 2 file(s)');
    assert.deepEqual(
      await Promise.all((await all('.session-stats .stat')).map((e) => e.getText())),
      ['8ch', '48khz', '24bit', '4s'],
    );
    // The overview arrives after the rows; then every row draws, and the silent channel is marked.
    await driver.wait(async () => (await all('.mini-waveform.silent')).length === 1, 15000);
    await driver.wait(() => miniWaveformsDrawn(driver), 15000);
    const silent = await all('.track-row .mini-waveform.silent');
    assert.equal(silent.length, 1);
    assert.equal(await (await buttonWithText('Disable Empty')).isEnabled(), true);
    const phases = await Promise.all((await all('.phase-step')).map((e) => e.getAttribute('class')));
    assert.match(phases[0], /done/);
    assert.match(phases[1], /active/);
    await screenshot(driver, 'configure');
  });

  test('Back shows the load view afresh', async () => {
    await backToLoad();
    assert.equal(await (await css('.folder-input input')).getAttribute('value'), '');
    assert.equal(await (await css('.mode-toggle input')).isSelected(), false);
  });

  test('the first card alone turns on 64-channel mode and asks for the second', async () => {
    await browseRow(0, join(root, 'card1'));
    const message = await loadAndWaitForError();
    assert.equal(message, '64-channel recording detected. Please also select the SD Card 2 folder.');
    assert.equal(await (await css('.mode-toggle input')).isSelected(), true);
    assert.equal((await all('.folder-row.absent')).length, 0);
    assert.equal(await (await css('.load-btn')).isEnabled(), false);
    await screenshot(driver, 'load-two-cards-needed');
  });

  test('swapped cards are refused', async () => {
    await browseRow(0, join(root, 'card2'));
    await browseRow(1, join(root, 'card1'));
    const message = await loadAndWaitForError();
    assert.equal(
      message,
      'SD1 and SD2 folders appear to be swapped. The folder in the SD1 slot is actually SD Card 2 (Ch 33-64). Please swap them and load again.',
    );
  });

  test('the second card alone is refused', async () => {
    await setMode64(false);
    const message = await loadAndWaitForError();
    assert.equal(message, 'This folder is SD Card 2 (Ch 33-64). Please select the SD Card 1 folder first.');
    assert.equal(await (await css('.mode-toggle input')).isSelected(), true);
  });

  test('two cards in the right slots load as one session of both cards\' channels', async () => {
    await browseRow(0, join(root, 'card1'));
    await browseRow(1, join(root, 'card2'));
    await screenshot(driver, 'load-two-cards');
    await (await css('.load-btn')).click();
    await driver.wait(until.elementLocated(By.css('.track-list')), 15000);
    assert.equal((await all('.track-row')).length, 8);
    assert.equal(await text('.file-count'), 'SD1: 2 file(s) | SD2: 2 file(s)');
    await driver.wait(() => miniWaveformsDrawn(driver), 15000);
    await backToLoad();
  });

  test('two cards of different lengths load with a warning until dismissed', async () => {
    await setMode64(true);
    await browseRow(0, join(root, 'card1'));
    await browseRow(1, join(root, 'longer2'));
    await (await css('.load-btn')).click();
    await driver.wait(until.elementLocated(By.css('.length-banner')), 15000);
    assert.equal(await text('.length-banner .mismatch-text'), 'The two cards differ in length (2s and 3s): they may come from different recordings.');
    assert.deepEqual(await coveredControls(driver), []);
    await screenshot(driver, 'configure-card-lengths');
    await (await control(driver, 'button', 'Dismiss')).click();
    assert.equal((await all('.length-banner')).length, 0);
    await backToLoad();
  });

  test('a file count that differs from the session log shows a warning until dismissed', async () => {
    await browseRow(0, join(root, 'mismatch'));
    await (await css('.load-btn')).click();
    const banner = await driver.wait(until.elementLocated(By.css('.mismatch-banner')), 15000);
    assert.equal(await text('.mismatch-text'), 'WAV file count differs from SE_LOG.BIN record. Files may be missing.');
    assert.deepEqual(await coveredControls(driver), []);
    await screenshot(driver, 'configure-file-mismatch');
    await (await banner.findElement(By.css('button'))).click();
    assert.equal((await all('.mismatch-banner')).length, 0);
    await backToLoad();
  });

  test('every notice at once stands between the toolbar and the header, over no control', async () => {
    await setMode64(true);
    await browseRow(0, join(root, 'short1'));
    await browseRow(1, join(root, 'longer2'));
    await (await css('.load-btn')).click();
    await driver.wait(until.elementLocated(By.css('.length-banner')), 15000);
    // No waveform yet, so no range: saving a snapshot says so in the snapshot error line.
    await (await buttonWithText('Save current settings')).click();
    const name = await driver.wait(until.elementLocated(By.id('name-prompt-input')), 15000);
    await name.sendKeys('\uE007');
    await driver.wait(until.elementLocated(By.css('.snapshot-error')), 15000);
    assert.equal(await text('.snapshot-error span'), 'No range is set.');
    const notices = await all('.mismatch-banner, .length-banner, .snapshot-error');
    assert.equal(notices.length, 3);
    assert.deepEqual(await coveredControls(driver), []);
    const [toolbar, header] = await boxes([await css('.toolbar'), await css('.track-header')]);
    for (const box of await boxes(notices)) {
      assert.ok(box.y >= toolbar.y + toolbar.height && box.y + box.height <= header.y, `a notice at ${JSON.stringify(box)} is not between the toolbar and the header`);
    }
    // Ch 1's mode select, which the notices covered, is as usable as the others.
    const mode = await control(driver, 'combobox', 'Mode of Ch 1');
    await (await mode.findElement(By.xpath("option[.='Stereo']"))).click();
    await driver.wait(async () => /stereo-right/.test(await (await all('.track-row'))[1].getAttribute('class')), 15000);
    await screenshot(driver, 'configure-notices');
    for (const dismiss of await all('.mismatch-banner button, .length-banner button, .snapshot-error button')) await dismiss.click();
    assert.equal((await all('.mismatch-banner, .length-banner, .snapshot-error')).length, 0);
    await backToLoad();
  });

  test('a one-hour 64-channel two-card session shows its 64 rows, then every mini waveform', async () => {
    // 32 channels of 24-bit audio per card, 9 files of 400 s: a second of noise each minute,
    // holes between, so the hour takes a few hundred MB.
    const layout = ['--channels', 32, '--files', 9, '--frames-per-file', 19200000, '--sparse', '2880000:48000'];
    makeSession(join(root, 'big1'), ...layout, '--log-mode', 3);
    makeSession(join(root, 'big2'), ...layout, '--channel-offset', 32, '--log-mode', 4);
    await setMode64(true);
    await browseRow(0, join(root, 'big1'));
    await browseRow(1, join(root, 'big2'));
    await (await css('.load-btn')).click();
    await driver.wait(async () => (await all('.track-row')).length === 64, 15000);
    assert.equal(await text('.stat--duration'), '1h 0m 0s');
    assert.equal(await text('.file-count'), 'SD1: 9 file(s) | SD2: 9 file(s)');
    assert.equal(await miniWaveformsDrawn(driver), false, 'the overview is still being computed');
    await driver.wait(() => miniWaveformsDrawn(driver), 30000);
    assert.equal(await (await buttonWithText('Disable Empty')).isEnabled(), true);
    await screenshot(driver, 'configure-64-channels');
    await backToLoad();
  });

  test('a folder without WAV files shows the back end\'s reason', async () => {
    await browseRow(0, join(root));
    const message = await loadAndWaitForError();
    assert.match(message, /^Validation error: /);
  });
});
