import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, settle, type FakeBridge } from '../test/fakeBridge';
import { sessionInfo } from '../test/stores';
import { loadAndTake, recordingModeRefusal, sd2Argument } from './loadFlow';
import {
  appPhase,
  exportRange,
  previewingChannel,
  session,
  sessionWarnings,
  setExportRange,
  setRefChannel,
  setSnapshots,
  setWaveform,
  snapshots,
  startPreviewing,
  trackWaveforms,
  tracks,
  waveformData,
  waveformRefChannel,
  waveformsLoading,
} from './stores';
import type { RecordingMode } from './types';

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  fake.handlers.load_session = () => sessionInfo();
  fake.handlers.list_snapshots = () => [];
  fake.handlers.generate_all_waveforms = () => ({ peaks: [[0.5], [0], [0.1], [0.2]], num_points: 1, total_frames: 480000 });
  fake.handlers.stop_preview = () => null;
});

const oneCard = { mode64: false, sd2Path: '' };

describe('recording mode checks', () => {
  it.each<[RecordingMode, boolean, string, string | null]>([
    ['SingleSd', false, '', null],
    ['SingleSd', true, '/sd2', null],
    ['DualSdCard1', false, '', 'folder.error64ch'],
    ['DualSdCard2', false, '', 'folder.errorSd2First'],
    ['DualSdCard1', true, '/sd2', null],
    ['DualSdCard2', true, '/sd2', 'folder.errorSwapped'],
    ['DualSdCard2', true, '', null],
  ])('%s with 64-channel mode %s and SD2 %j: %s', (mode, mode64, sd2Path, key) => {
    expect(recordingModeRefusal(sessionInfo({ recording_mode: mode }), { mode64, sd2Path })?.key ?? null).toBe(key);
  });

  it.each([
    [{ mode64: false, sd2Path: '/sd2' }, null],
    [{ mode64: true, sd2Path: '' }, null],
    [{ mode64: true, sd2Path: '/sd2' }, '/sd2'],
  ])('sends sd2Path only in 64-channel mode with a folder: %j', (form, expected) => {
    expect(sd2Argument(form)).toBe(expected);
  });
});

describe('loadAndTake', () => {
  it('takes the session: stores, configure step, then snapshots and mini waveforms', async () => {
    const list = [{ name: 'Set', created_at: '', start_frame: 0, end_frame: 1, ref_channel: 0, tracks: [] }];
    fake.handlers.list_snapshots = () => list;
    const outcome = await loadAndTake('/rec', null, () => oneCard);
    expect(outcome).toEqual({ kind: 'taken' });
    expect(get(appPhase)).toBe('configure');
    expect(get(session)?.sd1_folder).toBe('/rec/5C7D56C5');
    expect(get(tracks)).toHaveLength(4);
    await settle();
    await settle();
    expect(fake.names()).toEqual(['load_session', 'list_snapshots', 'generate_all_waveforms']);
    expect(fake.calls[1].args).toEqual({ sessionFolder: '/rec/5C7D56C5' });
    expect(fake.calls[2].args).toEqual({ numPoints: 200 });
    expect(get(snapshots)).toEqual(list);
    expect(get(trackWaveforms)).toEqual([[0.5], [0], [0.1], [0.2]]);
    expect(get(waveformsLoading)).toBe(false);
  });

  it('marks the mini waveforms loading until they answer', async () => {
    let answer: (v: unknown) => void = () => {};
    fake.handlers.generate_all_waveforms = () => new Promise((resolve) => (answer = resolve));
    await loadAndTake('/rec', null, () => oneCard);
    await settle();
    expect(get(waveformsLoading)).toBe(true);
    expect(get(trackWaveforms)).toBeNull();
    answer({ peaks: [[1]], num_points: 1, total_frames: 1 });
    await settle();
    expect(get(waveformsLoading)).toBe(false);
    expect(get(trackWaveforms)).toEqual([[1]]);
  });

  it('clears what an earlier session left: waveform, range, reference channel, preview', async () => {
    setWaveform({ peaks: [0, 1], total_frames: 10, sample_rate: 48000, duration_seconds: 1 });
    setExportRange({ start_frame: 5, end_frame: 10 });
    setRefChannel(40);
    startPreviewing(3, {});
    await loadAndTake('/rec', null, () => oneCard);
    expect(get(waveformData)).toBeNull();
    expect(get(exportRange)).toBeNull();
    expect(get(waveformRefChannel)).toBe(0);
    expect(get(previewingChannel)).toBeNull();
    expect(fake.names()).toContain('stop_preview');
  });

  it('shows the file-count warning of a taken session', async () => {
    fake.handlers.load_session = () => sessionInfo({ file_count_mismatch: true });
    await loadAndTake('/rec', null, () => oneCard);
    expect(get(sessionWarnings)).toEqual({ fileCountMismatch: true, cardLengths: null });
  });

  it('passes a rejection on as its text and changes no store', async () => {
    fake.handlers.load_session = () => {
      throw 'Validation error: No WAV files found in /empty';
    };
    const outcome = await loadAndTake('/empty', null, () => oneCard);
    expect(outcome).toEqual({ kind: 'failed', message: 'Validation error: No WAV files found in /empty' });
    expect(get(appPhase)).toBe('load');
    expect(get(session)).toBeNull();
  });

  it('refuses a card of a two-card recording loaded alone, with the form as it is when the answer comes', async () => {
    fake.handlers.load_session = () => sessionInfo({ recording_mode: 'DualSdCard2' });
    const outcome = await loadAndTake('/sd1', null, () => ({ mode64: false, sd2Path: '' }));
    expect(outcome).toEqual({
      kind: 'refused',
      message: 'This folder is SD Card 2 (Ch 33-64). Please select the SD Card 1 folder first.',
    });
    expect(get(session)).toBeNull();
    expect(fake.names()).toEqual(['load_session']);
  });

  it('still reaches the track list when the snapshot list fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.handlers.list_snapshots = () => {
      throw 'IO error: Permission denied (os error 13)';
    };
    setSnapshots([{ name: 'old', created_at: '', start_frame: 0, end_frame: 0, ref_channel: 0, tracks: [] }]);
    await loadAndTake('/rec', null, () => oneCard);
    await settle();
    expect(get(appPhase)).toBe('configure');
    expect(get(snapshots)).toEqual([]);
    expect(errors).toHaveBeenCalledWith('Failed to load snapshots:', 'IO error: Permission denied (os error 13)');
    errors.mockRestore();
  });

  it('leaves the overview empty when the mini waveforms fail', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.handlers.generate_all_waveforms = () => {
      throw 'Audio playback error: x';
    };
    await loadAndTake('/rec', null, () => oneCard);
    await settle();
    await settle();
    expect(get(trackWaveforms)).toBeNull();
    expect(get(waveformsLoading)).toBe(false);
    expect(errors).toHaveBeenCalledWith('Mini waveform generation failed:', 'Audio playback error: x');
    errors.mockRestore();
  });

  it('drops the snapshot list and overview of a load that a later load superseded', async () => {
    const pendingLists: ((v: unknown) => void)[] = [];
    fake.handlers.list_snapshots = () => new Promise((resolve) => pendingLists.push(resolve));
    fake.handlers.load_session = (args) => sessionInfo({ sd1_folder: String(args.sd1Path) });
    await loadAndTake('/first', null, () => oneCard);
    await loadAndTake('/second', null, () => oneCard);
    const secondList = [{ name: 'second', created_at: '', start_frame: 0, end_frame: 0, ref_channel: 0, tracks: [] }];
    pendingLists[1](secondList);
    await settle();
    pendingLists[0]([{ name: 'first', created_at: '', start_frame: 0, end_frame: 0, ref_channel: 0, tracks: [] }]);
    await settle();
    await settle();
    expect(get(snapshots)).toEqual(secondList);
    expect(fake.names().filter((n) => n === 'generate_all_waveforms')).toHaveLength(1);
  });
});
