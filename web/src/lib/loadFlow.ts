import { get } from 'svelte/store';
import { generateAllWaveforms, listSnapshots, loadSession, stopPreview } from './commands';
import { failureMessage } from './errors';
import { text } from './i18n';
import {
  overviewsArrived,
  overviewsFailed,
  overviewsRequested,
  previewingChannel,
  setSnapshots,
  takeSession,
} from './stores';
import type { TextKey } from './texts';
import type { SessionInfo } from './types';

// What the load view shows at the moment the answer arrives: the mode checks use these, not
// what was shown when Load was pressed.
export interface LoadFormState {
  mode64: boolean;
  sd2Path: string;
}

export type LoadOutcome =
  | { kind: 'taken' }
  | { kind: 'failed'; message: string }
  | { kind: 'refused'; message: string };

export const miniWaveformPoints = 200;

// Each load takes a number; only the latest load may write the stores after the view is gone.
let latestLoad = 0;

export function sd2Argument(form: { mode64: boolean; sd2Path: string }): string | null {
  return form.mode64 && form.sd2Path !== '' ? form.sd2Path : null;
}

// Decides whether a loaded session fits the folders given: a refusal's text, or null to take it.
export function recordingModeRefusal(info: SessionInfo, form: LoadFormState): { key: TextKey } | null {
  if (!form.mode64 && info.recording_mode === 'DualSdCard1') return { key: 'folder.error64ch' };
  if (!form.mode64 && info.recording_mode === 'DualSdCard2') return { key: 'folder.errorSd2First' };
  if (form.mode64 && form.sd2Path !== '' && info.recording_mode === 'DualSdCard2') return { key: 'folder.errorSwapped' };
  return null;
}

// Loads the session and, when its recording mode fits, takes it: fills the stores and moves to
// the configure step. The snapshot list and the mini waveforms follow; they only write stores.
export async function loadAndTake(
  sd1Path: string,
  sd2Path: string | null,
  currentForm: () => LoadFormState,
): Promise<LoadOutcome> {
  const load = ++latestLoad;
  let info: SessionInfo;
  try {
    info = await loadSession(sd1Path, sd2Path);
  } catch (error) {
    return { kind: 'failed', message: String(error) };
  }
  const form = currentForm();
  const refusal = recordingModeRefusal(info, form);
  if (refusal) {
    return { kind: 'refused', message: text(refusal.key) };
  }
  // A preview still playing from an earlier session is stopped, since no control would show it
  // any more.
  if (get(previewingChannel) !== null) stopPreview().catch(() => {});
  takeSession(info);
  void fetchSessionExtras(load, info.sd1_folder);
  return { kind: 'taken' };
}

async function fetchSessionExtras(load: number, sd1Folder: string): Promise<void> {
  let list: Awaited<ReturnType<typeof listSnapshots>>;
  try {
    list = await listSnapshots(sd1Folder);
  } catch (error) {
    console.error('Failed to load snapshots:', error);
    list = [];
  }
  if (load !== latestLoad) return;
  setSnapshots(list);

  overviewsRequested();
  try {
    const overview = await generateAllWaveforms(miniWaveformPoints);
    if (load === latestLoad) overviewsArrived(overview.peaks);
  } catch (error) {
    console.error('Mini waveform generation failed:', error);
    if (load === latestLoad) overviewsFailed(failureMessage(error));
  }
}
