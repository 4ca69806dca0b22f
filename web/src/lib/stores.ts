import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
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
// page. Each is exported for reading only (`subscribe`); every change goes through one of the
// verbs below, so what may change a store, and how, is written down here.

const readOnly = <T>(store: Writable<T>): Readable<T> => ({ subscribe: store.subscribe });

const phaseStore = writable<AppPhase>('load');
const sessionStore = writable<SessionInfo | null>(null);
const tracksStore = writable<TrackConfig[]>([]);
const exportProgressStore = writable<ExportProgress | null>(null);
const isExportingStore = writable(false);
const previewingStore = writable<number | null>(null);
const waveformStore = writable<WaveformResult | null>(null);
const rangeStore = writable<FrameRange | null>(null);
const refChannelStore = writable(0);
const overviewsStore = writable<number[][] | null>(null);
const overviewsLoadingStore = writable(false);
const overviewsErrorStore = writable<string | null>(null);
const snapshotsStore = writable<Snapshot[]>([]);
const localeStore = writable<Locale>('en');
const warningsStore = writable<SessionWarnings>({ fileCountMismatch: false, cardLengths: null });
const namePromptStore = writable(false);

export const appPhase = readOnly(phaseStore);
export const session = readOnly(sessionStore);
export const tracks = readOnly(tracksStore);
export const exportProgress = readOnly(exportProgressStore);
export const isExporting = readOnly(isExportingStore);
export const previewingChannel = readOnly(previewingStore);
export const waveformData = readOnly(waveformStore);
export const exportRange = readOnly(rangeStore);
export const waveformRefChannel = readOnly(refChannelStore);
export const trackWaveforms = readOnly(overviewsStore);
export const waveformsLoading = readOnly(overviewsLoadingStore);
// Why the overview of every channel failed, while it has.
export const waveformsError = readOnly(overviewsErrorStore);
export const snapshots = readOnly(snapshotsStore);
export const locale = readOnly(localeStore);
export const strings = derived<Readable<Locale>, TextTable>(locale, ($locale) => tables[$locale]);
// The warnings of the taken session, shown on the track list until dismissed.
export const sessionWarnings = readOnly(warningsStore);
// Whether the track list's name prompt is open; the timeline's keys wait while it is.
export const namePromptOpen = readOnly(namePromptStore);

export interface SessionWarnings {
  // The WAV files counted differ from the session log's record.
  fileCountMismatch: boolean;
  // The two cards' lengths in frames, when they differ by a second or more.
  cardLengths: { sd1: number; sd2: number } | null;
}

// --- Steps and language --------------------------------------------------------------------

export function goTo(phase: AppPhase): void {
  phaseStore.set(phase);
}

export function chooseLanguage(next: Locale): void {
  localeStore.set(next);
}

export function setNamePromptOpen(open: boolean): void {
  namePromptStore.set(open);
}

// --- The session and its tracks ------------------------------------------------------------

// Takes a loaded session and moves to the configure step. Nothing of an earlier session may be
// drawn or exported with this one: its range may lie past this recording's end and its channels
// may not exist here.
export function takeSession(info: SessionInfo): void {
  stopPreviewing();
  waveformStore.set(null);
  rangeStore.set(null);
  refChannelStore.set(0);
  // Cards of one recording may end a few frames apart; a second or more is worth a warning, and
  // then the two lengths, printed in whole seconds, differ too.
  const lengthsDiffer = info.sd2_folder !== null && Math.abs(info.sd1_total_frames - info.sd2_total_frames) >= info.sample_rate;
  warningsStore.set({
    fileCountMismatch: info.file_count_mismatch,
    cardLengths: lengthsDiffer ? { sd1: info.sd1_total_frames, sd2: info.sd2_total_frames } : null,
  });
  sessionStore.set(info);
  tracksStore.set(info.tracks);
  phaseStore.set('configure');
}

const noWarnings: SessionWarnings = { fileCountMismatch: false, cardLengths: null };

export function dismissWarning(kind: keyof SessionWarnings): void {
  warningsStore.update((warnings) => ({ ...warnings, [kind]: noWarnings[kind] }));
}

export function setTracks(list: TrackConfig[]): void {
  tracksStore.set(list);
}

export function updateTracks(change: (list: TrackConfig[]) => TrackConfig[]): void {
  tracksStore.update(change);
}

export function setSnapshots(list: Snapshot[]): void {
  snapshotsStore.set(list);
}

// The small overview of every channel: asked for, arrived, or failed with its text.
export function overviewsRequested(): void {
  overviewsStore.set(null);
  overviewsErrorStore.set(null);
  overviewsLoadingStore.set(true);
}

export function overviewsArrived(peaks: number[][]): void {
  overviewsStore.set(peaks);
  overviewsLoadingStore.set(false);
}

export function overviewsFailed(error: string): void {
  overviewsErrorStore.set(error);
  overviewsLoadingStore.set(false);
}

// --- The export ------------------------------------------------------------------------------

export function exportStarted(): void {
  isExportingStore.set(true);
  exportProgressStore.set(null);
}

export function exportProgressed(record: ExportProgress): void {
  exportProgressStore.set(record);
}

export function exportEnded(): void {
  isExportingStore.set(false);
}

// --- The waveform timeline -----------------------------------------------------------------

export function setWaveform(result: WaveformResult): void {
  waveformStore.set(result);
}

// The range to export, in frames; the timeline's handles are drawn from it.
export function setExportRange(range: FrameRange | null): void {
  const current = get(rangeStore);
  if (current && range && current.start_frame === range.start_frame && current.end_frame === range.end_frame) return;
  rangeStore.set(range);
}

export function setRefChannel(channel: number): void {
  refChannelStore.set(channel);
}

// Asks the timeline to fetch its waveform again (after a snapshot changed its channel).
type RegenerateListener = () => void;
const regenerateListeners = new Set<RegenerateListener>();

export function regenerate(): void {
  for (const listener of [...regenerateListeners]) listener();
}

export function onRegenerate(listener: RegenerateListener): () => void {
  regenerateListeners.add(listener);
  return () => regenerateListeners.delete(listener);
}

// --- The preview that plays ----------------------------------------------------------------

// Who started the preview that `previewingChannel` names: a track row or the timeline. A
// preview's own timers and animation act on the store only while their owner still holds it.
export type PreviewOwner = object;
let previewOwner: PreviewOwner | null = null;

export function startPreviewing(channel: number, owner: PreviewOwner): void {
  previewOwner = owner;
  previewingStore.set(channel);
}

export function stopPreviewing(): void {
  previewOwner = null;
  previewingStore.set(null);
}

// Clears the preview only if `owner` still holds it; gives whether it did.
export function stopPreviewingIfOwner(owner: PreviewOwner): boolean {
  if (previewOwner !== owner || get(previewingStore) === null) return false;
  stopPreviewing();
  return true;
}

export function ownsPreview(owner: PreviewOwner): boolean {
  return previewOwner === owner && get(previewingStore) !== null;
}

// Every store back at its initial value, as a fresh page has it.
export function resetStores(): void {
  phaseStore.set('load');
  sessionStore.set(null);
  tracksStore.set([]);
  exportProgressStore.set(null);
  isExportingStore.set(false);
  stopPreviewing();
  waveformStore.set(null);
  rangeStore.set(null);
  refChannelStore.set(0);
  overviewsStore.set(null);
  overviewsLoadingStore.set(false);
  overviewsErrorStore.set(null);
  snapshotsStore.set([]);
  localeStore.set('en');
  warningsStore.set(noWarnings);
  namePromptStore.set(false);
  regenerateListeners.clear();
}
