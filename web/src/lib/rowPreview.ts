import { get } from 'svelte/store';
import { alertBox, previewTrack } from './commands';
import { stopPlayingPreview } from './preview';
import { previewingChannel, startPreviewing, stopPreviewingIfOwner } from './stores';
import type { TrackMode } from './types';

// The back end plays ten seconds; the row forgets its playing state after as long.
export const rowPreviewMilliseconds = 10_000;

// One row's preview button: plays ten seconds from the row's position, or stops what plays.
export class RowPreview {
  private timer: ReturnType<typeof setTimeout> | null = null;

  async toggle(channel: number, positionPercent: number, mode: TrackMode): Promise<void> {
    this.cancelTimer();
    if (get(previewingChannel) === channel) {
      await stopPlayingPreview();
      return;
    }
    try {
      await previewTrack(channel, positionPercent, mode);
    } catch (error) {
      alertBox(String(error));
      return;
    }
    startPreviewing(channel, this);
    this.timer = setTimeout(() => {
      this.timer = null;
      stopPreviewingIfOwner(this);
    }, rowPreviewMilliseconds);
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
