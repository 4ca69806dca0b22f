// Shared helpers of the end-to-end suites: a WebDriver session on the real application, the
// page's bridge, the native dialogs answered as a user would (X key events into the dialog),
// fixture sessions and screenshots. run.sh sets VELDRANE_APP, VELDRANE_MAKE_SESSION and
// VELDRANE_ARTIFACTS.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, By, Capabilities, Key, until } from 'selenium-webdriver';

export const app = process.env.VELDRANE_APP;
export const artifacts = process.env.VELDRANE_ARTIFACTS;
export const makeSessionTool = process.env.VELDRANE_MAKE_SESSION;
// The version the application was built with; run.sh takes it from the build's CMake cache.
export const appVersion = process.env.VELDRANE_VERSION;
export const origin = 'veldrane://localhost';
export const here = dirname(fileURLToPath(import.meta.url));
export { By, Key, until };

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, child) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
    try {
      const response = await fetch(`http://127.0.0.1:${port}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(50);
  }
  throw new Error('WebKitWebDriver did not start');
}

// The Korean locale, built once into a private folder: a bare machine has none installed and
// the web view then reports en-US.
let koreanLocales = null;
function koreanLocaleEnv() {
  if (!koreanLocales) {
    koreanLocales = mkdtempSync(join(tmpdir(), 'veldrane-locale-'));
    const built = spawnSync('localedef', ['-i', 'ko_KR', '-f', 'UTF-8', join(koreanLocales, 'ko_KR.UTF-8')], { encoding: 'utf8' });
    if (built.status !== 0) throw new Error(`localedef failed: ${built.stderr}`);
  }
  return { LANG: 'ko_KR.UTF-8', LC_ALL: 'ko_KR.UTF-8', LANGUAGE: 'ko', LOCPATH: koreanLocales };
}

// Starts the application under a WebDriver session of its own. `korean` runs it in a Korean
// locale; `env` adds variables for the application; `prepare(scratch)` runs before it starts
// (its data, cache and config folders are under scratch); `binary` starts another copy of the
// executable. Gives { driver, scratch, quit }.
export async function openApp({ korean = false, env = {}, prepare = null, binary = app } = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'veldrane-e2e-'));
  if (prepare) prepare(scratch);
  const port = await freePort();
  const childEnv = {
    ...process.env,
    XDG_DATA_HOME: join(scratch, 'data'),
    XDG_CACHE_HOME: join(scratch, 'cache'),
    XDG_CONFIG_HOME: join(scratch, 'config'),
    GSETTINGS_BACKEND: 'memory',
    ...(korean ? koreanLocaleEnv() : {}),
    ...env,
  };
  const log = join(scratch, 'driver.log');
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: childEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverLog = '';
  driverProcess.stderr.on('data', (chunk) => (driverLog += chunk));
  await waitForPort(port, driverProcess);
  const capabilities = new Capabilities();
  capabilities.setBrowserName('Veldrane');
  capabilities.set('webkitgtk:browserOptions', { binary, args: ['--automation'] });
  let driver;
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
    await driver.manage().setTimeouts({ script: 120000, pageLoad: 20000 });
    await waitForHeader(driver);
  } catch (error) {
    driverProcess.kill();
    throw new Error(`${error.message}\n--- WebKitWebDriver\n${driverLog}`);
  }
  return {
    driver,
    scratch,
    async quit() {
      try {
        await driver.quit();
      } finally {
        driverProcess.kill();
        writeFileSync(log, driverLog);
        rmSync(scratch, { recursive: true, force: true });
      }
    },
  };
}

export async function waitForHeader(driver) {
  const version = await driver.wait(until.elementLocated(By.css('.header .version')), 15000);
  await driver.wait(until.elementTextIs(version, `v${appVersion}`), 15000);
}

// The control of an ARIA role ("button", "textbox", "combobox", "checkbox", "slider", "radio")
// whose accessible name is `name`, as assistive technology finds it: aria-label, the elements
// aria-labelledby names, a <label> for it or around it, else (buttons) its text. Waits for it.
const findControl = `
  const [role, name] = arguments;
  const roles = {
    button: 'button, [role=button]',
    textbox: 'input:not([type]), input[type=text], input[type=search], input[type=number], textarea',
    combobox: 'select',
    checkbox: 'input[type=checkbox]',
    slider: 'input[type=range]',
    radio: 'input[type=radio]',
    progressbar: '[role=progressbar]',
  };
  const clean = (text) => (text ?? '').replace(/\\s+/g, ' ').trim();
  const nameOf = (element) => {
    if (element.hasAttribute('aria-label')) return clean(element.getAttribute('aria-label'));
    const by = element.getAttribute('aria-labelledby');
    if (by) return clean(by.split(' ').map((id) => document.getElementById(id)?.textContent).join(' '));
    const label = (element.id && document.querySelector('label[for="' + CSS.escape(element.id) + '"]')) || element.closest('label');
    if (label) return clean(label.textContent);
    return element.matches('button, [role=button]') ? clean(element.textContent) : '';
  };
  const visible = (element) => !element.closest('[inert]') && element.getClientRects().length > 0;
  return [...document.querySelectorAll(roles[role])].find((element) => visible(element) && nameOf(element) === name) ?? null;
`;

export async function control(driver, role, name, timeout = 10000) {
  return driver.wait(async () => driver.executeScript(findControl, role, name), timeout, `no ${role} named "${name}"`);
}

// Loads a one-card session as a user does: Browse, the folder in the native dialog, Load
// Session; waits for the track rows. The names are those of the language the window speaks.
export async function openSession(driver, folder, { browse = 'Browse for Recording Folder', load = 'Load Session' } = {}) {
  await (await control(driver, 'button', browse)).click();
  await answerFolderDialog(folder);
  await driver.wait(async () => (await (await driver.findElement(By.css('#sd1-folder'))).getAttribute('value')) !== '', 15000);
  await (await control(driver, 'button', load)).click();
  await driver.wait(until.elementLocated(By.css('.track-row')), 15000);
}

// In the export view: picks the output folder in the native dialog, as a user does, and waits
// until the view shows it. `browse` is the button's name in the language the window speaks.
export async function chooseOutputFolder(driver, folder, { browse = 'Browse' } = {}) {
  await (await control(driver, 'button', browse)).click();
  await answerFolderDialog(folder);
  const shown = async () => (await driver.findElement(By.css('.export-panel .folder-input input'))).getAttribute('value');
  await driver.wait(async () => (await shown()) === folder, 15000);
}

// The controls in sight that something else lies over: where a click at a control's centre would
// land on another element. A control scrolled out of its container or the window is not in sight.
// Gives one description per covered control, "aria-label or text (covered by class)".
export function coveredControls(driver) {
  return driver.executeScript(`
    const name = (element) => element.getAttribute('aria-label') || element.textContent.trim() || element.className;
    const inside = (x, y, box) => x >= box.left && x < box.right && y >= box.top && y < box.bottom;
    const covered = [];
    for (const control of document.querySelectorAll('button, input, select, textarea')) {
      const box = control.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || getComputedStyle(control).visibility === 'hidden') continue;
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      let inSight = inside(x, y, { left: 0, top: 0, right: innerWidth, bottom: innerHeight });
      for (let parent = control.parentElement; parent && inSight; parent = parent.parentElement) {
        if (getComputedStyle(parent).overflowY !== 'visible') inSight = inside(x, y, parent.getBoundingClientRect());
      }
      if (!inSight) continue;
      const hit = document.elementFromPoint(x, y);
      if (hit && hit !== control && !control.contains(hit)) covered.push(name(control) + ' (covered by ' + (hit.className?.baseVal ?? hit.className) + ')');
    }
    return covered;`);
}

// The boxes of the elements, as the window lays them out.
export function boxes(elements) {
  return Promise.all(elements.map((element) => element.getRect()));
}

// Calls a command through the page's bridge; gives { ok, value } or { ok: false, error }.
export function invoke(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__veldrane.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error }));`,
    name,
    args,
  );
}

// Writes a fixture session with the project's fixture tool; gives its folder.
export function makeSession(folder, ...options) {
  const made = spawnSync(makeSessionTool, [folder, ...options.map(String)], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`veldrane-make-session failed: ${made.stderr}`);
  return folder;
}

export async function screenshot(driver, name) {
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, `${name}.png`);
  writeFileSync(file, await driver.takeScreenshot(), 'base64');
  return file;
}

function xdotool(...args) {
  return spawnSync('xdotool', args, { encoding: 'utf8' });
}

// The top-level windows on the display other than the application's main window, newest last.
function dialogWindows() {
  const found = xdotool('search', '--onlyvisible', '--name', '.*');
  if (found.status !== 0) return [];
  return found.stdout
    .split('\n')
    .filter(Boolean)
    .filter((id) => {
      const name = xdotool('getwindowname', id).stdout.trim();
      const info = spawnSync('xwininfo', ['-id', id], { encoding: 'utf8' }).stdout;
      const size = /Width: (\d+)[\s\S]*Height: (\d+)/.exec(info);
      // Dialogs are the application's managed windows of a real size other than the main window;
      // tooltips and menus are override-redirect popups, and the screen's own window has no pid.
      return (
        name !== 'Veldrane' &&
        xdotool('getwindowpid', id).status === 0 &&
        /Override Redirect State: no/.test(info) &&
        /Map State: IsViewable/.test(info) &&
        size &&
        Number(size[1]) > 100 &&
        Number(size[2]) > 60
      );
    });
}

async function waitForDialog(timeout = 15000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const windows = dialogWindows();
    if (windows.length > 0) return windows.at(-1);
    await sleep(100);
  }
  throw new Error('no dialog appeared');
}

async function focus(window) {
  xdotool('windowfocus', '--sync', window);
  await sleep(300);
}

async function keys(...sequence) {
  for (const key of sequence) {
    xdotool('key', '--clearmodifiers', key);
    await sleep(120);
  }
}

async function typeText(text) {
  xdotool('type', '--delay', '15', '--clearmodifiers', text);
  await sleep(200);
}

async function waitForDialogGone(window, timeout = 10000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (!dialogWindows().includes(window)) return;
    await sleep(100);
  }
  throw new Error('the dialog stayed open');
}

// Answers the open dialog (file or folder) with an absolute path as a user types it: out of
// "Recent", the location field, the path (a folder with a trailing "/"), Return.
export async function answerOpenDialog(path) {
  const window = await waitForDialog();
  await focus(window);
  await keys('alt+Home');
  await keys('ctrl+l');
  await typeText(path);
  await keys('Return');
  await waitForDialogGone(window);
}

export async function answerFolderDialog(path) {
  return answerOpenDialog(path.endsWith('/') ? path : `${path}/`);
}

// In the load view: switches to two cards and picks both folders in their dialogs, as a user does.
export async function chooseTwoCards(driver, card1, card2) {
  const toggle = await control(driver, 'checkbox', '64-Channel Mode (2 SD Cards)');
  if (!(await toggle.isSelected())) await toggle.click();
  await (await control(driver, 'button', 'Browse for SD Card 1 (Ch 1-32)')).click();
  await answerFolderDialog(card1);
  await (await control(driver, 'button', 'Browse for SD Card 2 (Ch 33-64)')).click();
  await answerFolderDialog(card2);
  await driver.wait(async () => (await control(driver, 'button', 'Load Session')).isEnabled(), 15000);
}

// Answers the save dialog: the name field's text replaced by the absolute path, Return.
export async function answerSaveDialog(path) {
  const window = await waitForDialog();
  await focus(window);
  await keys('ctrl+a');
  await typeText(path);
  await keys('Return');
  await waitForDialogGone(window);
}

export async function cancelDialog() {
  const window = await waitForDialog();
  await focus(window);
  await keys('Escape');
  await waitForDialogGone(window);
}

// Answers a native yes/no question box; gives its title. A box that is still being mapped
// may miss the first key press, so the answer is repeated until the box is gone.
export async function answerQuestion(yes) {
  const window = await waitForDialog();
  const title = xdotool('getwindowname', window).stdout.trim();
  for (let attempt = 0; attempt < 5; attempt++) {
    await focus(window);
    await keys(yes ? 'alt+y' : 'alt+n');
    try {
      await waitForDialogGone(window, 2000);
      return title;
    } catch {
      // not taken yet
    }
  }
  throw new Error(`the question "${title}" stayed open`);
}

// Registers a stand-in file manager as the desktop's handler for folders in the application's
// data and config folders under `scratch`; every folder it is asked to open is appended to the
// file it gives.
export function standInFileManager(scratch) {
  const opened = join(scratch, 'file-manager-opened.txt');
  const script = join(scratch, 'file-manager.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  mkdirSync(join(scratch, 'data', 'applications'), { recursive: true });
  writeFileSync(
    join(scratch, 'data', 'applications', 'veldrane-test-files.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test Files\nExec=${script} %u\nMimeType=inode/directory;\n`,
  );
  mkdirSync(join(scratch, 'config'), { recursive: true });
  writeFileSync(join(scratch, 'config', 'mimeapps.list'), '[Default Applications]\ninode/directory=veldrane-test-files.desktop\n');
  return opened;
}

// Whether a canvas shows anything but one colour, read in the page.
export function canvasDrawn(driver, element) {
  return driver.executeScript(
    `const canvas = arguments[0];
     if (!canvas.width || !canvas.height) return false;
     const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
     for (let i = 4; i < data.length; i += 4) {
       if (data[i] !== data[0] || data[i + 1] !== data[1] || data[i + 2] !== data[2] || data[i + 3] !== data[3]) return true;
     }
     return false;`,
    element,
  );
}

// Whether every row's mini waveform shows its overview: bars (white at 45 % opacity) or, for a
// silent channel, its dashed line; the faint line shown while loading does not count.
export function miniWaveformsDrawn(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('.mini-waveform')].every((element) => {
      if (element.classList.contains('silent')) return true;
      const canvas = element.querySelector('canvas');
      if (!canvas.width) return false;
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i] === 255 && data[i + 1] === 255 && data[i + 2] === 255 && data[i + 3] > 100 && data[i + 3] < 130) return true;
      }
      return false;
    });`);
}

// The sample frames of a WAV file: format, channels and each sample as a number.
export function readWav(file) {
  const bytes = readFileSync(file);
  let at = 12;
  let format = null;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      format = {
        tag: bytes.readUInt16LE(at + 8),
        channels: bytes.readUInt16LE(at + 10),
        rate: bytes.readUInt32LE(at + 12),
        bits: bytes.readUInt16LE(at + 22),
      };
      if (format.tag === 0xfffe) format.tag = bytes.readUInt16LE(at + 32);
    } else if (id === 'data') {
      const width = format.bits / 8;
      // A file still being written may say 0 or too much: what is there counts.
      const available = bytes.length - at - 8;
      const length = size === 0 || size > available ? available : size;
      const count = Math.floor(length / width);
      const samples = new Float64Array(count);
      for (let i = 0; i < count; i++) {
        const p = at + 8 + i * width;
        if (format.tag === 3) samples[i] = bytes.readFloatLE(p);
        else if (width === 3) samples[i] = bytes.readIntLE(p, 3);
        else if (width === 4) samples[i] = bytes.readInt32LE(p);
        else samples[i] = bytes.readInt16LE(p);
      }
      return { ...format, samples, frames: count / format.channels };
    }
    at += 8 + size + (size % 2);
  }
  throw new Error(`${file}: no data chunk`);
}
