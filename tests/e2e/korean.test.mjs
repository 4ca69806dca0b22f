// The interface in Korean, in the real window started in a Korean locale: every view's texts,
// and a screenshot of each for the eyes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  answerFolderDialog,
  appVersion,
  boxes,
  By,
  chooseOutputFolder,
  control,
  coveredControls,
  invoke,
  makeSession,
  openApp,
  openSession,
  screenshot,
  sleep,
  until,
} from './support.mjs';

let opened;
let driver;
let root;

before(async () => {
  opened = await openApp({ korean: true });
  driver = opened.driver;
  root = opened.scratch;
  makeSession(join(root, 'show'), '--channels', '4', '--files', '1', '--frames-per-file', '96000', '--silent-channels', '3');
  const stored = await invoke(driver, 'save_snapshot', {
    sessionFolder: join(root, 'show'),
    snapshot: { name: '리허설', created_at: '2026-12-14T10:00:00.000Z', start_frame: 0, end_frame: 96000, ref_channel: 0, tracks: [] },
    overwrite: false,
  });
  assert.equal(stored.ok, true, String(stored.error));
  // Two cards of different recordings: one minute on the first, three on the second.
  makeSession(join(root, 'card1'), '--channels', '2', '--files', '1', '--frames-per-file', 60 * 48000, '--log-mode', '3');
  makeSession(join(root, 'card2'), '--channels', '2', '--files', '1', '--frames-per-file', 180 * 48000, '--channel-offset', '2', '--log-mode', '4');
});

after(async () => {
  await opened?.quit();
});

const texts = async (selector) => Promise.all((await driver.findElements(By.css(selector))).map((e) => e.getText()));
const button = (label) => driver.wait(until.elementLocated(By.xpath(`//button[normalize-space(.)='${label}']`)), 10000);

describe('Korean interface', () => {
  test('the web view reports Korean and the header speaks it', async () => {
    assert.match(await driver.executeScript('return navigator.language;'), /^ko/);
    assert.deepEqual(await texts('.phase-step'), ['1. 불러오기', '2. 설정', '3. 내보내기']);
    assert.equal(await (await driver.findElement(By.css('.header h1'))).getText(), `Veldrane v${appVersion}`);
  });

  test('load view', async () => {
    assert.deepEqual(await texts('.folder-select h2'), ['녹음 세션 불러오기']);
    assert.equal(await (await driver.findElement(By.css('.load-btn'))).getText(), '세션 불러오기');
    assert.equal(await (await driver.findElement(By.css('.mode-toggle'))).getText(), '64채널 모드 (SD 카드 2장)');
    await screenshot(driver, 'ko-load');
  });

  test('track list', async () => {
    await openSession(driver, join(root, 'show'), { browse: '녹음 폴더 찾아보기', load: '세션 불러오기' });
    await driver.wait(async () => (await driver.findElements(By.css('.mini-waveform.silent'))).length === 1, 15000);
    assert.deepEqual(await texts('.toolbar .tool-group:first-child button'), ['CSV 가져오기', '프리셋 불러오기', '프리셋 저장']);
    assert.equal(await (await driver.findElement(By.css('.count'))).getText(), '4개 트랙 내보내기');
    assert.equal(await (await driver.findElement(By.css('.file-count'))).getText(), 'SD1: 1개 파일');
    assert.equal(await (await driver.findElement(By.css('.name-input'))).getAttribute('placeholder'), '트랙 이름...');
    await screenshot(driver, 'ko-configure');
    await (await button('파형 생성')).click();
    await driver.wait(until.elementLocated(By.css('.range-controls')), 15000);
    assert.equal(await (await control(driver, 'textbox', '시작 시간')).getAttribute('value'), '00:00:00.000');
    await button('새로고침');
    await sleep(500);
    await screenshot(driver, 'ko-configure-timeline');
  });

  test('a chosen snapshot and a long reference name move no control', async () => {
    const select = await driver.findElement(By.css('.snapshot-select'));
    const choose = async (label) => (await select.findElement(By.xpath(`option[.='${label}']`))).click();
    const channel = await driver.findElement(By.css('.ref-channel select'));
    const watched = [
      await button('모두 선택'),
      await button('모두 해제'),
      await button('빈 트랙 끄기'),
      (await driver.findElements(By.css('.track-row')))[0],
      channel,
      await button('새로고침'),
    ];
    const before = await boxes(watched);
    await choose('리허설');
    await control(driver, 'button', '이름 변경');
    await driver.wait(async () => (await button('새로고침')).isEnabled(), 15000);
    assert.deepEqual(await boxes(watched), before, 'choosing a snapshot moved a control');
    await screenshot(driver, 'ko-configure-snapshot');
    await choose('— 선택 —');
    await driver.wait(async () => (await driver.findElements(By.css('[aria-label="이름 변경"]'))).length === 0, 15000);
    assert.deepEqual(await boxes(watched), before, 'the placeholder moved a control');
    const name = await control(driver, 'textbox', 'Ch 1 이름');
    await name.clear();
    await name.sendKeys('Lead vocal, stage left, wireless handheld');
    await driver.wait(async () => /wireless handheld$/.test(await (await channel.findElement(By.css('option:checked'))).getText()), 5000);
    assert.deepEqual(await boxes(watched), before, 'the reference name moved a control');
    assert.equal(await channel.getAttribute('title'), `Ch 1: ${await name.getAttribute('value')}`);
  });

  test('export view and its completion screen', async () => {
    await (await button('4개 트랙 내보내기')).click();
    await driver.wait(until.elementLocated(By.css('.export-panel')), 15000);
    assert.deepEqual(await texts('.export-panel h2'), ['트랙 내보내기']);
    assert.equal(await (await driver.findElement(By.css('.export-btn'))).getText(), '내보내기 시작');
    await screenshot(driver, 'ko-export');
    const out = join(root, 'out');
    mkdirSync(out);
    await chooseOutputFolder(driver, out, { browse: '찾아보기' });
    await (await driver.findElement(By.css('.export-btn'))).click();
    await driver.wait(until.elementLocated(By.css('.done-section')), 30000);
    assert.deepEqual(await texts('.done-section h2'), ['내보내기 완료']);
    assert.equal(await (await driver.findElement(By.css('.done-msg'))).getText(), '4개 파일이 내보내졌습니다:');
    await screenshot(driver, 'ko-export-complete');
  });

  test('two cards of different lengths are warned about', async () => {
    await (await button('새 세션')).click();
    await (await control(driver, 'checkbox', '64채널 모드 (SD 카드 2장)')).click();
    await (await control(driver, 'button', 'SD Card 1 (Ch 1-32) 찾아보기')).click();
    await answerFolderDialog(join(root, 'card1'));
    await (await control(driver, 'button', 'SD Card 2 (Ch 33-64) 찾아보기')).click();
    await answerFolderDialog(join(root, 'card2'));
    await driver.wait(async () => (await control(driver, 'button', '세션 불러오기')).isEnabled(), 15000);
    await (await control(driver, 'button', '세션 불러오기')).click();
    await driver.wait(until.elementLocated(By.css('.length-banner')), 15000);
    assert.deepEqual(await texts('.length-banner .mismatch-text'), ['두 카드의 녹음 길이가 다릅니다(1m 0s, 3m 0s). 서로 다른 녹음일 수 있습니다.']);
    assert.deepEqual(await coveredControls(driver), []);
    await screenshot(driver, 'ko-configure-card-lengths');
  });
});
