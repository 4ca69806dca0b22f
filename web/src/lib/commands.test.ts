import { beforeEach, describe, expect, it } from 'vitest';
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
  invoke,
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

describe('invoke', () => {
  it('sends the name and argument object and resolves with the answer', async () => {
    fake.handlers.get_session_info = () => ({ total_channels: 32 });
    await expect(invoke('get_session_info', { a: 1 })).resolves.toEqual({ total_channels: 32 });
    expect(fake.calls).toEqual([{ name: 'get_session_info', args: { a: 1 } }]);
  });

  it('sends an empty object when the command takes no arguments', async () => {
    await invoke('stop_preview');
    expect(fake.calls[0].args).toEqual({});
  });

  it('rejects with the error text unchanged', async () => {
    fake.handlers.stop_preview = () => {
      throw 'Validation error: No session loaded';
    };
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
  // Each wrapper, the command it calls and the argument object it sends, keys in order.
  it.each([
    ['loadSession, one card', () => loadSession('/sd1'), 'load_session', { sd1Path: '/sd1', sd2Path: null }],
    ['loadSession, two cards', () => loadSession('/sd1', '/sd2'), 'load_session', { sd1Path: '/sd1', sd2Path: '/sd2' }],
    [
      'updateTrackConfig sends the four keys in order',
      () => updateTrackConfig([{ ...track, extra: 1 } as never]),
      'update_track_config',
      { tracks: [{ index: 0, name: 'Kick', mode: 'Mono', enabled: true }] },
    ],
    ['previewTrack defaults', () => previewTrack(3), 'preview_track', { channelIndex: 3, positionPercent: 0, mode: null }],
    ['previewTrack', () => previewTrack(3, 42.5, 'StereoLeft'), 'preview_track', { channelIndex: 3, positionPercent: 42.5, mode: 'StereoLeft' }],
    ['stopPreview', () => stopPreview(), 'stop_preview', {}],
    ['generateWaveform default points', () => generateWaveform(1), 'generate_waveform', { channelIndex: 1, numPoints: 2000 }],
    ['generateWaveform', () => generateWaveform(1, 500000), 'generate_waveform', { channelIndex: 1, numPoints: 500000 }],
    [
      'generateWaveformRange',
      () => generateWaveformRange(1, 100, 200, 50),
      'generate_waveform_range',
      { channelIndex: 1, startFrame: 100, endFrame: 200, numPoints: 50 },
    ],
    ['generateAllWaveforms default', () => generateAllWaveforms(), 'generate_all_waveforms', { numPoints: 200 }],
    [
      'findSignalEdge default window',
      () => findSignalEdge(0, 10, 'onset', 0.01),
      'find_signal_edge',
      { channelIndex: 0, fromFrame: 10, direction: 'onset', threshold: 0.01, searchWindowFrames: 0 },
    ],
    [
      'previewAtFrameStreaming',
      () => previewAtFrameStreaming(2, 4800),
      'preview_at_frame_streaming',
      { channelIndex: 2, startFrame: 4800, mode: null },
    ],
    ['savePreset', () => savePreset('Custom Preset', '/p.json'), 'save_preset', { name: 'Custom Preset', path: '/p.json' }],
    ['loadPreset', () => loadPreset('/p.json'), 'load_preset', { path: '/p.json' }],
    ['importCsvNames', () => importCsvNames('/n.csv'), 'import_csv_names', { path: '/n.csv' }],
    [
      'checkDuplicateNames without suffix',
      () => checkDuplicateNames('/out', ['Kick']),
      'check_duplicate_names',
      { outputDir: '/out', names: ['Kick'], fileSuffix: null },
    ],
    [
      'checkDuplicateNames keeps an empty suffix',
      () => checkDuplicateNames('/out', [], ''),
      'check_duplicate_names',
      { outputDir: '/out', names: [], fileSuffix: '' },
    ],
    ['revealInFinder', () => revealInFinder('/out'), 'reveal_in_finder', { path: '/out' }],
    ['listSnapshots', () => listSnapshots('/rec'), 'list_snapshots', { sessionFolder: '/rec' }],
    [
      'saveSnapshot sends the record in field order',
      () => saveSnapshot('/rec', snapshot as never, true),
      'save_snapshot',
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
    ['deleteSnapshot', () => deleteSnapshot('/rec', 'Set 1'), 'delete_snapshot', { sessionFolder: '/rec', name: 'Set 1' }],
    [
      'renameSnapshot',
      () => renameSnapshot('/rec', 'a', 'b'),
      'rename_snapshot',
      { sessionFolder: '/rec', oldName: 'a', newName: 'b' },
    ],
  ])('%s', async (_name, call, command, args) => {
    fake.handlers[command] = () => null;
    await call();
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].name).toBe(command);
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
