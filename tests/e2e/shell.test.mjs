// The window, the page, the command bridge and the process, in the real application.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { app, appVersion, By, invoke as invokeIn, makeSession, openApp, origin, screenshot, sleep, until, waitForHeader, here } from './support.mjs';

let opened;
let driver;
let scratch;
const invoke = (name, args) => invokeIn(driver, name, args);

// Closes a window as its close button would; gives the exit code of close_window.py.
function closeWindow(pid, title) {
  const closer = spawn('python3', [join(here, 'close_window.py'), pid, title, '20'], { stdio: 'inherit' });
  return new Promise((done) => closer.on('exit', (code) => done(code)));
}

before(async () => {
  opened = await openApp();
  driver = opened.driver;
  scratch = opened.scratch;
});

after(async () => {
  try {
    await driver.get(`${origin}/`);
    await waitForHeader(driver);
    await screenshot(driver, 'start');
  } finally {
    await opened.quit();
  }
});

describe('window and page', () => {
  test('the start page comes from the application scheme and the header shows the version', async () => {
    assert.equal(await driver.getCurrentUrl(), `${origin}/index.html`);
    assert.equal(await driver.getTitle(), 'Veldrane');
    const heading = await driver.findElement(By.css('.header h1'));
    assert.equal(await heading.getText(), `Veldrane v${appVersion}`);
  });

  test('a build without an update endpoint asks for no update and shows no update status', async () => {
    assert.equal(await driver.executeScript('return window.__veldrane.updateChecks'), false);
    await sleep(2500); // past the moment a build with an endpoint would check
    assert.deepEqual(await driver.findElements(By.css('.update-status, .update-btn, .update-ready')), []);
  });

  test('the window opens at 1360 x 860 and keeps its minimum of 1200 x 720', async () => {
    const window = driver.manage().window();
    const rect = await window.getRect();
    assert.deepEqual([rect.width, rect.height], [1360, 860]);
    try {
      await window.setRect({ width: 800, height: 500 });
      const small = await window.getRect();
      assert.deepEqual([small.width, small.height], [1200, 720]);
      await window.setRect({ width: 1500, height: 950 });
      const large = await window.getRect();
      assert.deepEqual([large.width, large.height], [1500, 950]);
    } finally {
      await window.setRect({ width: 1360, height: 860 });
    }
  });

  test('the policy header is in force: inline and foreign scripts are refused', async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      window.__inlineRan = false;
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(inline);
      const foreign = document.createElement('script');
      foreign.src = 'http://127.0.0.1:9/foreign.js';
      document.head.appendChild(foreign);
      fetch('/index.html').then((response) => response.headers.get('content-security-policy'), () => null)
        .then((policy) => setTimeout(() => done({ ran: window.__inlineRan, violations, policy }), 300));`);
    assert.equal(result.ran, false);
    assert.ok(result.violations.length >= 2, JSON.stringify(result.violations));
    assert.ok(result.violations.every((directive) => directive.startsWith('script-src')));
    assert.match(result.policy, /^default-src 'self'; img-src .*; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; connect-src /);
  });

  test('an unknown asset path answers the start page', async () => {
    await driver.get(`${origin}/images/missing-picture.png`);
    await waitForHeader(driver);
    assert.equal(await driver.getTitle(), 'Veldrane');
    await driver.get(`${origin}/`);
    await waitForHeader(driver);
  });

  test('the page cannot navigate away from the application origin', async () => {
    await driver.executeScript(`location.href = 'http://127.0.0.1:9/elsewhere';`);
    await driver.sleep(500);
    assert.ok((await driver.getCurrentUrl()).startsWith(`${origin}/`));
  });

  test('the page keeps its local storage', async () => {
    const stored = await driver.executeScript(`
      localStorage.setItem('veldrane.e2e', 'int32');
      return localStorage.getItem('veldrane.e2e');`);
    assert.equal(stored, 'int32');
  });

  test('alert() shows a box the session can answer', async () => {
    await driver.executeScript(`setTimeout(() => alert('Export failed: disk full'), 0);`);
    const box = await driver.wait(until.alertIsPresent(), 5000);
    assert.equal(await box.getText(), 'Export failed: disk full');
    await box.accept();
  });
});

describe('command bridge', () => {
  test('a program command answers: get_session_info is null before a load', async () => {
    assert.deepEqual(await invoke('get_session_info'), { ok: true, value: null });
  });

  test('rejections carry the exact error text', async () => {
    const cases = [
      [
        'load_session',
        {},
        'invalid args `sd1Path` for command `load_session`: command load_session missing required key sd1Path',
      ],
      [
        'generate_waveform',
        { channelIndex: 0, numPoints: 1.5 },
        'invalid args `numPoints` for command `generate_waveform`: invalid type: floating point `1.5`, expected usize',
      ],
      ['stop_preview_now', {}, 'Command stop_preview_now not found'],
      ['dialog|confirm', { message: 'Sure?' }, 'Command dialog|confirm not allowed by ACL'],
      ['fs|read_file', { path: '/etc/passwd' }, 'Command fs|read_file not allowed by ACL'],
    ];
    for (const [name, args, error] of cases) {
      assert.deepEqual(await invoke(name, args), { ok: false, error }, name);
    }
  });

  test('granted platform commands answer: app|version', async () => {
    assert.deepEqual(await invoke('app|version'), { ok: true, value: appVersion });
  });

  test('native dialogs answer through the bridge when the user closes them', async () => {
    const cases = [
      ['dialog|ask', { message: 'Overwrite?', title: 'Veldrane e2e ask', kind: 'warning' }, false],
      ['dialog|message', { message: 'Done', title: 'Veldrane e2e message', kind: null }, null],
    ];
    for (const [name, args, answer] of cases) {
      const pending = invoke(name, args);
      assert.equal(await closeWindow('any', args.title), 0);
      assert.deepEqual(await pending, { ok: true, value: answer }, name);
    }
    assert.deepEqual(await invoke('dialog|ask', { title: 'no message' }), {
      ok: false,
      error: 'invalid args `message` for command `dialog|ask`: command dialog|ask missing required key message',
    });
  });

  test('a task command delivers its progress records in order before its answer', async () => {
    const folder = join(scratch, 'session');
    const output = join(scratch, 'out');
    mkdirSync(output);
    makeSession(folder, '--channels', '4', '--bits', '24', '--files', '2', '--frames-per-file', '300000');

    const result = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const [sd1Path, outputDir] = [arguments[0], arguments[1]];
       const bridge = window.__veldrane;
       const messages = [];
       const channel = bridge.openChannel((message) => messages.push(message));
       bridge.invoke('load_session', { sd1Path, sd2Path: null })
         .then(() => bridge.invoke('export_tracks', { outputDir, startFrame: null, endFrame: null,
           fileSuffix: null, outputFormat: null, onProgress: { __veldraneChannel: channel } }))
         .then((value) => {
           const atAnswer = messages.filter((m) => !m.end).length;
           setTimeout(() => done({ ok: true, value, atAnswer, messages }), 500);
         }, (error) => done({ ok: false, error, messages }));`,
      folder,
      output,
    );
    assert.equal(result.ok, true, String(result.error));
    const records = result.messages.filter((m) => !m.end);
    assert.ok(records.length >= 2, `only ${records.length} progress records`);
    records.forEach((record, i) => assert.equal(record.index, i));
    assert.equal(result.atAnswer, records.length, 'every record arrives before the answer');
    const percents = records.map((r) => r.message.percent);
    assert.deepEqual([...percents].sort((a, b) => a - b), percents);
    const last = records.at(-1).message;
    assert.equal(last.current_track, 'Complete');
    assert.equal(last.percent, 100);
    const ends = result.messages.filter((m) => m.end);
    assert.deepEqual(ends, [{ index: records.length, end: true }]);
    assert.equal(result.value.total_files, 4);
    assert.deepEqual(result.value.files.slice().sort(), readdirSync(output).sort());
  });
});

describe('process life', () => {
  test('closing the window ends the process with exit code 0', async () => {
    const child = spawn(app, [], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const exited = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));
    // Give the page time to load before the close arrives, as a user would.
    await new Promise((done) => setTimeout(done, 1500));
    assert.equal(await closeWindow(String(child.pid), 'Veldrane'), 0);
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    const { code, signal } = await exited;
    clearTimeout(timer);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    assert.doesNotMatch(stderr, /Fatal/);
  });

  test('prints one Fatal line and exits with code 1', () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(app, [], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(run.status, 1);
    const lines = run.stderr.split('\n').filter((line) => line.length > 0);
    assert.equal(lines.length, 1, run.stderr);
    assert.match(lines[0], /^Fatal: failed to start Veldrane: ./);
  });
});
