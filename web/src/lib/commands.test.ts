import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ChannelMessage, VeldraneBridge } from './bridge';
import { appVersion, ask, Channel, invoke, openDialog, saveDialog } from './commands';

// A stand-in for the shell's bridge that records calls and lets a test push channel messages.
class FakeBridge implements VeldraneBridge {
  calls: { name: string; args: unknown }[] = [];
  listeners = new Map<number, (message: ChannelMessage) => void>();
  closed: number[] = [];
  answer: (name: string) => Promise<unknown> = () => Promise.resolve(null);
  private nextId = 1;

  invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    // The real bridge sends JSON text, so channels go as their references.
    this.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    return this.answer(name);
  }
  openChannel(listener: (message: ChannelMessage) => void): number {
    const id = this.nextId++;
    this.listeners.set(id, listener);
    return id;
  }
  closeChannel(id: number): void {
    this.closed.push(id);
    this.listeners.delete(id);
  }
  push(id: number, message: ChannelMessage): void {
    this.listeners.get(id)?.(message);
  }
}

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  window.__veldrane = fake;
});

afterEach(() => {
  delete window.__veldrane;
});

describe('invoke', () => {
  it('sends the name and argument object and resolves with the answer', async () => {
    fake.answer = () => Promise.resolve({ total_channels: 32 });
    await expect(invoke('get_session_info', { a: 1 })).resolves.toEqual({ total_channels: 32 });
    expect(fake.calls).toEqual([{ name: 'get_session_info', args: { a: 1 } }]);
  });

  it('sends an empty object when the command takes no arguments', async () => {
    await invoke('stop_preview');
    expect(fake.calls[0].args).toEqual({});
  });

  it('rejects with the error text unchanged', async () => {
    fake.answer = () => Promise.reject('Validation error: No session loaded');
    await expect(invoke('stop_preview')).rejects.toBe('Validation error: No session loaded');
  });

  it('fails plainly when no bridge is present', () => {
    delete window.__veldrane;
    expect(() => invoke('stop_preview')).toThrow('The application bridge is not available');
  });
});

describe('Channel', () => {
  it('goes as its reference inside the arguments', async () => {
    const channel = new Channel<unknown>(() => {});
    await invoke('export_tracks', { outputDir: '/out', onProgress: channel });
    expect(fake.calls[0].args).toEqual({ outputDir: '/out', onProgress: { __veldraneChannel: channel.id } });
  });

  it.each([
    ['in order', [0, 1, 2]],
    ['one early record', [1, 0, 2]],
    ['reversed', [2, 1, 0]],
  ])('hands records to the handler in sequence order (%s)', (_name, order) => {
    const seen: string[] = [];
    const channel = new Channel<string>((record) => seen.push(record));
    for (const index of order) fake.push(channel.id, { index, message: `r${index}` });
    expect(seen).toEqual(['r0', 'r1', 'r2']);
  });

  it('holds records after a gap until the gap is filled', () => {
    const seen: number[] = [];
    const channel = new Channel<number>((record) => seen.push(record));
    fake.push(channel.id, { index: 0, message: 0 });
    fake.push(channel.id, { index: 2, message: 2 });
    expect(seen).toEqual([0]);
    fake.push(channel.id, { index: 1, message: 1 });
    expect(seen).toEqual([0, 1, 2]);
  });

  it('is released once every record before the end mark is handed over', () => {
    const seen: number[] = [];
    const channel = new Channel<number>((record) => seen.push(record));
    fake.push(channel.id, { index: 1, message: 1 });
    fake.push(channel.id, { index: 2, end: true });
    expect(fake.closed).toEqual([]);
    fake.push(channel.id, { index: 0, message: 0 });
    expect(seen).toEqual([0, 1]);
    expect(fake.closed).toEqual([channel.id]);
  });

  it('ignores a repeated sequence number', () => {
    const seen: number[] = [];
    const channel = new Channel<number>((record) => seen.push(record));
    fake.push(channel.id, { index: 0, message: 0 });
    fake.push(channel.id, { index: 0, message: 99 });
    fake.push(channel.id, { index: 1, message: 1 });
    expect(seen).toEqual([0, 1]);
  });

  it('opens a fresh channel for every use', () => {
    const a = new Channel(() => {});
    const b = new Channel(() => {});
    expect(a.id).not.toBe(b.id);
  });
});

describe('platform operations', () => {
  it.each([
    ['app version', () => appVersion(), 'app|version', {}],
    [
      'folder picker',
      () => openDialog({ directory: true }),
      'dialog|open',
      { directory: true, multiple: false, filters: [] },
    ],
    [
      'file picker with filters',
      () => openDialog({ filters: [{ name: 'CSV', extensions: ['csv', 'tsv', 'txt'] }] }),
      'dialog|open',
      { directory: false, multiple: false, filters: [{ name: 'CSV', extensions: ['csv', 'tsv', 'txt'] }] },
    ],
    [
      'save dialog',
      () => saveDialog({ defaultPath: 'track-preset.json' }),
      'dialog|save',
      { filters: [], defaultPath: 'track-preset.json' },
    ],
    [
      'question box',
      () => ask('Continue?', { title: 'Overwrite Files?', kind: 'warning' }),
      'dialog|ask',
      { message: 'Continue?', title: 'Overwrite Files?', kind: 'warning' },
    ],
  ])('%s calls its granted command', async (_name, call, command, args) => {
    await call();
    expect(fake.calls).toEqual([{ name: command, args }]);
  });

  it('passes a cancelled dialog on as null', async () => {
    fake.answer = () => Promise.resolve(null);
    await expect(openDialog({ directory: true })).resolves.toBeNull();
  });
});

