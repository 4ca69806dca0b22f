import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerWaveformRanges, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { exportRange, setExportRange, setRefChannel, setWaveform, waveformData } from './stores';
import type { WaveformResult } from './types';
import { WaveformSource, type DetailView } from './waveformSource';

const total = 480000;
const waveform = (frames = total): WaveformResult => ({ peaks: [0, 0.5], total_frames: frames, sample_rate: 48000, duration_seconds: frames / 48000 });

let fake: FakeBridge;
let alerts: string[];
let shown: DetailView;
let drawn: number;
let source: WaveformSource;
// Lets answered calls' continuations run under fake timers.
const answers = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  alerts = [];
  vi.spyOn(window, 'alert').mockImplementation((text) => void alerts.push(String(text)));
  fake.handlers.ensure_peak_cache_for_channel = () => null;
  fake.handlers.generate_waveform = () => waveform();
  answerWaveformRanges(fake);
  shown = { view: { start: 0, end: 1 }, cssWidth: 1000, ratio: 1 };
  drawn = 0;
  source = new WaveformSource(
    () => shown,
    () => (drawn += 1),
  );
});
afterEach(() => {
  source.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const states = () => {
  const seen: unknown[] = [];
  source.subscribe((state) => seen.push(state));
  return seen;
};

describe('generation', () => {
  it('shows the cache progress, then takes the waveform and the whole recording as the range', async () => {
    setRefChannel(2);
    let finishCache: (value: null) => void = () => {};
    fake.handlers.ensure_peak_cache_for_channel = () => new Promise((resolve) => (finishCache = resolve));
    const seen = states();
    const done = source.generate();
    const progress = fake.channelOf(fake.calls[0].args);
    fake.push(progress, { index: 0, message: { channel_index: 2, stage: 'computing', frames_done: 1, total_frames: 4, percent: 42.25, cache_hit: false } });
    finishCache(null);
    await done;
    expect(seen).toEqual([
      { generating: false, overlay: null },
      { generating: true, overlay: { channel: 2, stage: 'loading', percent: 0, cacheHit: false } },
      { generating: true, overlay: { channel: 2, stage: 'computing', percent: 42.25, cacheHit: false } },
      { generating: true, overlay: null },
      { generating: false, overlay: null },
    ]);
    expect(fake.calls[1]).toEqual({ name: 'generate_waveform', args: { channelIndex: 2, numPoints: 500000 } });
    expect(get(waveformData)).toEqual(waveform());
    expect(get(exportRange)).toEqual({ start_frame: 0, end_frame: total });
    // The first detail follows after the quiet time: the view at three points per pixel.
    vi.advanceTimersByTime(8);
    await answers();
    expect(fake.calls[2]).toEqual({ name: 'generate_waveform_range', args: { channelIndex: 2, startFrame: 0, endFrame: total, numPoints: 3000 } });
    expect(drawn).toBe(1);
  });

  it('keeps a range it finds set, and alerts a failure keeping the waveform', async () => {
    setWaveform(waveform());
    setExportRange({ start_frame: 48000, end_frame: 96000 });
    fake.handlers.generate_waveform = () => {
      throw 'Validation error: Channel index 9 out of range';
    };
    await source.generate();
    expect(alerts).toEqual(['Waveform generation failed: Validation error: Channel index 9 out of range']);
    expect(get(exportRange)).toEqual({ start_frame: 48000, end_frame: 96000 });
    expect(get(waveformData)).toEqual(waveform());
  });

  it('drops the answer of a generation that a newer one overtook', async () => {
    const pending: ((value: WaveformResult) => void)[] = [];
    fake.handlers.generate_waveform = () => new Promise((resolve) => pending.push(resolve));
    const first = source.generate();
    await answers();
    const second = source.generate();
    await answers();
    pending[1](waveform(960000));
    await second;
    pending[0](waveform());
    await first;
    expect(get(waveformData)!.total_frames).toBe(960000);
  });
});

describe('detail', () => {
  beforeEach(() => setWaveform(waveform()));

  it('fetches once for a burst of window changes, for the last window', async () => {
    for (const end of [0.5, 0.2, 0.1]) {
      shown = { ...shown, view: { start: 0, end } };
      source.scheduleDetail();
      vi.advanceTimersByTime(4);
    }
    vi.advanceTimersByTime(8);
    await answers();
    const fetches = fake.calls.filter((c) => c.name === 'generate_waveform_range');
    expect(fetches.map((c) => c.args)).toEqual([{ channelIndex: 0, startFrame: 0, endFrame: 72000, numPoints: 3000 }]);
    // The detail held covers a small pan: nothing more is fetched.
    shown = { ...shown, view: { start: 0.01, end: 0.11 } };
    source.scheduleDetail();
    vi.advanceTimersByTime(20);
    expect(fake.calls.filter((c) => c.name === 'generate_waveform_range')).toHaveLength(1);
  });

  it('ignores an answer for a detail that was discarded meanwhile', async () => {
    let answer: (value: unknown) => void = () => {};
    fake.handlers.generate_waveform_range = () => new Promise((resolve) => (answer = resolve));
    source.scheduleDetail();
    vi.advanceTimersByTime(8);
    source.discardDetail();
    answer({ peaks: [0, 1], start_frame: 0, end_frame: total, frames_per_point: 1, sample_rate: 48000 });
    await answers();
    expect(source.detail).toBeNull();
    expect(drawn).toBe(0);
  });
});
