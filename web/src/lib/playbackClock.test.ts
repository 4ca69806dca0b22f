import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { sessionInfo } from '../test/stores';
import { PlaybackClock, type FrameClock } from './playbackClock';
import { previewingChannel, setWaveform, startPreviewing, takeSession } from './stores';

// A clock whose display frames run when the test says.
class FakeFrames implements FrameClock {
  time = 1000;
  private callbacks = new Map<number, () => void>();
  private next = 1;
  now = () => this.time;
  requestFrame = (callback: () => void) => {
    this.callbacks.set(this.next, callback);
    return this.next++;
  };
  cancelFrame = (id: number) => void this.callbacks.delete(id);
  // Moves the time on and runs the frames requested so far.
  frame(ms: number): void {
    this.time += ms;
    const due = [...this.callbacks.values()];
    this.callbacks.clear();
    for (const callback of due) callback();
  }
  get pending(): number {
    return this.callbacks.size;
  }
}

let fake: FakeBridge;
let frames: FakeFrames;
let playheads: number[];
let clock: PlaybackClock;
let alerts: string[];

beforeEach(() => {
  fake = installFakeBridge();
  alerts = [];
  vi.spyOn(window, 'alert').mockImplementation((text) => void alerts.push(String(text)));
  takeSession(sessionInfo());
  setWaveform({ peaks: [], total_frames: 48000, sample_rate: 48000, duration_seconds: 1 });
  fake.handlers.preview_at_frame_streaming = () => null;
  fake.handlers.stop_preview = () => null;
  frames = new FakeFrames();
  playheads = [];
  clock = new PlaybackClock((playhead) => playheads.push(playhead), frames);
});

describe('playback', () => {
  it('streams from the playhead and moves it with the elapsed time', async () => {
    await clock.play(0.25);
    expect(fake.calls).toEqual([{ name: 'preview_at_frame_streaming', args: { channelIndex: 0, startFrame: 12000, mode: 'Mono' } }]);
    expect(get(previewingChannel)).toBe(0);
    frames.frame(100);
    frames.frame(100);
    expect(playheads).toEqual([0.35, 0.45]);
  });

  it('stops at the end of the recording and rests there', async () => {
    await clock.play(0.9);
    frames.frame(200);
    await Promise.resolve();
    await Promise.resolve();
    expect(playheads).toEqual([1]);
    expect(fake.names()).toContain('stop_preview');
    expect(get(previewingChannel)).toBeNull();
    expect(frames.pending).toBe(0);
  });

  it('ends its animation without stopping when another preview takes over', async () => {
    await clock.play(0);
    startPreviewing(3, {});
    frames.frame(16);
    expect(playheads).toEqual([]);
    expect(clock.playing).toBe(false);
    expect(fake.names()).not.toContain('stop_preview');
    expect(get(previewingChannel)).toBe(3);
  });

  it('shows a refused start and plays nothing; Space toggles to Stop while playing', async () => {
    fake.handlers.preview_at_frame_streaming = () => {
      throw 'Audio playback error: no device';
    };
    await clock.toggle(0.5);
    expect(alerts).toEqual(['Audio playback error: no device']);
    expect(get(previewingChannel)).toBeNull();
    fake.handlers.preview_at_frame_streaming = () => null;
    await clock.toggle(0.5);
    await clock.toggle(0.5);
    expect(fake.names().filter((n) => n === 'stop_preview')).toHaveLength(1);
    expect(clock.playing).toBe(false);
  });
});
