import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, settle, type FakeBridge } from '../test/fakeBridge';
import { mono, sessionInfo } from '../test/stores';
import {
  appPhase,
  exportRange,
  goTo,
  onRegenerate,
  overviewsArrived,
  overviewsRequested,
  session,
  setSnapshots,
  setTracks,
  takeSession,
  tracks,
  waveformRefChannel,
} from './stores';
import {
  applySnapshotNamed,
  disableEmptyTracks,
  editTrack,
  goToExport,
  importCsv,
  loadTrackPreset,
  saveTrackPreset,
  selectAll,
} from './trackListActions';

let fake: FakeBridge;
let alerts: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  fake = installFakeBridge();
  alerts = vi.spyOn(window, 'alert').mockImplementation(() => {});
  takeSession(sessionInfo());
  setTracks([mono(0, 'a'), mono(1, 'b'), mono(2, 'c'), mono(3, 'd')]);
  fake.handlers.update_track_config = () => null;
  return () => alerts.mockRestore();
});

describe('row edits', () => {
  it('replaces the row at once and pairs the partner right after', async () => {
    editTrack({ index: 1, name: 'Keys', mode: 'StereoLeft', enabled: true });
    expect(get(tracks)[1].mode).toBe('StereoLeft');
    expect(get(tracks)[2].mode).toBe('Mono');
    await settle();
    expect(get(tracks)[2]).toEqual({ index: 2, name: 'Keys', mode: 'StereoRight', enabled: true });
  });
});

describe('CSV and presets', () => {
  it('imports names from the chosen file', async () => {
    fake.handlers['dialog|open'] = () => '/names.csv';
    fake.handlers.import_csv_names = () => ['Kick', 'Snare'];
    await importCsv();
    expect(fake.calls[0].args).toEqual({ directory: false, multiple: false, filters: [{ name: 'CSV', extensions: ['csv', 'tsv', 'txt'] }] });
    expect(get(tracks).map((t) => t.name)).toEqual(['Kick', 'Snare', 'c', 'd']);
  });

  it('does nothing when the dialog is cancelled', async () => {
    fake.handlers['dialog|open'] = () => null;
    await importCsv();
    await loadTrackPreset();
    fake.handlers['dialog|save'] = () => null;
    await saveTrackPreset();
    expect(fake.names()).toEqual(['dialog|open', 'dialog|open', 'dialog|save']);
  });

  it.each([
    ['import_csv_names', importCsv, 'CSV import failed: Validation error: File extension not allowed for /n.tsv'],
    ['load_preset', loadTrackPreset, 'Load preset failed: Validation error: File extension not allowed for /n.tsv'],
  ])('a rejected %s is shown in an alert and changes nothing', async (command, action, text) => {
    fake.handlers['dialog|open'] = () => '/n.tsv';
    fake.handlers[command] = () => {
      throw 'Validation error: File extension not allowed for /n.tsv';
    };
    const before = get(tracks);
    await action();
    expect(alerts).toHaveBeenCalledWith(text);
    expect(get(tracks)).toEqual(before);
  });

  it('saves a preset after sending the track list', async () => {
    fake.handlers['dialog|save'] = () => '/p.json';
    fake.handlers.save_preset = () => null;
    await saveTrackPreset();
    expect(fake.calls[0].args).toEqual({ filters: [{ name: 'Preset', extensions: ['json'] }], defaultPath: 'track-preset.json' });
    expect(fake.names()).toEqual(['dialog|save', 'update_track_config', 'save_preset']);
    expect(fake.calls[2].args).toEqual({ name: 'Custom Preset', path: '/p.json' });
  });

  it('reports a failed preset save', async () => {
    fake.handlers['dialog|save'] = () => '/etc/p.json';
    fake.handlers.save_preset = () => {
      throw 'Validation error: Cannot write to system directory: /etc';
    };
    await saveTrackPreset();
    expect(alerts).toHaveBeenCalledWith('Save preset failed: Validation error: Cannot write to system directory: /etc');
  });

  it('loads a preset into the list without calling the back end again', async () => {
    fake.handlers['dialog|open'] = () => '/p.json';
    fake.handlers.load_preset = () => [{ index: 3, name: 'Vox', mode: 'Mono', enabled: false }];
    await loadTrackPreset();
    expect(get(tracks)[3]).toEqual({ index: 3, name: 'Vox', mode: 'Mono', enabled: false });
    expect(fake.names()).toEqual(['dialog|open', 'load_preset']);
  });
});

describe('bulk selection', () => {
  it('selects and deselects every track', () => {
    selectAll(false);
    expect(get(tracks).every((t) => !t.enabled)).toBe(true);
    selectAll(true);
    expect(get(tracks).every((t) => t.enabled)).toBe(true);
  });

  it('disables the silent tracks once the overview is there', () => {
    overviewsRequested();
    disableEmptyTracks();
    expect(get(tracks).every((t) => t.enabled)).toBe(true);
    overviewsArrived([[0], [0.4], [0.0001], [0.2]]);
    disableEmptyTracks();
    expect(get(tracks).map((t) => t.enabled)).toEqual([false, true, false, true]);
  });
});

describe('applying a snapshot', () => {
  let regenerated = 0;
  beforeEach(() => {
    regenerated = 0;
    onRegenerate(() => (regenerated += 1));
  });

  it('sets the range, reference channel and tracks, and asks the timeline for a new waveform', () => {
    setSnapshots([
      { name: 'Set 2', created_at: '', start_frame: 1000, end_frame: 900000, ref_channel: 3, tracks: [{ index: 0, name: 'Kick', mode: 'Mono', enabled: false }] },
      { name: 'Set 2', created_at: '', start_frame: 0, end_frame: 1, ref_channel: 0, tracks: [] },
    ]);
    applySnapshotNamed('Set 2');
    expect(get(exportRange)).toEqual({ start_frame: 1000, end_frame: 480000 });
    expect(get(waveformRefChannel)).toBe(3);
    expect(get(tracks)[0]).toEqual({ index: 0, name: 'Kick', mode: 'Mono', enabled: false });
    expect(regenerated).toBe(1);
    expect(fake.calls).toEqual([]);
  });

  it('ignores a name that is not in the list', () => {
    applySnapshotNamed('missing');
    expect(regenerated).toBe(0);
  });
});

describe('going to export', () => {
  it('sends the list, then moves to the export step', async () => {
    goTo('configure');
    await goToExport();
    expect(fake.calls[0].args.tracks).toEqual(get(tracks));
    expect(get(appPhase)).toBe('export');
  });

  it('stays when the list is refused, and says why', async () => {
    goTo('configure');
    fake.handlers.update_track_config = () => {
      throw 'Validation error: No session loaded';
    };
    await goToExport();
    expect(get(appPhase)).toBe('configure');
    expect(alerts).toHaveBeenCalledWith('Export failed: Validation error: No session loaded');
  });
});
