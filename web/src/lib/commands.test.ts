import { beforeEach, describe, expect, it } from 'vitest';
import contract from '../../../src/commands/command_contract.json';
import { FakeBridge, installFakeBridge, settle } from '../test/fakeBridge';
import {
  appVersion,
  ask,
  Channel,
  checkDuplicateNames,
  deleteSnapshot,
  ensurePeakCacheForChannel,
  exportTracks,
  findSignalEdge,
  generateAllWaveforms,
  generateWaveform,
  generateWaveformRange,
  importCsvNames,
  listSnapshots,
  loadPreset,
  loadSession,
  openDialog,
  previewAtFrameStreaming,
  previewTrack,
  renameSnapshot,
  revealInFinder,
  saveDialog,
  savePreset,
  saveSnapshot,
  stopPreview,
  updateTrackConfig,
} from './commands';

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge();
  for (const name of ['get_session_info', 'stop_preview', 'export_tracks', 'app|version', 'dialog|open', 'dialog|save', 'dialog|ask'])
    fake.handlers[name] = () => null;
});

describe('calls', () => {
  it('send the name and argument object and resolve with the answer', async () => {
    fake.handlers.list_snapshots = () => [{ name: 'a' }];
    await expect(listSnapshots('/rec')).resolves.toEqual([{ name: 'a' }]);
    expect(fake.calls).toEqual([{ name: 'list_snapshots', args: { sessionFolder: '/rec' } }]);
  });

  it('send an empty object when the command takes no arguments', async () => {
    await stopPreview();
    expect(fake.calls[0].args).toEqual({});
  });

  it('reject with the error text unchanged', async () => {
    fake.handlers.stop_preview = () => {
      throw 'Validation error: No session loaded';
    };
    await expect(stopPreview()).rejects.toBe('Validation error: No session loaded');
  });

  it('fail plainly when no bridge is present', () => {
    delete window.__veldrane;
    expect(() => stopPreview()).toThrow('The application bridge is not available');
  });
});

describe('Channel', () => {
  it('goes as its reference inside the arguments', async () => {
    await exportTracks('/out', () => {});
    const id = fake.channelOf(fake.calls[0].args);
    expect(fake.calls[0].args.onProgress).toEqual({ __veldraneChannel: id });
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
    await expect(openDialog({ directory: true })).resolves.toBeNull();
  });
});


describe('command wrappers', () => {
  const track = { enabled: true, mode: 'Mono', name: 'Kick', index: 0 } as const;
  const snapshot = {
    tracks: [track],
    ref_channel: 2,
    end_frame: 20,
    start_frame: 10,
    created_at: '2026-12-14T10:00:00.000Z',
    name: 'Set 1',
  };
  // One call of every wrapper, with the fewest arguments it takes.
  const calls: (() => Promise<unknown>)[] = [
    () => loadSession('/sd1'),
    () => updateTrackConfig([track]),
    () => previewTrack(3),
    () => stopPreview(),
    () => previewAtFrameStreaming(2, 4800),
    () => generateWaveform(1),
    () => generateWaveformRange(1, 100, 200, 50),
    () => generateAllWaveforms(),
    () => findSignalEdge(0, 10, 'onset', 0.01),
    () => ensurePeakCacheForChannel(0, () => {}),
    () => exportTracks('/out', () => {}),
    () => checkDuplicateNames('/out', ['Kick']),
    () => revealInFinder('/out'),
    () => savePreset('Custom Preset', '/p.json'),
    () => loadPreset('/p.json'),
    () => importCsvNames('/n.csv'),
    () => listSnapshots('/rec'),
    () => saveSnapshot('/rec', snapshot as never, true),
    () => deleteSnapshot('/rec', 'Set 1'),
    () => renameSnapshot('/rec', 'a', 'b'),
  ];

  it('send every key of the command contract, in its order, and call every command the page uses', async () => {
    const sent = new Map<string, string[]>();
    for (const call of calls) {
      fake.calls = [];
      fake.handlers = new Proxy({}, { get: () => () => null });
      await call();
      expect(fake.calls).toHaveLength(1);
      sent.set(fake.calls[0].name, Object.keys(fake.calls[0].args));
    }
    const expected = new Map(contract.commands.filter((c) => c.frontEnd !== false).map((c) => [c.name, c.args.map(([key]) => key)]));
    expect(sent).toEqual(expected);
  });

  it.each([
    ['loadSession, one card', () => loadSession('/sd1'), { sd1Path: '/sd1', sd2Path: null }],
    ['loadSession, two cards', () => loadSession('/sd1', '/sd2'), { sd1Path: '/sd1', sd2Path: '/sd2' }],
    ['updateTrackConfig, four keys', () => updateTrackConfig([{ ...track, extra: 1 } as never]), { tracks: [{ index: 0, name: 'Kick', mode: 'Mono', enabled: true }] }],
    ['previewTrack defaults', () => previewTrack(3), { channelIndex: 3, positionPercent: 0, mode: null }],
    ['generateWaveform default points', () => generateWaveform(1), { channelIndex: 1, numPoints: 2000 }],
    ['generateAllWaveforms default', () => generateAllWaveforms(), { numPoints: 200 }],
    [
      'findSignalEdge default window',
      () => findSignalEdge(0, 10, 'onset', 0.01),
      { channelIndex: 0, fromFrame: 10, direction: 'onset', threshold: 0.01, searchWindowFrames: 0 },
    ],
    ['checkDuplicateNames keeps an empty suffix', () => checkDuplicateNames('/out', [], ''), { outputDir: '/out', names: [], fileSuffix: '' }],
    [
      'saveSnapshot sends the record in field order',
      () => saveSnapshot('/rec', snapshot as never, true),
      {
        sessionFolder: '/rec',
        snapshot: {
          name: 'Set 1',
          created_at: '2026-12-14T10:00:00.000Z',
          start_frame: 10,
          end_frame: 20,
          ref_channel: 2,
          tracks: [{ index: 0, name: 'Kick', mode: 'Mono', enabled: true }],
        },
        overwrite: true,
      },
    ],
  ])('%s', async (_name, call, args) => {
    fake.handlers = new Proxy({}, { get: () => () => null });
    await call();
    // Key order matters to readers of the JSON text, so compare the text.
    expect(JSON.stringify(fake.calls[0].args)).toBe(JSON.stringify(args));
  });

  it('exportTracks sends the optional arguments as null and the channel last', async () => {
    fake.handlers.export_tracks = () => ({ files: [], total_files: 0 });
    await exportTracks('/out', () => {});
    const args = fake.calls[0].args;
    expect(Object.keys(args)).toEqual(['outputDir', 'startFrame', 'endFrame', 'fileSuffix', 'outputFormat', 'onProgress']);
    expect(args).toMatchObject({ startFrame: null, endFrame: null, fileSuffix: null, outputFormat: null });
    expect(fake.channelOf(args)).toBeGreaterThan(0);
  });

  it('delivers export progress in sequence order and answers with the result', async () => {
    const seen: number[] = [];
    let answer: (value: unknown) => void = () => {};
    fake.handlers.export_tracks = () => new Promise((resolve) => (answer = resolve));
    const pending = exportTracks('/out', (record) => seen.push(record.percent), 0, 100, 'x', 'float32');
    const id = fake.channelOf(fake.calls[0].args);
    fake.push(id, { index: 1, message: { percent: 50 } });
    fake.push(id, { index: 0, message: { percent: 10 } });
    fake.push(id, { index: 2, message: { percent: 100 } });
    fake.push(id, { index: 3, end: true });
    answer({ files: ['Kick_x.wav'], total_files: 1 });
    await expect(pending).resolves.toEqual({ files: ['Kick_x.wav'], total_files: 1 });
    expect(seen).toEqual([10, 50, 100]);
    expect(fake.closed).toEqual([id]);
  });

  it.each([
    ['exportTracks', () => exportTracks('/out', () => {}), 'export_tracks'],
    ['ensurePeakCacheForChannel', () => ensurePeakCacheForChannel(0, () => {}), 'ensure_peak_cache_for_channel'],
  ])('%s closes its channel when the call is rejected', async (_name, call, command) => {
    fake.handlers[command] = () => {
      throw 'invalid args `outputDir` for command `export_tracks`: invalid type: null, expected a string';
    };
    await expect(call()).rejects.toMatch(/^invalid args/);
    expect(fake.closed).toEqual([fake.channelOf(fake.calls[0].args)]);
    expect(fake.listeners.size).toBe(0);
  });

  it('passes a rejection on unchanged', async () => {
    fake.handlers.load_session = () => {
      throw 'Validation error: No WAV files found in /empty';
    };
    await expect(loadSession('/empty')).rejects.toBe('Validation error: No WAV files found in /empty');
    await settle();
  });
});
