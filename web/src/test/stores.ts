import type { SessionInfo, TrackConfig } from '../lib/types';

export { resetStores } from '../lib/stores';

export function mono(index: number, name = `Ch${index + 1}`, enabled = true): TrackConfig {
  return { index, name, mode: 'Mono', enabled };
}

export function sessionInfo(overrides: Partial<SessionInfo> = {}): SessionInfo {
  const total_channels = overrides.total_channels ?? 4;
  const total_frames = overrides.total_frames ?? 480000;
  return {
    sd1_folder: '/rec/5C7D56C5',
    sd2_folder: null,
    sd1_file_count: 2,
    sd2_file_count: 0,
    total_channels,
    sample_rate: 48000,
    bits_per_sample: 24,
    total_frames,
    duration_seconds: 10,
    tracks: Array.from({ length: total_channels }, (_, i) => mono(i)),
    recording_date: '20261214',
    tags: [],
    recording_mode: 'SingleSd',
    file_count_mismatch: false,
    sd1_total_frames: total_frames,
    sd2_total_frames: 0,
    ...overrides,
  };
}
