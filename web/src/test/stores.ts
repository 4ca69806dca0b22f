import {
  appPhase,
  exportProgress,
  exportRange,
  fileMismatchWarning,
  isExporting,
  locale,
  namePromptOpen,
  previewOwner,
  previewingChannel,
  session,
  snapshots,
  trackWaveforms,
  tracks,
  waveformData,
  waveformGenerationRequest,
  waveformRefChannel,
  waveformsLoading,
} from '../lib/stores';
import type { SessionInfo, TrackConfig } from '../lib/types';

// Puts every store back to its initial value, as a fresh page has it.
export function resetStores(): void {
  appPhase.set('load');
  session.set(null);
  tracks.set([]);
  exportProgress.set(null);
  isExporting.set(false);
  previewingChannel.set(null);
  previewOwner.set(null);
  waveformData.set(null);
  exportRange.set(null);
  waveformRefChannel.set(0);
  trackWaveforms.set(null);
  waveformsLoading.set(false);
  snapshots.set([]);
  waveformGenerationRequest.set(0);
  locale.set('en');
  fileMismatchWarning.set(false);
  namePromptOpen.set(false);
}

export function mono(index: number, name = `Ch${index + 1}`, enabled = true): TrackConfig {
  return { index, name, mode: 'Mono', enabled };
}

export function sessionInfo(overrides: Partial<SessionInfo> = {}): SessionInfo {
  const total_channels = overrides.total_channels ?? 4;
  return {
    sd1_folder: '/rec/5C7D56C5',
    sd2_folder: null,
    sd1_file_count: 2,
    sd2_file_count: 0,
    total_channels,
    sample_rate: 48000,
    bits_per_sample: 24,
    total_frames: 480000,
    duration_seconds: 10,
    tracks: Array.from({ length: total_channels }, (_, i) => mono(i)),
    recording_date: '20261214',
    tags: [],
    recording_mode: 'SingleSd',
    file_count_mismatch: false,
    ...overrides,
  };
}
