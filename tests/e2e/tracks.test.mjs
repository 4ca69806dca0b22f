// The track list in the real window: preview, names, stereo pairs, CSV names, presets and
// snapshots, each through the controls and native dialogs a user would use.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  answerOpenDialog,
  answerQuestion,
  answerSaveDialog,
  boxes,
  By,
  chooseOutputFolder,
  here,
  invoke,
  makeSession,
  openApp,
  openSession,
  readWav,
  screenshot,
  sleep,
  until,
} from './support.mjs';

let opened;
let driver;
let root;
let sink;
const session = () => join(root, 'show');

before(async () => {
  const sinkDir = (await import('node:fs')).mkdtempSync(join((await import('node:os')).tmpdir(), 'veldrane-sink-'));
  sink = join(sinkDir, 'played.wav');
  opened = await openApp({ env: { ALSA_CONFIG_PATH: join(here, '..', 'audio', 'alsa-file-sink.conf'), ALSA_SINK_FILE: sink } });
  driver = opened.driver;
  root = opened.scratch;
  makeSession(session(), '--channels', '6', '--files', '2', '--frames-per-file', '1440000', '--shaped');
  // A snapshot stored beside the session before it is loaded, as an earlier run would leave it.
  const stored = await invoke(driver, 'save_snapshot', {
    sessionFolder: session(),
    snapshot: {
      name: 'Soundcheck',
      created_at: '2026-12-13T18:00:00.000Z',
      start_frame: 48000,
      end_frame: 96000,
      ref_channel: 2,
      tracks: [
        { index: 0, name: 'Kick', mode: 'Mono', enabled: true },
        { index: 1, name: 'Snare', mode: 'Mono', enabled: false },
      ],
    },
    overwrite: false,
  });
  assert.equal(stored.ok, true, String(stored.error));
  await openSession(driver, session());
});

after(async () => {
  await opened?.quit();
});

const all = (selector) => driver.findElements(By.css(selector));
const rows = () => all('.track-row');
const names = async () => Promise.all((await all('.name-input')).map((e) => e.getAttribute('value')));
const rowClasses = async () => Promise.all((await rows()).map((e) => e.getAttribute('class')));
const button = (label) => driver.wait(until.elementLocated(By.xpath(`//button[normalize-space(.)='${label}']`)), 10000);

async function typeName(row, text) {
  const field = (await all('.name-input'))[row];
  await field.clear();
  await field.sendKeys(text);
}

async function chooseMode(row, label) {
  const select = (await all('.mode-select'))[row];
  await (await select.findElement(By.xpath(`option[normalize-space(.)='${label}']`))).click();
}

async function answerPrompt(text) {
  const input = await driver.wait(until.elementLocated(By.id('name-prompt-input')), 15000);
  await input.sendKeys('\uE009a', '\uE009');
  await input.sendKeys(text);
  await (await button('OK')).click();
  await driver.wait(async () => (await all('.name-prompt')).length === 0, 15000);
}

describe('track rows', () => {
  test('a row preview plays the channel and can be stopped', async () => {
    const preview = (await all('.preview-btn'))[1];
    await preview.click();
    await driver.wait(async () => /playing/.test(await preview.getAttribute('class')), 15000);
    assert.equal(await preview.getText(), '■');
    assert.equal(await preview.getAttribute('title'), 'Stop');
    // The output starts with the device's priming silence; the channel's noise follows.
    await driver.wait(() => existsSync(sink) && statSync(sink).size > 44 && readWav(sink).samples.some((v) => v !== 0), 10000);
    await preview.click();
    await driver.wait(async () => !/playing/.test(await preview.getAttribute('class')), 15000);
    assert.equal(await preview.getText(), '▶');
  });

  test('names are typed into the rows, Enter moving down', async () => {
    await typeName(0, 'Kick In');
    await (await all('.name-input'))[0].sendKeys('\uE007');
    const focused = await driver.switchTo().activeElement();
    assert.equal(await focused.getAttribute('value'), (await names())[1]);
    await typeName(1, 'Snare Top');
    assert.deepEqual((await names()).slice(0, 2), ['Kick In', 'Snare Top']);
  });

  test('Stereo pairs a row with the next, which follows its name and is locked', async () => {
    await typeName(2, 'Overheads');
    await chooseMode(2, 'Stereo');
    await driver.wait(async () => /stereo-right/.test((await rowClasses())[3]), 15000);
    assert.equal((await names())[3], 'Overheads');
    const right = (await rows())[3];
    assert.equal(await (await right.findElement(By.css('.mode-select'))).isEnabled(), false);
    assert.equal(await (await right.findElement(By.css('.checkbox-cell input'))).isEnabled(), false);
    assert.equal(await (await driver.findElement(By.css('.count'))).getText(), '5 tracks to export');
    await screenshot(driver, 'configure-stereo-pair');
  });

  test('Deselect All and Select All switch every row', async () => {
    await (await button('Deselect All')).click();
    assert.ok((await rowClasses()).every((c) => /disabled/.test(c)));
    assert.equal(await (await button('Export 0 Track(s)')).isEnabled(), false);
    await (await button('Select All')).click();
    assert.ok((await rowClasses()).every((c) => !/disabled/.test(c)));
  });
});

describe('names and presets from files', () => {
  test('Import CSV names the tracks in order, the right half of a pair by its own line', async () => {
    const csv = join(root, 'names.csv');
    writeFileSync(csv, 'Kick\nSnare\n"Hi-Hat, open"\nTom 1\n');
    await (await button('Import CSV')).click();
    await answerOpenDialog(csv);
    await driver.wait(async () => (await names())[0] === 'Kick', 10000);
    assert.deepEqual((await names()).slice(0, 4), ['Kick', 'Snare', 'Hi-Hat, open', 'Tom 1']);
    assert.match((await rowClasses())[3], /stereo-right/);
  });

  test('the pair is exported as one file named after its left track', async () => {
    await (await button('Export 5 Track(s)')).click();
    await driver.wait(until.elementLocated(By.css('.export-panel')), 15000);
    const out = join(root, 'out');
    mkdirSync(out);
    await chooseOutputFolder(driver, out);
    await (await all('.suffix-option input'))[0].click();
    await (await driver.findElement(By.css('.export-btn'))).click();
    await driver.wait(until.elementLocated(By.css('.done-section')), 60000);
    assert.deepEqual(readdirSync(out).sort(), ['Ch 5.wav', 'Ch 6.wav', 'Hi-Hat, open.wav', 'Kick.wav', 'Snare.wav']);
    assert.equal(readWav(join(out, 'Hi-Hat, open.wav')).channels, 2);
    await (await button('Back to Configure')).click();
    await driver.wait(until.elementLocated(By.css('.track-row')), 15000);
  });

  test('Save Preset writes the tracks; Load Preset brings them back, each row by its own entry', async () => {
    const preset = join(root, 'band.json');
    await (await button('Save Preset')).click();
    await answerSaveDialog(preset);
    await driver.wait(() => existsSync(preset), 10000);
    const saved = JSON.parse(readFileSync(preset, 'utf8'));
    assert.equal(saved.name, 'Custom Preset');
    assert.deepEqual(saved.tracks.slice(0, 4).map((t) => t.name), ['Kick', 'Snare', 'Hi-Hat, open', 'Tom 1']);
    await typeName(0, 'changed');
    await (await button('Load Preset')).click();
    await answerOpenDialog(preset);
    await driver.wait(async () => (await names())[0] === 'Kick', 10000);
    assert.equal((await names())[3], 'Tom 1');
  });

  test('a refused CSV file is reported in an alert', async () => {
    const tsv = join(root, 'names.tsv');
    writeFileSync(tsv, 'a\tb\n');
    await (await button('Import CSV')).click();
    await answerOpenDialog(tsv);
    const box = await driver.wait(until.alertIsPresent(), 10000);
    assert.match(await box.getText(), /^CSV import failed: Validation error: /);
    await box.accept();
  });
});

describe('snapshots', () => {
  const select = () => driver.findElement(By.css('.snapshot-select'));
  const options = async () => Promise.all((await (await select()).findElements(By.css('option'))).map((o) => o.getText()));
  const stored = () => JSON.parse(readFileSync(join(session(), '.veldrane-snapshots.json'), 'utf8')).snapshots;

  test('the stored snapshot is listed and applying it sets its tracks', async () => {
    assert.deepEqual(await options(), ['— Select —', 'Soundcheck']);
    await (await (await select()).findElement(By.xpath("option[.='Soundcheck']"))).click();
    await driver.wait(async () => (await names())[0] === 'Kick', 15000);
    assert.match((await rowClasses())[1], /disabled/);
    assert.ok(await driver.findElement(By.css('[aria-label="Rename"]')));
  });

  test('the pencil and bin coming and going move no other control', async () => {
    // The applied snapshot has its waveform generated; the timeline keeps its height from then on.
    await driver.wait(async () => (await button('Refresh')).isEnabled(), 15000);
    const watched = [await button('Select All'), await button('Deselect All'), await button('Disable Empty'), (await rows())[0]];
    const shown = await boxes(watched);
    await (await (await select()).findElement(By.xpath("option[.='— Select —']"))).click();
    await driver.wait(async () => (await all('[aria-label="Rename"]')).length === 0, 15000);
    assert.deepEqual(await boxes(watched), shown, 'the controls moved when the pencil and bin went');
    await (await (await select()).findElement(By.xpath("option[.='Soundcheck']"))).click();
    await driver.wait(async () => (await all('[aria-label="Rename"]')).length === 1, 15000);
    await driver.wait(async () => (await button('Refresh')).isEnabled(), 15000);
    assert.deepEqual(await boxes(watched), shown, 'the controls moved when the pencil and bin came');
  });

  test('Save current settings stores the applied range under a new name', async () => {
    await (await button('Save current settings')).click();
    await screenshot(driver, 'configure-snapshot-prompt');
    await answerPrompt('Encore');
    await driver.wait(async () => (await options()).includes('Encore'), 15000);
    const encore = stored().find((s) => s.name === 'Encore');
    assert.deepEqual([encore.start_frame, encore.end_frame, encore.ref_channel], [48000, 96000, 2]);
    assert.match(encore.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(await (await select()).getAttribute('value'), 'Encore');
  });

  test('saving under an existing name asks first; no keeps the file', async () => {
    const before = readFileSync(join(session(), '.veldrane-snapshots.json'), 'utf8');
    await (await button('Save current settings')).click();
    await answerPrompt('Encore');
    assert.equal(await answerQuestion(false), 'Overwrite snapshot');
    await sleep(300);
    assert.equal(readFileSync(join(session(), '.veldrane-snapshots.json'), 'utf8'), before);
    assert.equal((await all('.snapshot-error')).length, 0);
  });

  test('rename and delete act on the selected snapshot', async () => {
    await (await driver.findElement(By.css('[aria-label="Rename"]'))).click();
    await answerPrompt('Encore 2');
    await driver.wait(async () => (await options()).includes('Encore 2'), 15000);
    assert.deepEqual(stored().map((s) => s.name), ['Soundcheck', 'Encore 2']);
    await (await driver.findElement(By.css('[aria-label="Delete"]'))).click();
    assert.equal(await answerQuestion(true), 'Delete snapshot');
    await driver.wait(async () => !(await options()).includes('Encore 2'), 15000);
    assert.deepEqual(stored().map((s) => s.name), ['Soundcheck']);
    assert.equal((await all('[aria-label="Delete"]')).length, 0);
    await screenshot(driver, 'configure-snapshots');
  });
});

describe('reference waveform', () => {
  test('the named tracks offer their channels, and typed times set the range', async () => {
    const channel = await driver.findElement(By.css('.ref-channel select'));
    const choices = await Promise.all((await channel.findElements(By.css('option'))).map((o) => o.getText()));
    assert.equal(choices[0], 'Ch 1: Kick');
    // The applied snapshot has shown a waveform already, so choosing a channel generates its own.
    await (await channel.findElement(By.xpath("option[.='Ch 3: Hi-Hat, open']"))).click();
    await driver.wait(async () => (await button('Refresh')).isEnabled(), 15000);
    const [start, end] = await all('.time-input');
    // The applied snapshot's range ends at 2 s: the end moves first so the start may follow.
    for (const [field, time] of [[end, '52'], [start, '0:05.5']]) {
      await field.sendKeys('\uE009a', '\uE009', time, '\uE007');
    }
    await driver.wait(async () => (await start.getAttribute('value')) === '00:00:05.500', 15000);
    assert.equal(await end.getAttribute('value'), '00:00:52.000');
    assert.equal(await (await driver.findElement(By.css('.duration-label'))).getText(), 'Duration: 00:00:46.500');
    await sleep(300);
    await screenshot(driver, 'configure-timeline');
  });

  test('a long name of the reference channel moves no control and shows whole in the tooltip', async () => {
    const channel = await driver.findElement(By.css('.ref-channel select'));
    const watched = [channel, await button('Refresh')];
    const before = await boxes(watched);
    const reference = Number(await channel.getAttribute('value'));
    const name = 'Lead vocal, stage left, wireless handheld';
    const full = `Ch ${reference + 1}: ${name}`;
    await typeName(reference, name);
    await driver.wait(async () => (await (await channel.findElement(By.css('option:checked'))).getText()) === full, 5000);
    assert.deepEqual(await boxes(watched), before, 'the reference selector or Refresh moved with the name');
    assert.equal(await channel.getAttribute('title'), full);
    await screenshot(driver, 'configure-long-reference-name');
  });
});
