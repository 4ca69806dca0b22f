import { get, writable, type Readable } from 'svelte/store';
import { ask, deleteSnapshot, listSnapshots, renameSnapshot, saveSnapshot, trackRecord } from './commands';
import { isErrorOfKind } from './errors';
import { text } from './i18n';
import { exportRange, session, setSnapshots, tracks, waveformRefChannel } from './stores';
import { applySnapshotNamed } from './trackListActions';
import type { Snapshot } from './types';

// What the snapshot actions need of the track list view: its prompt, the question box, its
// error line and the selector's choice.
export interface SnapshotView {
  prompt(label: string, initial: string): Promise<string | null>;
  ask(message: string, title: string): Promise<boolean>;
  setError(text: string): void;
  selected(): string;
  select(name: string): void;
  now(): Date;
}

function sessionFolder(): string | null {
  return get(session)?.sd1_folder ?? null;
}

// Replaces the list with the file's; a rejection shows its text and keeps the list.
export async function refreshSnapshots(view: SnapshotView): Promise<void> {
  const folder = sessionFolder();
  if (folder === null) return;
  try {
    setSnapshots(await listSnapshots(folder));
  } catch (error) {
    view.setError(String(error));
  }
}

export async function saveCurrentSettings(view: SnapshotView): Promise<void> {
  const folder = sessionFolder();
  if (folder === null) return;
  view.setError('');
  const name = await view.prompt(text('export.snapshotNamePrompt'), view.now().toLocaleString());
  if (name === null) return;
  const range = get(exportRange);
  if (!range) {
    view.setError(text('export.snapshotNoRange'));
    return;
  }
  const snapshot: Snapshot = {
    name,
    created_at: view.now().toISOString(),
    start_frame: range.start_frame,
    end_frame: range.end_frame,
    ref_channel: get(waveformRefChannel),
    tracks: get(tracks).map(trackRecord),
  };
  try {
    await saveSnapshot(folder, snapshot, false);
  } catch (error) {
    const message = String(error);
    if (!isErrorOfKind(message, 'snapshotExists')) {
      view.setError(message);
      return;
    }
    const overwrite = await view.ask(text('export.snapshotOverwriteMsg', { name }), text('export.snapshotOverwriteTitle'));
    if (!overwrite) return;
    try {
      await saveSnapshot(folder, snapshot, true);
    } catch (again) {
      view.setError(String(again));
      return;
    }
  }
  await refreshSnapshots(view);
  view.select(name);
}

export async function renameSelected(view: SnapshotView): Promise<void> {
  const folder = sessionFolder();
  if (folder === null) return;
  view.setError('');
  const oldName = view.selected();
  const newName = await view.prompt(text('export.snapshotNewNamePrompt'), oldName);
  if (newName === null || newName === oldName) return;
  try {
    await renameSnapshot(folder, oldName, newName);
  } catch (error) {
    view.setError(String(error));
    return;
  }
  await refreshSnapshots(view);
  if (view.selected() === oldName) view.select(newName);
}

export async function deleteSelected(view: SnapshotView): Promise<void> {
  const folder = sessionFolder();
  if (folder === null) return;
  view.setError('');
  const name = view.selected();
  const confirmed = await view.ask(text('export.snapshotDeleteMsg', { name }), text('export.snapshotDeleteTitle'));
  if (!confirmed) return;
  try {
    await deleteSnapshot(folder, name);
  } catch (error) {
    view.setError(String(error));
    return;
  }
  await refreshSnapshots(view);
  if (view.selected() === name) view.select('');
}

export interface SnapshotActionsState {
  // The name chosen in the selector; empty for none.
  selected: string;
  // The text shown under the toolbar; empty for none.
  error: string;
  // The open name prompt, or null.
  prompt: { label: string; initial: string } | null;
}

export interface SnapshotActions extends Readable<SnapshotActionsState> {
  choose(name: string): void;
  save(): Promise<void>;
  rename(): Promise<void>;
  remove(): Promise<void>;
  answerPrompt(name: string | null): void;
  dismissError(): void;
}

// The track list's snapshot selector and its actions, created afresh with the view: the state
// the view shows and the user's actions on it.
export function createSnapshotActions(now: () => Date = () => new Date()): SnapshotActions {
  const state = writable<SnapshotActionsState>({ selected: '', error: '', prompt: null });
  const change = (part: Partial<SnapshotActionsState>) => state.update((s) => ({ ...s, ...part }));
  let answer: ((name: string | null) => void) | null = null;
  const view: SnapshotView = {
    prompt: (label, initial) =>
      new Promise((resolve) => {
        answer = resolve;
        change({ prompt: { label, initial } });
      }),
    ask: (message, title) => ask(message, { title, kind: 'warning' }),
    setError: (error) => change({ error }),
    selected: () => get(state).selected,
    select: (selected) => change({ selected }),
    now,
  };
  return {
    subscribe: state.subscribe,
    choose(name) {
      change({ selected: name });
      if (name !== '') applySnapshotNamed(name);
    },
    save: () => saveCurrentSettings(view),
    rename: () => renameSelected(view),
    remove: () => deleteSelected(view),
    answerPrompt(name) {
      const pending = answer;
      answer = null;
      change({ prompt: null });
      pending?.(name);
    },
    dismissError: () => change({ error: '' }),
  };
}
