import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, settle, type FakeBridge } from '../test/fakeBridge';
import { mono } from '../test/stores';
import {
  fileNamePreview,
  fileSuffix,
  rememberOutputFormat,
  runExport,
  storedOutputFormat,
} from './exportFlow';
import {
  exportProgress,
  isExporting,
  setExportRange,
  setTracks,
  tracks,
} from './stores';
import type { TrackConfig } from './types';

describe('output format storage', () => {
  const storage = (value: string | null) => ({ getItem: () => value });
  it.each([
    ['float32', 'float32'],
    ['int32', 'int32'],
    ['int24', 'int24'],
    ['INT32', 'int24'],
    ['mp3', 'int24'],
    [null, 'int24'],
  ])('stored %j gives %s', (stored, expected) => {
    expect(storedOutputFormat(storage(stored))).toBe(expected);
  });

  it('falls back to int24 without storage or when reading throws', () => {
    expect(storedOutputFormat(null)).toBe('int24');
    expect(storedOutputFormat({ getItem: () => { throw new Error('denied'); } })).toBe('int24');
  });

  it('ignores a failed write', () => {
    expect(() => rememberOutputFormat({ setItem: () => { throw new Error('quota'); } }, 'int32')).not.toThrow();
  });
});

describe('suffix and file-name preview', () => {
  it.each([
    ['none', '20261214', 'x', null],
    ['date', '20261214', 'x', '20261214'],
    ['date', '', 'x', ''],
    ['custom', '20261214', '  take 2 ', 'take 2'],
    ['custom', '20261214', '   ', null],
  ] as const)('%s with date %j and custom %j gives %j', (mode, date, custom, expected) => {
    expect(fileSuffix(mode, date, custom)).toBe(expected);
  });

  const t = (name: string, enabled = true, mode: TrackConfig['mode'] = 'Mono', index = 0): TrackConfig => ({ index, name, enabled, mode });
  it.each([
    [[t('Kick')], '20261214', 'Kick_20261214.wav'],
    [[t('Kick')], null, 'Kick.wav'],
    [[t('Kick')], '', 'Kick.wav'],
    [[t('off', false), t('Snare')], null, 'Snare.wav'],
    [[t('R', true, 'StereoRight'), t('Bass')], null, 'Bass.wav'],
    [[t('off', false)], 'x', 'TrackName_x.wav'],
    [[t('')], null, '.wav'],
    [[t('')], 'x', '_x.wav'],
    [[t(' Vox ')], null, ' Vox .wav'],
    [[t('AC/DC\\mix')], 'a/b', 'AC_DC_mix_a_b.wav'],
  ])('%j with suffix %j previews %s', (list, suffix, expected) => {
    expect(fileNamePreview(list, suffix)).toBe(expected);
  });
});

describe('runExport', () => {
  let fake: FakeBridge;
  const form = { outputFolder: '/out', suffix: '20261214', format: 'float32' as const };

  beforeEach(() => {
    fake = installFakeBridge();
    setTracks([mono(0, 'Kick'), mono(1, 'Snare'), { index: 2, name: 'OH', mode: 'StereoLeft', enabled: true }, { index: 3, name: 'OH', mode: 'StereoRight', enabled: true }, mono(4, 'off', false)]);
    fake.handlers.check_duplicate_names = () => [];
    fake.handlers['dialog|ask'] = () => true;
    fake.handlers.update_track_config = () => null;
    fake.handlers.export_tracks = () => ({ files: ['Kick_20261214.wav', 'Snare_20261214.wav', 'OH_20261214.wav'], total_files: 3 });
  });

  it('checks duplicates, sends the tracks, exports the whole recording without a range', async () => {
    const outcome = await runExport(form);
    expect(outcome).toEqual({ kind: 'done', files: ['Kick_20261214.wav', 'Snare_20261214.wav', 'OH_20261214.wav'] });
    expect(fake.names()).toEqual(['check_duplicate_names', 'update_track_config', 'export_tracks']);
    expect(fake.calls[0].args).toEqual({ outputDir: '/out', names: ['Kick', 'Snare', 'OH'], fileSuffix: '20261214' });
    expect((fake.calls[1].args.tracks as unknown[]).length).toBe(5);
    expect(fake.calls[2].args).toMatchObject({ outputDir: '/out', startFrame: null, endFrame: null, fileSuffix: '20261214', outputFormat: 'float32' });
    expect(get(isExporting)).toBe(false);
  });

  it('exports the chosen range', async () => {
    setExportRange({ start_frame: 480, end_frame: 960 });
    await runExport(form);
    expect(fake.calls[2].args).toMatchObject({ startFrame: 480, endFrame: 960 });
  });

  it('keeps each progress record in exportProgress while the export runs', async () => {
    let answer: (v: unknown) => void = () => {};
    fake.handlers.export_tracks = () => new Promise((resolve) => (answer = resolve));
    const pending = runExport(form);
    await settle();
    expect(get(isExporting)).toBe(true);
    expect(get(exportProgress)).toBeNull();
    const id = fake.channelOf(fake.calls[2].args);
    fake.push(id, { index: 0, message: { percent: 37.5, bytes_written: 1, total_bytes: 2 } });
    expect(get(exportProgress)).toMatchObject({ percent: 37.5 });
    fake.push(id, { index: 1, message: { current_track: 'Complete', percent: 100 } });
    answer({ files: [], total_files: 0 });
    await pending;
    expect(get(exportProgress)).toMatchObject({ current_track: 'Complete' });
    expect(get(isExporting)).toBe(false);
  });

  it('asks before overwriting, listing the track names; no stops everything', async () => {
    fake.handlers.check_duplicate_names = () => ['Kick', 'OH'];
    fake.handlers['dialog|ask'] = () => false;
    expect(await runExport(form)).toEqual({ kind: 'cancelled' });
    expect(fake.names()).toEqual(['check_duplicate_names', 'dialog|ask']);
    expect(fake.calls[1].args).toEqual({
      message: 'The following files already exist and will be overwritten:\n\nKick, OH\n\nContinue?',
      title: 'Overwrite Files?',
      kind: 'warning',
    });
  });

  it('goes on after yes to the question', async () => {
    fake.handlers.check_duplicate_names = () => ['Kick'];
    expect((await runExport(form)).kind).toBe('done');
    expect(fake.names()).toEqual(['check_duplicate_names', 'dialog|ask', 'update_track_config', 'export_tracks']);
  });

  it.each([
    ['check_duplicate_names', 'Validation error: Path does not exist: /out'],
    ['update_track_config', 'Validation error: Channel index 9 out of range'],
    ['export_tracks', 'Export error: No space left on device (os error 28)'],
  ])('a rejected %s ends with "Export failed: {error}"', async (command, error) => {
    fake.handlers[command] = () => {
      throw error;
    };
    expect(await runExport(form)).toEqual({ kind: 'failed', message: `Export failed: ${error}` });
    expect(get(isExporting)).toBe(false);
    expect(fake.names().at(-1)).toBe(command);
  });

  it.each([
    [{ start_frame: 500, end_frame: 500 }],
    [{ start_frame: 900, end_frame: 100 }],
  ])('refuses an empty range %j without calling anything', async (range) => {
    setExportRange(range);
    const outcome = await runExport(form);
    expect(outcome.kind).toBe('failed');
    expect(outcome).toMatchObject({ message: expect.stringContaining('range is empty') });
    expect(fake.calls).toEqual([]);
  });
});
