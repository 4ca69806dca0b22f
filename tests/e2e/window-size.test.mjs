// The configure step in the smallest window the application allows, 1200 x 720, in English and
// Korean: with every notice shown and the timeline open, the bottom bar stays in the window and
// two rows in sight, and a notice coming or going moves no control above it. The toolbar keeps
// its buttons in place whatever its count says, at 1200 and 1360 px. Screenshots of each view at
// that size stay in the artifacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { answerFolderDialog, boxes, By, control, coveredControls, invoke, makeSession, openApp, screenshot, until } from './support.mjs';

const languages = [
  {
    korean: false,
    prefix: '',
    mode64: '64-Channel Mode (2 SD Cards)',
    browse: (label) => `Browse for ${label}`,
    load: 'Load Session',
    generate: 'Generate Waveform',
    refresh: 'Refresh',
    rename: 'Rename',
    ok: 'OK',
    dismiss: 'Dismiss',
    back: 'Back',
    exportButton: (n) => `Export ${n} Track(s)`,
    count: (n) => `${n} tracks to export`,
    selectAll: 'Select All',
    deselectAll: 'Deselect All',
    enabledOf: (n) => `Export Ch ${n}`,
  },
  {
    korean: true,
    prefix: 'ko-',
    mode64: '64채널 모드 (SD 카드 2장)',
    browse: (label) => `${label} 찾아보기`,
    load: '세션 불러오기',
    generate: '파형 생성',
    refresh: '새로고침',
    rename: '이름 변경',
    ok: '확인',
    dismiss: '닫기',
    back: '뒤로',
    exportButton: (n) => `${n}개 트랙 내보내기`,
    count: (n) => `${n}개 트랙 내보내기`,
    selectAll: '모두 선택',
    deselectAll: '모두 해제',
    enabledOf: (n) => `Ch ${n} 내보내기`,
  },
];

const tracks = 16;

for (const words of languages) {
  describe(`${words.korean ? 'Korean' : 'English'} window at its smallest`, () => {
    let opened;
    let driver;
    let root;

    const css = (selector) => driver.findElement(By.css(selector));
    const all = (selector) => driver.findElements(By.css(selector));
    const button = (name) => control(driver, 'button', name);
    const countText = async () => (await css('.count')).getText();
    // Two display frames, so that a screenshot shows what the page has laid out.
    const painted = () => driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');

    // Every control above the notices, with its place: nothing a notice does may change these.
    const controlsAbove = () =>
      driver.executeScript(`
        const limit = document.querySelector('.toolbar').getBoundingClientRect().bottom;
        return [...document.querySelectorAll('button, input, select')]
          .map((control) => [control.getAttribute('aria-label') || control.textContent.trim() || control.className, control.getBoundingClientRect()])
          .filter(([, box]) => box.height > 0 && box.bottom <= limit)
          .map(([name, box]) => [name, box.left, box.top, box.width, box.height]);`);

    async function setWindow(width, height) {
      await driver.manage().window().setRect({ width, height });
      await driver.wait(async () => (await driver.executeScript('return [innerWidth, innerHeight];')).join() === `${width},${height}`, 5000, `the page never became ${width} x ${height}`);
    }

    // Back and Export lie whole inside the window with nothing over them, and at least two rows
    // lie whole inside the list, which scrolls to its last row.
    async function checkBottomBarAndRows() {
      const view = await driver.executeScript(`
        const inside = (box, frame) => box.top >= frame.top && box.bottom <= frame.bottom && box.left >= frame.left && box.right <= frame.right;
        const window = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
        const buttons = [...document.querySelectorAll('.bottom-bar button')].map((button) => {
          const box = button.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return [button.textContent.trim(), inside(box, window), hit === button || button.contains(hit)];
        });
        const list = document.querySelector('.track-scroll');
        const frame = list.getBoundingClientRect();
        const shown = [...list.querySelectorAll('.track-row')].filter((row) => inside(row.getBoundingClientRect(), frame)).length;
        return { buttons, shown, scrolls: list.scrollHeight > list.clientHeight };`);
      assert.deepEqual(view.buttons, [
        [words.back, true, true],
        [words.exportButton(tracks), true, true],
      ]);
      assert.ok(view.shown >= 2, `${view.shown} whole rows in sight`);
      assert.equal(view.scrolls, true, 'the rows do not scroll');
      const list = await css('.track-scroll');
      await driver.executeScript('arguments[0].scrollTop = arguments[0].scrollHeight;', list);
      const [frame, last] = await boxes([list, (await all('.track-row')).at(-1)]);
      assert.ok(last.y >= frame.y && last.y + last.height <= frame.y + frame.height + 0.5, 'the last row cannot be scrolled into sight');
      await driver.executeScript('arguments[0].scrollTop = 0;', list);
      assert.deepEqual(await coveredControls(driver), []);
    }

    before(async () => {
      opened = await openApp({ korean: words.korean });
      driver = opened.driver;
      root = opened.scratch;
      // Two cards of different lengths, the first one a file short of what its log counts, with
      // markers: both load warnings and the widest timeline controls.
      makeSession(join(root, 'card1'), '--channels', tracks / 2, '--files', '2', '--frames-per-file', '48000', '--log-mode', '3', '--log-files', '3', '--markers', '24000,72000');
      makeSession(join(root, 'card2'), '--channels', tracks / 2, '--files', '3', '--frames-per-file', '48000', '--channel-offset', tracks / 2, '--log-mode', '4');
      // Lower case: the Korean locale's key map types no capitals.
      for (const name of ['verse', 'chorus']) {
        const stored = await invoke(driver, 'save_snapshot', {
          sessionFolder: join(root, 'card1'),
          snapshot: { name, created_at: '2026-12-14T10:00:00.000Z', start_frame: 12000, end_frame: 60000, ref_channel: 1, tracks: [] },
          overwrite: false,
        });
        assert.equal(stored.ok, true, String(stored.error));
      }
      await setWindow(1200, 720);
    });

    after(async () => {
      await opened?.quit();
    });

    test('with three notices and the timeline open, Back and Export stay in the window and two rows in sight', async () => {
      await (await control(driver, 'checkbox', words.mode64)).click();
      await (await button(words.browse('SD Card 1 (Ch 1-32)'))).click();
      await answerFolderDialog(join(root, 'card1'));
      await (await button(words.browse('SD Card 2 (Ch 33-64)'))).click();
      await answerFolderDialog(join(root, 'card2'));
      const load = await button(words.load);
      await driver.wait(() => load.isEnabled(), 15000);
      await load.click();
      await driver.wait(until.elementLocated(By.css('.length-banner')), 15000);
      assert.equal((await all('.mismatch-banner')).length, 1);
      await (await button(words.generate)).click();
      await button(words.refresh);
      // A snapshot chosen: the pencil and bin are shown, and its waveform is generated again.
      const select = await css('.snapshot-select');
      await (await select.findElement(By.xpath("option[.='chorus']"))).click();
      await button(words.rename);
      await driver.wait(async () => (await button(words.refresh)).isEnabled(), 15000);
      const above = await controlsAbove();

      // Renaming onto a name in use is refused in the snapshot error line: the third notice.
      await (await button(words.rename)).click();
      const input = await driver.wait(until.elementLocated(By.id('name-prompt-input')), 15000);
      await input.sendKeys('\uE009a', '\uE009', 'verse');
      await (await button(words.ok)).click();
      await driver.wait(until.elementLocated(By.css('.snapshot-error')), 15000);
      assert.match(await (await css('.snapshot-error span')).getText(), /already exists/);
      assert.equal((await all('.mismatch-banner, .length-banner, .snapshot-error')).length, 3);
      assert.deepEqual(await controlsAbove(), above, 'the snapshot error moved a control above it');
      await checkBottomBarAndRows();
      await painted();
      await screenshot(driver, `${words.prefix}smallest-notices`);

      // Each notice dismissed in turn moves nothing above it either.
      for (const selector of ['.snapshot-error', '.mismatch-banner', '.length-banner']) {
        const notice = await css(selector);
        const dismiss = await notice.findElement(By.css('button'));
        assert.equal(await dismiss.getAttribute('aria-label'), words.dismiss);
        await dismiss.click();
        await driver.wait(async () => (await all(selector)).length === 0, 5000);
        assert.deepEqual(await controlsAbove(), above, `dismissing ${selector} moved a control above it`);
        await checkBottomBarAndRows();
      }
    });

    // The toolbar's controls and the rows' header, where they stand now.
    const toolbarPlaces = async () => boxes([...(await all('.toolbar button, .toolbar select')), await css('.track-header')]);

    for (const [width, height] of [
      [1200, 720],
      [1360, 860],
    ]) {
      test(`at ${width} px the toolbar's buttons keep their place whatever the count says`, async () => {
        await setWindow(width, height);
        const places = await toolbarPlaces();
        const steps = [
          [async () => (await button(words.deselectAll)).click(), 0],
          [async () => (await button(words.selectAll)).click(), tracks],
          [async () => (await control(driver, 'checkbox', words.enabledOf(1))).click(), tracks - 1],
          [async () => (await control(driver, 'checkbox', words.enabledOf(1))).click(), tracks],
        ];
        for (const [act, count] of steps) {
          await act();
          await driver.wait(async () => (await countText()) === words.count(count), 5000, `the count never read ${words.count(count)}`);
          assert.deepEqual(await toolbarPlaces(), places, `a control moved when the count became ${count}`);
        }
      });
    }

    test('Export and Back are used from the smallest window', async () => {
      await setWindow(1200, 720);
      await (await button(words.exportButton(tracks))).click();
      await driver.wait(until.elementLocated(By.css('.export-panel')), 15000);
      assert.deepEqual(await coveredControls(driver), []);
      await painted();
      await screenshot(driver, `${words.prefix}smallest-export`);
      await (await button(words.back)).click();
      await driver.wait(until.elementLocated(By.css('.track-list')), 15000);
      await (await button(words.back)).click();
      await driver.wait(until.elementLocated(By.css('.folder-select')), 15000);
      assert.deepEqual(await coveredControls(driver), []);
      await painted();
      await screenshot(driver, `${words.prefix}smallest-load`);
    });
  });
}
