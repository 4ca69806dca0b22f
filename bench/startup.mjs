// Start-up benchmark of the desktop application against its anchor, a minimal GTK + WebKit shell
// (bench/startup_anchor.cpp), started alternately through WebKitWebDriver: for each run the time
// from the process's start to the page's navigation start, to its first contentful paint and to
// the header showing the version (for the application, its first answered command), and the
// resident memory of the process with its web processes once the page is idle. bench/startup.sh
// starts it on a virtual display.
//
//   node bench/startup.mjs BUILD_DIR --modules DIR [--rounds N]
//
// DIR holds the node_modules with selenium-webdriver. Every time is taken on the kernel's boot
// clock, the clock of the process start times: the page's own times are relative to its
// navigation start and are placed on that clock through a round trip. The wall clock is never
// used, so a step of the system time (as when a virtual machine is resumed) cannot shift a figure.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { join, resolve } from 'node:path';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
}

const build = resolve(process.argv[2] ?? 'build');
const rounds = Number(option('--rounds', '5'));
const modules = option('--modules');
if (!modules) throw new Error('--modules DIR (the folder holding node_modules with selenium-webdriver) is required');
const { Builder, Capabilities } = createRequire(join(resolve(modules), 'package.json'))('selenium-webdriver');

// The browser names are the names each program gives its automation session.
const subjects = [
  { name: 'application', browserName: 'Veldrane', binary: `${build}/src/app/veldrane` },
  { name: 'anchor', browserName: 'startup-anchor', binary: `${build}/bench/startup_anchor` },
];
for (const { binary } of subjects) {
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build the application and the benchmarks first`);
}

const ticksPerSecond = 100; // USER_HZ on Linux

function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// Milliseconds since boot, as /proc/uptime gives them (in steps of 10 ms, like process start times).
function bootMs() {
  return Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
}

function startBootMs(pid) {
  return (Number(statFields(pid)[19]) / ticksPerSecond) * 1000;
}

function loadAverage() {
  return readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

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
      if (Number(statFields(entry)[1]) === pid) found.push(Number(entry));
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

function alive(pid) {
  try {
    return statFields(pid)[0] !== 'Z';
  } catch {
    return false;
  }
}

function memoryKb(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const value = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)[1]);
  const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  return { name, rss: value('Rss'), pss: value('Pss') };
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const range = (values) => `${median(values).toFixed(2)} (${Math.min(...values).toFixed(2)} to ${Math.max(...values).toFixed(2)})`;

// Resolves once the page has painted and shows the version: the paint's time and the time of
// that moment, both in milliseconds after the navigation start.
const waitForPage = `
  const done = arguments[arguments.length - 1];
  const poll = () => {
    const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
    const version = document.querySelector('.header .version');
    if (paint && version) done({ paint: paint.startTime, ready: performance.now() });
    else setTimeout(poll, 5);
  };
  poll();`;

// The page's navigation start on the boot clock. Each round trip asks the page for its "now" and
// takes it to lie halfway between sending and receiving; the shortest of a few trips is used, and
// half its length bounds the error.
async function pageClockOnBootClock(driver) {
  let best;
  for (let trip = 0; trip < 5; trip += 1) {
    const sent = performance.now();
    const pageNow = await driver.executeScript('return performance.now()');
    const received = performance.now();
    const boot = bootMs();
    const estimate = {
      navigationBoot: boot - (performance.now() - (sent + received) / 2) - pageNow,
      uncertaintyMs: (received - sent) / 2,
    };
    if (best === undefined || estimate.uncertaintyMs < best.uncertaintyMs) best = estimate;
  }
  return best;
}

async function measure(driverPid, port, subject) {
  const before = new Set(children(driverPid));
  const capabilities = new Capabilities();
  capabilities.setBrowserName(subject.browserName);
  capabilities.set('webkitgtk:browserOptions', { binary: subject.binary, args: ['--automation'] });
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
  let pid;
  try {
    await driver.manage().setTimeouts({ script: 20000 });
    pid = children(driverPid).find(
      (child) => !before.has(child) && readFileSync(`/proc/${child}/cmdline`, 'utf8').startsWith(subject.binary),
    );
    if (pid === undefined) throw new Error(`no ${subject.name} process found under the driver`);
    const started = startBootMs(pid);
    const page = await driver.executeAsyncScript(waitForPage);
    const { navigationBoot, uncertaintyMs } = await pageClockOnBootClock(driver);
    await driver.sleep(1500);
    const processes = [pid, ...descendants(pid)].map(memoryKb);
    return {
      navigationMs: navigationBoot - started,
      paintMs: navigationBoot + page.paint - started,
      readyMs: navigationBoot + page.ready - started,
      rssMb: processes.reduce((sum, p) => sum + p.rss, 0) / 1024,
      pssMb: processes.reduce((sum, p) => sum + p.pss, 0) / 1024,
      processes,
      uncertaintyMs,
    };
  } finally {
    await driver.quit();
    // The next run starts on a machine without this one still tearing down.
    for (let waited = 0; pid !== undefined && alive(pid) && waited < 10000; waited += 50) await sleep(50);
  }
}

function describe(result) {
  return (
    `navigation start ${result.navigationMs.toFixed(0)} ms, first paint ${result.paintMs.toFixed(0)} ms, ` +
    `version shown ${result.readyMs.toFixed(0)} ms (clocks matched within ${result.uncertaintyMs.toFixed(0)} ms), RSS ${result.rssMb.toFixed(0)} MB, PSS ${result.pssMb.toFixed(0)} MB (` +
    result.processes.map((p) => `${p.name} ${(p.pss / 1024).toFixed(0)}`).join(', ') +
    ')'
  );
}

console.log(`load average (1, 5, 15 min) at start: ${loadAverage()}`);
const port = await freePort();
const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
await sleep(500);

const results = { application: [], anchor: [] };
try {
  for (let round = 1; round <= rounds; round += 1) {
    for (const subject of subjects) {
      const result = await measure(driverProcess.pid, port, subject);
      results[subject.name].push(result);
      console.log(`round ${round}, ${subject.name.padEnd(11)}: ${describe(result)}`);
    }
  }
} finally {
  driverProcess.kill();
}

const figures = [
  ['navigation start', 'navigationMs', 'ms'],
  ['first paint', 'paintMs', 'ms'],
  ['version shown', 'readyMs', 'ms'],
  ['RSS', 'rssMb', 'MB'],
  ['PSS', 'pssMb', 'MB'],
];
console.log(`\nmedians of ${rounds} rounds; ratio = application / anchor, per round: median (lowest to highest)`);
for (const [label, key, unit] of figures) {
  const app = results.application.map((r) => r[key]);
  const anchor = results.anchor.map((r) => r[key]);
  const ratios = app.map((value, i) => value / anchor[i]);
  console.log(
    `${label.padEnd(17)} application ${median(app).toFixed(0).padStart(5)} ${unit}   anchor ${median(anchor)
      .toFixed(0)
      .padStart(5)} ${unit}   ratio ${range(ratios)}`,
  );
}
console.log(`load average (1, 5, 15 min) at end: ${loadAverage()}`);
