// The timeline's playback: Play streams the reference channel from the playhead, and a clock
// moves the playhead with the elapsed time, once per display frame, until Stop or the end.
import { get } from 'svelte/store';
import { alertBox, previewAtFrameStreaming } from './commands';
import { stopPlayingPreview } from './preview';
import { ownsPreview, previewingChannel, startPreviewing, tracks, waveformData, waveformRefChannel } from './stores';
import { playbackFrameOf } from './timeline';

// The page's clock and display frames; tests give fakes.
export interface FrameClock {
  now(): number;
  requestFrame(callback: () => void): number;
  cancelFrame(id: number): void;
}

export const pageClock: FrameClock = {
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (id) => cancelAnimationFrame(id),
};

export class PlaybackClock {
  private running: { startTime: number; startFrame: number; frame: number | null } | null = null;

  // `onPlayhead` gets the playhead of each frame while playing (1 at the end).
  constructor(
    private readonly onPlayhead: (playhead: number) => void,
    private readonly clock: FrameClock = pageClock,
  ) {}

  get playing(): boolean {
    return this.running !== null;
  }

  // Play when nothing plays, else stop whatever plays.
  toggle(playhead: number | null): Promise<void> {
    return get(previewingChannel) !== null ? this.stop() : this.play(playhead);
  }

  async play(playhead: number | null): Promise<void> {
    const data = get(waveformData);
    if (!data || playhead === null) return;
    const channel = get(waveformRefChannel);
    const startFrame = playbackFrameOf(playhead, data.total_frames);
    // Taken before the command is sent: the sound starts while the command answers.
    const startTime = this.clock.now();
    const mode = get(tracks).find((track) => track.index === channel)?.mode ?? null;
    try {
      await previewAtFrameStreaming(channel, startFrame, mode);
    } catch (error) {
      alertBox(String(error));
      return;
    }
    this.end();
    startPreviewing(channel, this);
    this.running = { startTime, startFrame, frame: this.clock.requestFrame(() => this.tick()) };
  }

  async stop(): Promise<void> {
    if (!(await stopPlayingPreview())) return;
    this.end();
  }

  private tick(): void {
    const running = this.running;
    if (!running) return;
    running.frame = null;
    const data = get(waveformData);
    // Another preview took over: the animation ends, what plays is left alone.
    if (!data || !ownsPreview(this)) {
      this.end();
      return;
    }
    const position = running.startFrame + ((this.clock.now() - running.startTime) / 1000) * data.sample_rate;
    const at = position / data.total_frames;
    if (at >= 1) {
      this.onPlayhead(1);
      void this.stop();
      return;
    }
    this.onPlayhead(at);
    running.frame = this.clock.requestFrame(() => this.tick());
  }

  // Ends the animation; what plays is not touched.
  end(): void {
    if (!this.running) return;
    if (this.running.frame !== null) this.clock.cancelFrame(this.running.frame);
    this.running = null;
  }
}
