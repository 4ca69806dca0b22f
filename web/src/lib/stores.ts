import { derived, get, writable } from 'svelte/store';
import { tables, type TextTable } from './texts';
import type {
  AppPhase,
  ExportProgress,
  FrameRange,
  Locale,
  SessionInfo,
  Snapshot,
  TrackConfig,
  WaveformResult,
} from './types';

// The shared stores through which the views hand data to each other. They live as long as the
// page; only the writes the views make change them.
export const appPhase = writable<AppPhase>('load');
export const session = writable<SessionInfo | null>(null);
export const tracks = writable<TrackConfig[]>([]);
export const exportProgress = writable<ExportProgress | null>(null);
export const isExporting = writable(false);
export const previewingChannel = writable<number | null>(null);
export const waveformData = writable<WaveformResult | null>(null);
export const exportRange = writable<FrameRange | null>(null);
export const waveformRefChannel = writable(0);
export const trackWaveforms = writable<number[][] | null>(null);
export const waveformsLoading = writable(false);
export const snapshots = writable<Snapshot[]>([]);
export const waveformGenerationRequest = writable(0);
export const locale = writable<Locale>('en');
// The file-count warning of the taken session, shown on the track list until dismissed.
export const fileMismatchWarning = writable(false);
// Whether the track list's name prompt is open; the timeline's keys wait while it is.
export const namePromptOpen = writable(false);
export const strings = derived<typeof locale, TextTable>(locale, ($locale) => tables[$locale]);

// Who started the preview that `previewingChannel` names: a track row or the timeline. A
// preview's own timers and animation act on the store only while their owner still holds it.
export type PreviewOwner = object;
export const previewOwner = writable<PreviewOwner | null>(null);

export function startPreviewing(channel: number, owner: PreviewOwner): void {
  previewOwner.set(owner);
  previewingChannel.set(channel);
}

export function stopPreviewing(): void {
  previewOwner.set(null);
  previewingChannel.set(null);
}

// Clears the preview only if `owner` still holds it; gives whether it did.
export function stopPreviewingIfOwner(owner: PreviewOwner): boolean {
  if (get(previewOwner) !== owner || get(previewingChannel) === null) return false;
  stopPreviewing();
  return true;
}

export function ownsPreview(owner: PreviewOwner): boolean {
  return get(previewOwner) === owner && get(previewingChannel) !== null;
}
