import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { mono, sessionInfo } from '../test/stores';
import { deleteSelected, renameSelected, saveCurrentSettings, type SnapshotView } from './snapshotFlow';
import {
  resetStores,
  session,
  setExportRange,
  setRefChannel,
  setSnapshots,
  setTracks,
  snapshots,
  takeSession,
  tracks,
} from './stores';
import type { Snapshot } from './types';

// A view whose prompt and question give scripted answers and which records what it was told.
class ScriptedView implements SnapshotView {
  prompts: { label: string; initial: string }[] = [];
  questions: { message: string; title: string }[] = [];
  error = 'earlier error';
  choice = '';
  constructor(
    private readonly name: string | null,
    private readonly yes = true,
  ) {}
  prompt(label: string, initial: string) {
    this.prompts.push({ label, initial });
    return Promise.resolve(this.name);
  }
  ask(message: string, title: string) {
    this.questions.push({ message, title });
    return Promise.resolve(this.yes);
  }
  setError(text: string) {
    this.error = text;
  }
  selected() {
    return this.choice;
  }
  select(name: string) {
    this.choice = name;
  }
  now() {
    return new Date(Date.UTC(2026, 11, 14, 9, 30, 5, 123));
  }
}

const stored = (name: string): Snapshot => ({ name, created_at: '', start_frame: 0, end_frame: 1, ref_channel: 0, tracks: [] });

let fake: FakeBridge;
let fileList: Snapshot[];
beforeEach(() => {
  fake = installFakeBridge();
  takeSession(sessionInfo());
  setTracks([mono(0, 'Kick'), mono(1, 'Snare')]);
  setExportRange({ start_frame: 100, end_frame: 200 });
  setRefChannel(1);
  fileList = [stored('A'), stored('B')];
  setSnapshots(fileList);
  fake.handlers.list_snapshots = () => fileList;
  fake.handlers.save_snapshot = () => null;
  fake.handlers.rename_snapshot = () => null;
  fake.handlers.delete_snapshot = () => null;
});

describe('save current settings', () => {
  it('asks for a name, saves the range, reference channel and tracks, refreshes and selects it', async () => {
    const view = new ScriptedView('Encore');
    fake.handlers.list_snapshots = () => [...fileList, stored('Encore')];
    await saveCurrentSettings(view);
    expect(view.prompts[0].label).toBe('Snapshot name');
    expect(view.prompts[0].initial).toBe(view.now().toLocaleString());
    expect(fake.calls[0]).toEqual({
      name: 'save_snapshot',
      args: {
        sessionFolder: '/rec/5C7D56C5',
        snapshot: {
          name: 'Encore',
          created_at: '2026-12-14T09:30:05.123Z',
          start_frame: 100,
          end_frame: 200,
          ref_channel: 1,
          tracks: [mono(0, 'Kick'), mono(1, 'Snare')],
        },
        overwrite: false,
      },
    });
    expect(get(snapshots).map((s) => s.name)).toEqual(['A', 'B', 'Encore']);
    expect(view.choice).toBe('Encore');
    expect(view.error).toBe('');
  });

  it('asks for the name first, then says that no range is set', async () => {
    setExportRange(null);
    const view = new ScriptedView('x');
    await saveCurrentSettings(view);
    expect(view.prompts).toHaveLength(1);
    expect(view.error).toBe('No range is set.');
    expect(fake.calls).toEqual([]);
  });

  it('does nothing when the prompt is cancelled, or without a session', async () => {
    await saveCurrentSettings(new ScriptedView(null));
    resetStores();
    const view = new ScriptedView('x');
    await saveCurrentSettings(view);
    expect(view.prompts).toEqual([]);
    expect(fake.calls).toEqual([]);
  });

  it('asks before overwriting an existing name and saves the same record with overwrite', async () => {
    let attempts = 0;
    fake.handlers.save_snapshot = (args) => {
      attempts += 1;
      if (!args.overwrite) throw "Validation error: Snapshot 'A' already exists";
      return null;
    };
    const view = new ScriptedView('A', true);
    await saveCurrentSettings(view);
    expect(view.questions).toEqual([{ message: 'Snapshot "A" already exists. Overwrite?', title: 'Overwrite snapshot' }]);
    expect(attempts).toBe(2);
    expect(fake.calls[1].args.snapshot).toEqual(fake.calls[0].args.snapshot);
    expect(view.choice).toBe('A');
  });

  it('leaves everything as it was when the overwrite is declined', async () => {
    fake.handlers.save_snapshot = () => {
      throw "Validation error: Snapshot 'A' already exists";
    };
    const view = new ScriptedView('A', false);
    await saveCurrentSettings(view);
    expect(fake.names()).toEqual(['save_snapshot']);
    expect(view.error).toBe('');
  });

  it('shows any other rejection as it came', async () => {
    fake.handlers.save_snapshot = () => {
      throw 'IO error: Read-only file system (os error 30)';
    };
    const view = new ScriptedView('A');
    await saveCurrentSettings(view);
    expect(view.error).toBe('IO error: Read-only file system (os error 30)');
  });
});

describe('rename and delete', () => {
  it('renames the selected snapshot and follows it in the selector', async () => {
    const view = new ScriptedView('Encore');
    view.choice = 'A';
    await renameSelected(view);
    expect(view.prompts[0]).toEqual({ label: 'New name', initial: 'A' });
    expect(fake.calls[0].args).toEqual({ sessionFolder: '/rec/5C7D56C5', oldName: 'A', newName: 'Encore' });
    expect(fake.names()).toEqual(['rename_snapshot', 'list_snapshots']);
    expect(view.choice).toBe('Encore');
    expect(view.error).toBe('');
  });

  it('calls nothing for the unchanged name', async () => {
    const view = new ScriptedView('A');
    view.choice = 'A';
    await renameSelected(view);
    expect(fake.calls).toEqual([]);
  });

  it('shows a refused rename', async () => {
    fake.handlers.rename_snapshot = () => {
      throw "Validation error: Snapshot 'B' already exists";
    };
    const view = new ScriptedView('B');
    view.choice = 'A';
    await renameSelected(view);
    expect(view.error).toBe("Validation error: Snapshot 'B' already exists");
    expect(view.choice).toBe('A');
  });

  it('deletes after yes and clears the selection', async () => {
    const view = new ScriptedView(null, true);
    view.choice = 'B';
    fake.handlers.list_snapshots = () => [stored('A')];
    await deleteSelected(view);
    expect(view.questions).toEqual([{ message: 'Delete snapshot "B"?', title: 'Delete snapshot' }]);
    expect(fake.calls[0].args).toEqual({ sessionFolder: '/rec/5C7D56C5', name: 'B' });
    expect(get(snapshots).map((s) => s.name)).toEqual(['A']);
    expect(view.choice).toBe('');
  });

  it('deletes nothing after no', async () => {
    const view = new ScriptedView(null, false);
    view.choice = 'B';
    await deleteSelected(view);
    expect(fake.calls).toEqual([]);
    expect(view.choice).toBe('B');
  });

  it('keeps the list when the refresh fails and shows why', async () => {
    fake.handlers.list_snapshots = () => {
      throw 'IO error: gone';
    };
    const view = new ScriptedView(null, true);
    view.choice = 'B';
    await deleteSelected(view);
    expect(get(snapshots)).toEqual(fileList);
    expect(view.error).toBe('IO error: gone');
  });
});
