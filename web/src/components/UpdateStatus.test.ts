import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import UpdateStatus from './UpdateStatus.svelte';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { button, click, render } from '../test/mount';
import {
  exportEnded,
  exportStarted,
} from '../lib/stores';
import { CHECK_DELAY_MS } from '../lib/updateStatus';

const found = { handle: 3, version: '1.2.0', currentVersion: '1.1.1', notes: 'Faster export', date: null };

// Fires the delayed check and lets its answer arrive.
async function checked(): Promise<void> {
  await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
  flushSync();
}

async function answered(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

describe('UpdateStatus', () => {
  let fake: FakeBridge;

  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBridge();
  });
  afterEach(() => vi.useRealTimers());

  it('shows nothing until the check, then "Checking for updates...", then nothing without a newer release', async () => {
    let answer: (value: unknown) => void = () => {};
    fake.handlers['updater|check'] = () => new Promise((resolve) => (answer = resolve));
    const target = render(UpdateStatus);
    expect(target.textContent?.trim()).toBe('');
    await checked();
    const status = target.querySelector('.update-status');
    expect(status?.className).toContain('update-status--neutral');
    expect(status?.textContent).toBe('Checking for updates...');
    expect(fake.calls).toEqual([{ name: 'updater|check', args: {} }]);
    answer(null);
    await answered();
    expect(target.textContent?.trim()).toBe('');
  });

  it('asks nothing and shows nothing in a build without an update endpoint', async () => {
    fake.updateChecks = false;
    fake.handlers['updater|check'] = () => found;
    const target = render(UpdateStatus);
    await checked();
    await vi.advanceTimersByTimeAsync(60_000);
    flushSync();
    expect(fake.calls).toEqual([]);
    expect(target.textContent?.trim()).toBe('');
  });

  it('offers the update, downloads it with progress on a channel, then offers Restart', async () => {
    fake.handlers['updater|check'] = () => found;
    let finish: (value: unknown) => void = () => {};
    fake.handlers['updater|download_and_install'] = () => new Promise((resolve) => (finish = resolve));
    fake.handlers['process|restart'] = () => null;
    const target = render(UpdateStatus);
    await checked();

    const offer = target.querySelector('button.update-btn') as HTMLButtonElement;
    expect(offer.textContent).toBe('⬇ Update available: v1.2.0');
    expect(offer.title).toBe('Update available: v1.2.0');
    click(offer);
    const call = fake.calls.at(-1)!;
    expect(call.name).toBe('updater|download_and_install');
    expect(Object.keys(call.args)).toEqual(['handle', 'onEvent']);
    expect(call.args.handle).toBe(3);
    expect(target.querySelector('.update-status--progress')?.textContent).toBe('Downloading... 0%');

    const channel = fake.channelOf(call.args, 'onEvent');
    fake.push(channel, { index: 0, message: { event: 'Started', data: { contentLength: 200 } } });
    fake.push(channel, { index: 1, message: { event: 'Progress', data: { chunkLength: 85 } } });
    flushSync();
    expect(target.querySelector('.update-status--progress')?.textContent).toBe('Downloading... 43%');
    fake.push(channel, { index: 2, message: { event: 'Progress', data: { chunkLength: 115 } } });
    fake.push(channel, { index: 3, message: { event: 'Finished' } });
    fake.push(channel, { index: 4, end: true });
    flushSync();
    expect(target.querySelector('.update-status--progress')?.textContent).toBe('Installing...');
    expect(fake.closed).toEqual([channel]);

    finish(null);
    await answered();
    const ready = target.querySelector('.update-ready');
    expect(ready?.textContent?.replace(/\s+/g, ' ').trim()).toBe('Update complete. Restart now? Restart');
    click(button(target, 'Restart'));
    expect(fake.names().at(-1)).toBe('process|restart');
  });

  it('holds Restart while an export runs', async () => {
    fake.handlers['updater|check'] = () => found;
    fake.handlers['updater|download_and_install'] = () => null;
    fake.handlers['process|restart'] = () => null;
    const target = render(UpdateStatus);
    await checked();
    click(target.querySelector('button.update-btn'));
    await answered();

    exportStarted();
    flushSync();
    const restart = button(target, 'Restart');
    expect(restart.disabled).toBe(true);
    expect(restart.title).toBe('Exporting...');
    exportEnded();
    flushSync();
    expect(restart.disabled).toBe(false);
    expect(restart.title).toBe('');
  });

  it('shows a failed restart as an error', async () => {
    const failure = 'Failed to execute child process "/home/u/.local/bin/veldrane" (No such file or directory)';
    fake.handlers['updater|check'] = () => found;
    fake.handlers['updater|download_and_install'] = () => null;
    fake.handlers['process|restart'] = () => {
      throw failure;
    };
    const target = render(UpdateStatus);
    await checked();
    click(target.querySelector('button.update-btn'));
    await answered();
    click(button(target, 'Restart'));
    await answered();
    const error = target.querySelector('.update-status--error') as HTMLElement;
    expect(error.textContent).toBe(`Update failed: ${failure.slice(0, 60)}`);
    expect(error.title).toBe(failure);
  });

  it('shows a network failure of the check in neutral colour', async () => {
    fake.handlers['updater|check'] = () => {
      throw 'Network error: Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused';
    };
    const target = render(UpdateStatus);
    await checked();
    const status = target.querySelector('.update-status');
    expect(status?.className).toContain('update-status--neutral');
    expect(status?.textContent).toBe('Unable to check for updates — no network connection');
  });

  it('cancels the check when removed before it fires', async () => {
    fake.handlers['updater|check'] = () => null;
    render(UpdateStatus);
    document.body.innerHTML = '';
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.calls).toEqual([]);
  });
});
