// The update in the real window: the header offers a newer release from a local HTTPS server,
// a click downloads and installs it with progress, and Restart ends the process and starts
// the installed executable, whose window then shows.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { app, control, here, openApp, screenshot, sleep } from './support.mjs';

const work = mkdtempSync(join(tmpdir(), 'veldrane-update-e2e-'));
const served = join(work, 'served');
const installFolder = join(work, 'install');
const installed = join(installFolder, 'veldrane');
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
let release;
let server;
let opened;

function run(command, args) {
  const done = spawnSync(command, args, { cwd: work, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  if (done.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${done.stderr}`);
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A certificate authority of the test's own, a server certificate for 127.0.0.1 and a signing key.
function makeKeys() {
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=Veldrane Test CA', '-keyout', 'ca.key', '-out', 'ca.pem',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-subj', '/CN=127.0.0.1',
    '-keyout', 'server.key', '-out', 'server.csr']);
  writeFileSync(join(work, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'server.ext', '-out', 'server.pem']);
  run('minisign', ['-G', '-W', '-f', '-p', 'release.pub', '-s', 'release.key']);
}

// Starts the release server of the updater's own tests; gives its port.
function startServer() {
  server = spawn(python, [join(here, '..', 'updater', 'release_server.py'), served, join(work, 'server.pem'), join(work, 'server.key')],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let line = '';
    server.stdout.on('data', (chunk) => {
      line += chunk;
      if (line.includes('\n')) resolve(Number(line.trim()));
    });
    server.on('exit', (code) => reject(new Error(`the release server ended with ${code}`)));
  });
}

// The processes running the file at `path`: its own, or the unlinked file it replaced.
function processesOf(path) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = readlinkSync(`/proc/${entry}/exe`);
      if (exe === path) found.push({ pid: Number(entry), replaced: false });
      else if (exe === `${path} (deleted)`) found.push({ pid: Number(entry), replaced: true });
    } catch {
      // another user's process, or one that just ended
    }
  }
  return found;
}

async function waitFor(what, check, timeout = 20000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const value = check();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Whether process `pid` shows a visible top-level window titled Veldrane.
function showsWindow(pid) {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', '^Veldrane$'], { encoding: 'utf8' });
  return found.status === 0 && found.stdout.trim() !== '';
}

before(async () => {
  mkdirSync(served);
  mkdirSync(installFolder);
  makeKeys();
  copyFileSync(app, installed);
  chmodSync(installed, 0o755);
  // The release is the executable itself; a trailer makes it a file of its own that still runs.
  release = Buffer.concat([readFileSync(app), Buffer.from(`\nveldrane end-to-end release ${Date.now()}\n`)]);
  writeFileSync(join(served, 'veldrane-9.9.9'), release);
  const port = await startServer();
  // Signed and described as a maintainer publishes a release.
  run('bash', [join(here, '..', '..', 'tools', 'release.sh'), '--key', 'release.key', '--url', `https://127.0.0.1:${port}`,
    '--version', '9.9.9', '--notes', 'End-to-end release', join(served, 'veldrane-9.9.9')]);
  opened = await openApp({
    binary: installed,
    env: {
      VELDRANE_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/latest.json`,
      VELDRANE_UPDATE_PUBKEY: readFileSync(join(work, 'release.pub')).toString('base64'),
      VELDRANE_UPDATE_CA_FILE: join(work, 'ca.pem'),
    },
  });
});

after(async () => {
  try {
    // The restarted application is no WebDriver session's: it is ended by its process id before
    // the session that started its predecessor is closed.
    for (const { pid } of processesOf(installed)) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // already ended
      }
    }
    await waitFor('the installed application to end', () => processesOf(installed).length === 0, 10000).catch(() => {});
    if (opened) await opened.quit().catch(() => {});
  } finally {
    server?.kill();
    rmSync(work, { recursive: true, force: true });
  }
});

test('the header offers the update, installs it with progress, and Restart starts the installed release', async () => {
  const { driver } = opened;
  const offer = await control(driver, 'button', '⬇ Update available: v9.9.9', 20000);
  assert.equal(await offer.getText(), '⬇ Update available: v9.9.9');
  assert.equal(await offer.getAttribute('title'), 'Update available: v9.9.9');

  // Every text the indicator shows from the click on.
  await driver.executeScript(`
    window.__updateTexts = [];
    const title = document.querySelector('.header-title');
    new MutationObserver(() => {
      const shown = title.querySelector('.update-status, .update-ready');
      const text = shown ? shown.textContent.replace(/\\s+/g, ' ').trim() : '';
      if (text && window.__updateTexts.at(-1) !== text) window.__updateTexts.push(text);
    }).observe(title, { subtree: true, childList: true, characterData: true });`);
  await offer.click();
  const restart = await control(driver, 'button', 'Restart', 60000);
  assert.equal(await restart.getText(), 'Restart');
  const shown = await driver.executeScript('return window.__updateTexts');
  assert.match(shown[0], /^Downloading\.\.\. \d+%$/, shown.join(' | '));
  assert.ok(shown.includes('Installing...'), shown.join(' | '));
  assert.equal(shown.at(-1), 'Update complete. Restart now? Restart');
  const percents = shown.filter((text) => text.startsWith('Downloading')).map((text) => Number(/(\d+)%/.exec(text)[1]));
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'the percent never goes back');
  await screenshot(driver, 'update-ready');

  // Installed in place: the file at the install path is the release, byte for byte, and the
  // running process still runs the file it replaced.
  assert.equal(sha256(readFileSync(installed)), sha256(release));
  assert.deepEqual(readdirSync(installFolder), ['veldrane']);
  const [old] = processesOf(installed);
  assert.ok(old?.replaced, 'the running application runs the replaced file');

  // Clicked from a timer, so the WebDriver call is answered before the process ends.
  await driver.executeScript('setTimeout(() => arguments[0].click(), 100)', restart);
  await waitFor('the old process to end', () => !existsSync(`/proc/${old.pid}`));
  const started = await waitFor('the installed executable to start', () =>
    processesOf(installed).find((p) => !p.replaced && p.pid !== old.pid));
  assert.equal(sha256(readFileSync(`/proc/${started.pid}/exe`)), sha256(release));
  await waitFor('the new process to show its window', () => showsWindow(started.pid));
});
