import { get } from 'svelte/store';
import { alertBox, importCsvNames, loadPreset, openDialog, saveDialog, savePreset, updateTrackConfig } from './commands';
import { text } from './i18n';
import {
  applyCsvNames,
  applyPreset,
  applySnapshot,
  disableEmpty,
  partnerChanges,
  replaceTrack,
  setAllEnabled,
} from './pairing';
import {
  goTo,
  regenerate,
  session,
  setExportRange,
  setRefChannel,
  setTracks,
  snapshots,
  trackWaveforms,
  tracks,
  updateTracks,
  waveformsLoading,
} from './stores';
import type { TrackConfig } from './types';

// The track list view's actions on the shared stores and the back end.

const csvFilter = { name: 'CSV', extensions: ['csv', 'tsv', 'txt'] };
const presetFilter = { name: 'Preset', extensions: ['json'] };
export const presetDefaultFile = 'track-preset.json';
export const presetName = 'Custom Preset';

// A row's edit: the row's record replaces its entry at once; what it does to the partner follows
// as separate updates, each on the list as it stands then.
export function editTrack(update: TrackConfig): void {
  const prev = get(tracks).find((t) => t.index === update.index);
  updateTracks((list) => replaceTrack(list, update));
  for (const change of partnerChanges(prev, update)) {
    setTimeout(() => updateTracks(change), 0);
  }
}

export async function importCsv(): Promise<void> {
  const path = await openDialog({ directory: false, multiple: false, filters: [csvFilter] });
  if (path === null) return;
  try {
    const names = await importCsvNames(path);
    updateTracks((list) => applyCsvNames(list, names));
  } catch (error) {
    alertBox(text('tracks.csvFailed', { error: String(error) }));
  }
}

export async function saveTrackPreset(): Promise<void> {
  const path = await saveDialog({ filters: [presetFilter], defaultPath: presetDefaultFile });
  if (path === null) return;
  try {
    await updateTrackConfig(get(tracks));
    await savePreset(presetName, path);
  } catch (error) {
    alertBox(text('tracks.presetSaveFailed', { error: String(error) }));
  }
}

export async function loadTrackPreset(): Promise<void> {
  const path = await openDialog({ directory: false, multiple: false, filters: [presetFilter] });
  if (path === null) return;
  try {
    const preset = await loadPreset(path);
    updateTracks((list) => applyPreset(list, preset));
  } catch (error) {
    alertBox(text('tracks.presetLoadFailed', { error: String(error) }));
  }
}

export function selectAll(enabled: boolean): void {
  updateTracks((list) => setAllEnabled(list, enabled));
}

export function canDisableEmpty(): boolean {
  return get(trackWaveforms) !== null && !get(waveformsLoading);
}

export function disableEmptyTracks(): void {
  const overviews = get(trackWaveforms);
  if (!overviews || get(waveformsLoading)) return;
  updateTracks((list) => disableEmpty(list, overviews));
}

// Applies the first snapshot of that name: its range within the recording, its reference
// channel, its track settings; the timeline then fetches the waveform again.
export function applySnapshotNamed(name: string): void {
  const info = get(session);
  const snapshot = get(snapshots).find((s) => s.name === name);
  if (!info || !snapshot) return;
  const applied = applySnapshot(get(tracks), snapshot, info.total_frames, info.total_channels);
  setExportRange(applied.range);
  setRefChannel(applied.refChannel);
  setTracks(applied.tracks);
  regenerate();
}

// Sends the list and moves on to the export step; a refusal is shown and the step stays.
export async function goToExport(): Promise<void> {
  try {
    await updateTrackConfig(get(tracks));
  } catch (error) {
    alertBox(text('export.exportFailed', { error: String(error) }));
    return;
  }
  goTo('export');
}
