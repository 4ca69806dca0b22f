// Start-up benchmark of the desktop application: time from process start to the page's first
// contentful paint and to the header showing the version, and the resident memory of the
// application with its web processes once the page is idle. Runs the real executable through
// WebKitWebDriver; bench/startup.sh starts it on a virtual display.
//
//   node bench/startup.mjs BUILD_DIR [--runs N]
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { resolve } from 'node:path';

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const { Builder, Capabilities } = require('selenium-webdriver');

const build = resolve(process.argv[2] ?? 'build');
const runsAt = process.argv.indexOf('--runs');
const runs = runsAt > 0 ? Number(process.argv[runsAt + 1]) : 5;
const app = `${build}/src/app/veldrane`;

const ticksPerSecond = 100; // USER_HZ on Linux
const bootSeconds = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1]);

function freePort() {
  return new Promise((done) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

function children(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) found.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return found;
}

function descendants(pid) {
  const all = [];
  for (const child of children(pid)) all.push(child, ...descendants(child));
  return all;
}

function startEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (bootSeconds + Number(fields[19]) / ticksPerSecond) * 1000;
}

function memoryKb(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const value = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)[1]);
  const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  return { name, rss: value('Rss'), pss: value('Pss') };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const port = await freePort();
const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
await new Promise((done) => setTimeout(done, 500));

const results = [];
try {
  for (let run = 0; run < runs; run += 1) {
    const capabilities = new Capabilities();
    capabilities.setBrowserName('Veldrane');
    capabilities.set('webkitgtk:browserOptions', { binary: app, args: ['--automation'] });
    const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
    try {
      await driver.manage().setTimeouts({ script: 20000 });
      const appPid = children(driverProcess.pid).find((pid) =>
        readFileSync(`/proc/${pid}/cmdline`, 'utf8').startsWith(app),
      );
      const started = startEpochMs(appPid);
      const page = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const poll = () => {
          const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
          const version = document.querySelector('.header .version');
          if (paint && version) done({ origin: performance.timeOrigin, paint: performance.timeOrigin + paint.startTime, ready: performance.timeOrigin + performance.now() });
          else setTimeout(poll, 5);
        };
        poll();`);
      await driver.sleep(1500);
      const processes = [appPid, ...descendants(appPid)].map(memoryKb);
      results.push({
        originMs: page.origin - started,
        paintMs: page.paint - started,
        readyMs: page.ready - started,
        rssMb: processes.reduce((sum, p) => sum + p.rss, 0) / 1024,
        pssMb: processes.reduce((sum, p) => sum + p.pss, 0) / 1024,
        processes,
      });
      const last = results.at(-1);
      console.log(
        `run ${run + 1}: navigation start ${last.originMs.toFixed(0)} ms, first paint ${last.paintMs.toFixed(0)} ms, version shown ${last.readyMs.toFixed(0)} ms, ` +
          `RSS ${last.rssMb.toFixed(0)} MB, PSS ${last.pssMb.toFixed(0)} MB (` +
          processes.map((p) => `${p.name} ${(p.pss / 1024).toFixed(0)}`).join(', ') +
          ')',
      );
    } finally {
      await driver.quit();
    }
  }
} finally {
  driverProcess.kill();
}

console.log(
  `median of ${runs}: first paint ${median(results.map((r) => r.paintMs)).toFixed(0)} ms, ` +
    `version shown ${median(results.map((r) => r.readyMs)).toFixed(0)} ms, ` +
    `RSS ${median(results.map((r) => r.rssMb)).toFixed(0)} MB, PSS ${median(results.map((r) => r.pssMb)).toFixed(0)} MB`,
);
