// Records exchanged with the back end, kept exactly in their JSON form (snake_case keys).

export type TrackMode = 'Mono' | 'StereoLeft' | 'StereoRight';
export type RecordingMode = 'SingleSd' | 'DualSdCard1' | 'DualSdCard2';
export type OutputFormat = 'int24' | 'float32' | 'int32';

export interface TrackConfig {
  index: number;
  name: string;
  mode: TrackMode;
  enabled: boolean;
}

export interface Tag {
  sample_position: number;
  time_seconds: number;
}

export interface SessionInfo {
  sd1_folder: string;
  sd2_folder: string | null;
  sd1_file_count: number;
  sd2_file_count: number;
  total_channels: number;
  sample_rate: number;
  bits_per_sample: number;
  total_frames: number;
  duration_seconds: number;
  tracks: TrackConfig[];
  recording_date: string;
  tags: Tag[];
  recording_mode: RecordingMode;
  file_count_mismatch: boolean;
  sd1_total_frames: number;
  sd2_total_frames: number;
}

export interface ExportProgress {
  current_track: string;
  track_number: number;
  total_tracks: number;
  frames_written: number;
  total_frames: number;
  percent: number;
  bytes_written: number;
  total_bytes: number;
}

export interface ExportResult {
  files: string[];
  total_files: number;
}

export interface PeakProgress {
  channel_index: number;
  stage: string;
  frames_done: number;
  total_frames: number;
  percent: number;
  cache_hit: boolean;
}

export interface WaveformResult {
  peaks: number[];
  total_frames: number;
  sample_rate: number;
  duration_seconds: number;
}

export interface WaveformRangeResult {
  peaks: number[];
  start_frame: number;
  end_frame: number;
  frames_per_point: number;
  sample_rate: number;
}

export interface AllWaveforms {
  peaks: number[][];
  num_points: number;
  total_frames: number;
}

export type PresetTrack = TrackConfig;
export type SnapshotTrack = TrackConfig;

export interface Snapshot {
  name: string;
  created_at: string;
  start_frame: number;
  end_frame: number;
  ref_channel: number;
  tracks: SnapshotTrack[];
}

export interface FrameRange {
  start_frame: number;
  end_frame: number;
}

export type AppPhase = 'load' | 'configure' | 'export';
export type Locale = 'en' | 'ko';
