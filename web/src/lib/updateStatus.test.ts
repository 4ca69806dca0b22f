import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AvailableUpdate, DownloadEvent } from './commands';
import { failureMessage, isErrorOfKind } from './errors';
import { tables } from './texts';
import {
  CHECK_DELAY_MS,
  cutMessage,
  describeUpdate,
  downloadPercent,
  UpdateController,
  type UpdaterPlatform,
  type UpdateState,
} from './updateStatus';

const update: AvailableUpdate = { handle: 1, version: '1.2.0', currentVersion: '1.1.1', notes: null, date: null };

// A platform whose calls wait until the test settles them.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

class FakePlatform implements UpdaterPlatform {
  constructor(readonly checksConfigured = true) {}
  checks = 0;
  installs = 0;
  restarts = 0;
  checkAnswer = deferred<AvailableUpdate | null>();
  installAnswer = deferred<unknown>();
  restartAnswer = deferred<unknown>();
  onEvent: (event: DownloadEvent) => void = () => {};

  check() {
    this.checks += 1;
    return this.checkAnswer.promise;
  }
  downloadAndInstall(_update: AvailableUpdate, onEvent: (event: DownloadEvent) => void) {
    this.installs += 1;
    this.onEvent = onEvent;
    return this.installAnswer.promise;
  }
  restart() {
    this.restarts += 1;
    return this.restartAnswer.promise;
  }
}

function setup(checksConfigured = true) {
  const platform = new FakePlatform(checksConfigured);
  const states: UpdateState[] = [];
  const controller = new UpdateController(platform);
  // Every state after the first, as the indicator sees them.
  controller.subscribe((state) => states.push(state));
  states.shift();
  return { platform, states, controller };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// A controller whose check found `update`.
async function available() {
  const parts = setup();
  const checked = parts.controller.check();
  parts.platform.checkAnswer.resolve(update);
  await checked;
  return parts;
}

describe('the check', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs once, 1.5 s after the start', () => {
    const { platform, controller } = setup();
    controller.start();
    vi.advanceTimersByTime(CHECK_DELAY_MS - 1);
    expect(platform.checks).toBe(0);
    vi.advanceTimersByTime(1);
    expect(platform.checks).toBe(1);
    vi.advanceTimersByTime(60_000);
    expect(platform.checks).toBe(1);
  });

  it('never runs, and nothing is shown, in a build without an update endpoint', () => {
    const { platform, states, controller } = setup(false);
    controller.start();
    vi.advanceTimersByTime(60_000);
    expect(platform.checks).toBe(0);
    expect(states).toEqual([]);
    expect(controller.state).toEqual({ kind: 'idle' });
  });

  it('never runs when the indicator is removed first', () => {
    const { platform, controller } = setup();
    const stop = controller.start();
    vi.advanceTimersByTime(1000);
    stop();
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    expect(platform.checks).toBe(0);
  });
});

describe('check outcomes', () => {
  it.each([
    ['a newer release', update, { kind: 'available', update }],
    ['no newer release', null, { kind: 'idle' }],
  ] as const)('%s', async (_name, answer, final) => {
    const { platform, states, controller } = setup();
    const checked = controller.check();
    expect(states).toEqual([{ kind: 'checking' }]);
    platform.checkAnswer.resolve(answer);
    await checked;
    expect(states).toEqual([{ kind: 'checking' }, final]);
  });

  it.each([
    ['Network error: Failed to connect to 127.0.0.1 port 9', { kind: 'network-error' }],
    ['error sending request for url (https://host/latest.json)', { kind: 'network-error' }],
    ['Operation TIMEOUT after 10 s', { kind: 'network-error' }],
    ['Timeout was reached', { kind: 'network-error' }],
    ['Could not resolve host: downloads.example', { kind: 'network-error' }],
    ['The device is OFFLINE', { kind: 'network-error' }],
    ['DNS lookup failed', { kind: 'network-error' }],
    ['TypeError: fetch failed', { kind: 'network-error' }],
    ['Connection reset by peer', { kind: 'network-error' }],
    ['Invalid release manifest: not JSON', { kind: 'error', message: 'Invalid release manifest: not JSON' }],
  ])('a failed check with "%s"', async (message, final) => {
    const { platform, states, controller } = setup();
    const checked = controller.check();
    platform.checkAnswer.reject(message);
    await checked;
    expect(states.at(-1)).toEqual(final);
  });

  it.each([
    ['an error object', new Error('Untrusted server certificate'), 'Untrusted server certificate'],
    ['a text', 'Invalid release manifest', 'Invalid release manifest'],
    ['a record', { code: 7 }, '{"code":7}'],
    ['a number', 42, '42'],
    ['undefined', undefined, 'undefined'],
  ])('the message of %s', (_name, failure, message) => {
    expect(failureMessage(failure)).toBe(message);
  });

  it('keeps the message as made, not lower-cased', async () => {
    const { platform, controller } = setup();
    const checked = controller.check();
    platform.checkAnswer.reject(new Error('Bad Manifest FORMAT'));
    await checked;
    expect(controller.state).toEqual({ kind: 'error', message: 'Bad Manifest FORMAT' });
    expect(isErrorOfKind('Bad Manifest FORMAT', 'network')).toBe(false);
  });
});

describe('download and install', () => {
  it('goes from 0 % through the percents to installing and ready', async () => {
    const { platform, states, controller } = await available();
    states.length = 0;
    const installing = controller.install();
    expect(states).toEqual([{ kind: 'downloading', percent: 0 }]);
    platform.onEvent({ event: 'Started', data: { contentLength: 1000 } });
    platform.onEvent({ event: 'Progress', data: { chunkLength: 125 } }); // 12.5 % rounds up
    platform.onEvent({ event: 'Progress', data: { chunkLength: 4 } }); // 12.9 %
    platform.onEvent({ event: 'Progress', data: { chunkLength: 871 } });
    platform.onEvent({ event: 'Finished' });
    platform.installAnswer.resolve(null);
    await installing;
    expect(states).toEqual([
      { kind: 'downloading', percent: 0 },
      { kind: 'downloading', percent: 13 },
      { kind: 'downloading', percent: 13 },
      { kind: 'downloading', percent: 100 },
      { kind: 'installing' },
      { kind: 'ready' },
    ]);
  });

  it.each([
    ['absent', {}],
    ['null', { contentLength: null }],
    ['zero', { contentLength: 0 }],
  ])('an unknown size (%s) shows no percent from the first chunk on', async (_name, data) => {
    const { platform, states, controller } = await available();
    states.length = 0;
    const installing = controller.install();
    platform.onEvent({ event: 'Started', data });
    platform.onEvent({ event: 'Progress', data: { chunkLength: 500 } });
    platform.onEvent({ event: 'Finished' });
    platform.installAnswer.resolve(null);
    await installing;
    expect(states).toEqual([
      { kind: 'downloading', percent: 0 },
      { kind: 'downloading', percent: null },
      { kind: 'installing' },
      { kind: 'ready' },
    ]);
  });

  it('stays at 100 % when more arrives than announced', async () => {
    const { platform, controller } = await available();
    void controller.install();
    platform.onEvent({ event: 'Started', data: { contentLength: 100 } });
    platform.onEvent({ event: 'Progress', data: { chunkLength: 100 } });
    platform.onEvent({ event: 'Progress', data: { chunkLength: 50 } });
    expect(controller.state).toEqual({ kind: 'downloading', percent: 100 });
  });

  it.each([
    [0, 200, 0],
    [1, 200, 1], // 0.5 % rounds up
    [199, 200, 100], // 99.5 % rounds up
    [995, 1000, 100],
    [994, 1000, 99],
    [3, 8, 38], // 37.5 %
    [400, 100, 100],
  ])('%i of %i bytes is %i %%', (downloaded, total, percent) => {
    expect(downloadPercent(downloaded, total)).toBe(percent);
  });

  it('a second click while downloading does nothing', async () => {
    const { platform, controller } = await available();
    void controller.install();
    void controller.install();
    expect(platform.installs).toBe(1);
    expect(controller.state).toEqual({ kind: 'downloading', percent: 0 });
  });

  it('a click in any state but available does nothing', async () => {
    const { platform, controller } = setup();
    await controller.install();
    expect(platform.installs).toBe(0);
    expect(controller.state).toEqual({ kind: 'idle' });
  });

  it('a failure shows its message without a network test', async () => {
    const { platform, controller } = await available();
    const installing = controller.install();
    platform.onEvent({ event: 'Started', data: { contentLength: 100 } });
    platform.installAnswer.reject('Network error: Connection reset by peer');
    await installing;
    expect(controller.state).toEqual({ kind: 'error', message: 'Network error: Connection reset by peer' });
  });
});

describe('restart', () => {
  async function ready() {
    const parts = await available();
    const installing = parts.controller.install();
    parts.platform.installAnswer.resolve(null);
    await installing;
    return parts;
  }

  it('calls the process restart from ready', async () => {
    const { platform, controller } = await ready();
    void controller.restart(false);
    expect(platform.restarts).toBe(1);
  });

  it('is held back while an export runs', async () => {
    const { platform, controller } = await ready();
    await controller.restart(true);
    expect(platform.restarts).toBe(0);
    expect(controller.state).toEqual({ kind: 'ready' });
  });

  it('a failed restart shows the error with its message', async () => {
    const { platform, controller } = await ready();
    const restarting = controller.restart(false);
    platform.restartAnswer.reject('Failed to execute child process “/opt/veldrane” (No such file or directory)');
    await restarting;
    expect(controller.state).toEqual({
      kind: 'error',
      message: 'Failed to execute child process “/opt/veldrane” (No such file or directory)',
    });
  });
});

describe('after the indicator is removed', () => {
  it('late answers change nothing', async () => {
    const { platform, states, controller } = setup();
    const stop = controller.start();
    const checked = controller.check();
    stop();
    platform.checkAnswer.resolve(update);
    await checked;
    await flush();
    expect(states).toEqual([{ kind: 'checking' }]);
  });
});

describe('cutMessage', () => {
  it.each([
    ['short', 'Bad signature', 'Bad signature'],
    ['exactly 60', 'x'.repeat(60), 'x'.repeat(60)],
    ['61 plain', 'y'.repeat(61), 'y'.repeat(60)],
    ['a surrogate pair across the cut', 'a'.repeat(59) + '😀tail', 'a'.repeat(59)],
    ['a surrogate pair ending at the cut', 'a'.repeat(58) + '😀tail', 'a'.repeat(58) + '😀'],
    ['a combining mark after the cut point', 'b'.repeat(59) + 'e\u0301 rest', 'b'.repeat(59)],
    ['a family emoji across the cut', 'c'.repeat(55) + '👨‍👩‍👧 rest', 'c'.repeat(55)],
    ['Korean text', '가'.repeat(70), '가'.repeat(60)],
  ])('%s', (_name, message, cut) => {
    expect(cutMessage(message)).toBe(cut);
    expect(cutMessage(message).length).toBeLessThanOrEqual(60);
  });
});

describe('describeUpdate', () => {
  const en = tables.en;

  it.each([
    [{ kind: 'idle' }, { kind: 'none' }],
    [{ kind: 'checking' }, { kind: 'status', tone: 'neutral', text: 'Checking for updates...', tooltip: null }],
    [
      { kind: 'network-error' },
      { kind: 'status', tone: 'neutral', text: 'Unable to check for updates — no network connection', tooltip: null },
    ],
    [
      { kind: 'available', update },
      { kind: 'offer', text: '⬇ Update available: v1.2.0', tooltip: 'Update available: v1.2.0' },
    ],
    [
      { kind: 'downloading', percent: 0 },
      { kind: 'status', tone: 'progress', text: 'Downloading... 0%', tooltip: null },
    ],
    [
      { kind: 'downloading', percent: null },
      { kind: 'status', tone: 'progress', text: 'Downloading...', tooltip: null },
    ],
    [{ kind: 'installing' }, { kind: 'status', tone: 'progress', text: 'Installing...', tooltip: null }],
    [
      { kind: 'ready' },
      { kind: 'ready', text: 'Update complete. Restart now?', button: 'Restart', disabled: false, buttonTooltip: null },
    ],
  ] as [UpdateState, unknown][])('%o', (state, view) => {
    expect(describeUpdate(state, en, false)).toEqual(view);
  });

  it('cuts a long error to 60 characters and keeps the whole message in the tooltip', () => {
    const message = 'Bad signature: the downloaded release does not match its signature, so it was not installed';
    expect(describeUpdate({ kind: 'error', message }, en, false)).toEqual({
      kind: 'status',
      tone: 'error',
      text: `Update failed: ${message.slice(0, 60)}`,
      tooltip: message,
    });
  });

  it('disables Restart while exporting, saying why', () => {
    expect(describeUpdate({ kind: 'ready' }, en, true)).toEqual({
      kind: 'ready',
      text: 'Update complete. Restart now?',
      button: 'Restart',
      disabled: true,
      buttonTooltip: 'Exporting...',
    });
  });

  it('speaks Korean with the Korean table', () => {
    expect(describeUpdate({ kind: 'downloading', percent: 42 }, tables.ko, false)).toMatchObject({
      text: '다운로드 중... 42%',
    });
  });
});
