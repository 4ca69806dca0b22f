// Where the timeline's pictures come from: the generation of the reference channel's overview
// (the peak cache first, with its progress) and the detail of the visible window, each with a
// token so that a late answer of an older request is dropped.
import { get, writable, type Readable } from 'svelte/store';
import { alertBox, ensurePeakCacheForChannel, generateWaveform, generateWaveformRange } from './commands';
import { exportRange, setExportRange, setWaveform, waveformData, waveformRefChannel } from './stores';
import { detailRequest, detailSufficient, overviewPoints, sameRequest, type Detail, type DetailRequest, type ViewWindow } from './timeline';

export interface PeakOverlay {
  channel: number;
  stage: string;
  percent: number;
  cacheHit: boolean;
}

export interface GenerationState {
  generating: boolean;
  overlay: PeakOverlay | null;
}

// What the source needs to know of the main canvas when it judges or asks for a detail.
export interface DetailView {
  view: ViewWindow;
  cssWidth: number;
  ratio: number;
}

export const detailDelayMs = 8;

export class WaveformSource implements Readable<GenerationState> {
  private readonly state = writable<GenerationState>({ generating: false, overlay: null });
  readonly subscribe = this.state.subscribe;
  detail: Detail | null = null;
  private detailToken = 0;
  private detailTimer: ReturnType<typeof setTimeout> | null = null;
  private generationToken = 0;

  // `currentView` is asked when a fetch runs, so a burst of window changes fetches for the last.
  constructor(
    private readonly currentView: () => DetailView,
    private readonly onDetail: () => void,
  ) {}

  // Fetches the reference channel's overview: the peak cache with its progress, then 500000
  // points. The first waveform shown without a range makes the range the whole recording.
  async generate(): Promise<void> {
    const channel = get(waveformRefChannel);
    const token = ++this.generationToken;
    const latest = () => token === this.generationToken;
    this.state.set({ generating: true, overlay: { channel, stage: 'loading', percent: 0, cacheHit: false } });
    try {
      await ensurePeakCacheForChannel(channel, (progress) => {
        if (!latest()) return;
        const overlay = { channel: progress.channel_index, stage: progress.stage ?? 'loading', percent: progress.percent, cacheHit: progress.cache_hit };
        this.state.set({ generating: true, overlay });
      });
      if (!latest()) return;
      this.state.set({ generating: true, overlay: null });
      const result = await generateWaveform(channel, overviewPoints);
      if (!latest()) return;
      const first = get(waveformData) === null;
      setWaveform(result);
      if (first && get(exportRange) === null) setExportRange({ start_frame: 0, end_frame: result.total_frames });
      this.scheduleDetail();
    } catch (error) {
      if (latest()) alertBox(`Waveform generation failed: ${error}`);
    } finally {
      if (latest()) this.state.set({ generating: false, overlay: null });
    }
  }

  // Forgets the detail and voids every scheduled or outstanding fetch (another channel).
  discardDetail(): void {
    this.detail = null;
    this.detailToken += 1;
    this.cancelTimer();
  }

  // Fetches a finer or wider detail after a short quiet time, unless the one held will do.
  scheduleDetail(): void {
    const data = get(waveformData);
    if (!data) return;
    const { view, cssWidth } = this.currentView();
    if (detailSufficient(this.detail, view, data.total_frames, cssWidth)) return;
    this.cancelTimer();
    const token = ++this.detailToken;
    this.detailTimer = setTimeout(() => {
      this.detailTimer = null;
      void this.fetchDetail(token);
    }, detailDelayMs);
  }

  private request(): DetailRequest | null {
    const data = get(waveformData);
    if (!data) return null;
    const { view, cssWidth, ratio } = this.currentView();
    return detailRequest(view, data.total_frames, cssWidth, ratio);
  }

  private async fetchDetail(token: number): Promise<void> {
    const request = this.request();
    if (!request) return;
    try {
      const answer = await generateWaveformRange(get(waveformRefChannel), request.from, request.to, request.numPoints);
      if (token !== this.detailToken) return;
      this.detail = { peaks: answer.peaks, startFrame: answer.start_frame, endFrame: answer.end_frame };
      this.onDetail();
      // Only a different request can do better than the one just answered.
      if (!sameRequest(this.request(), request)) this.scheduleDetail();
    } catch (error) {
      console.warn('detail waveform fetch failed:', error);
    }
  }

  private cancelTimer(): void {
    if (this.detailTimer !== null) clearTimeout(this.detailTimer);
    this.detailTimer = null;
  }

  // The view is gone: nothing pending may reach it.
  dispose(): void {
    this.cancelTimer();
    this.detailToken += 1;
    this.generationToken += 1;
  }
}
