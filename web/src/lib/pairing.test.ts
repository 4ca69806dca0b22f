import { describe, expect, it } from 'vitest';
import {
  applyCsvNames,
  applyPreset,
  applySnapshot,
  disableEmpty,
  exportCount,
  partnerChanges,
  replaceTrack,
} from './pairing';
import type { TrackConfig, TrackMode } from './types';

// A list written compactly: "M" mono, "L" stereo left, "R" stereo right; lower case = disabled.
function list(modes: string, names?: string[]): TrackConfig[] {
  const code: Record<string, TrackMode> = { m: 'Mono', l: 'StereoLeft', r: 'StereoRight' };
  return [...modes].map((c, index) => ({
    index,
    name: names?.[index] ?? `T${index + 1}`,
    mode: code[c.toLowerCase()],
    enabled: c === c.toUpperCase(),
  }));
}
const modes = (l: TrackConfig[]) => l.map((t) => ({ Mono: 'M', StereoLeft: 'L', StereoRight: 'R' })[t.mode]).join('');

function edit(before: TrackConfig[], update: TrackConfig): TrackConfig[] {
  const prev = before.find((t) => t.index === update.index);
  let next = replaceTrack(before, update);
  for (const change of partnerChanges(prev, update)) next = change(next);
  return next;
}

describe('exportCount', () => {
  it.each([
    ['MMMM', 4],
    ['LRMM', 3],
    ['LRmm', 1],
    ['mmmm', 0],
    ['lrLR', 1],
  ])('%s counts %i', (m, n) => {
    expect(exportCount(list(m))).toBe(n);
  });
});

describe('a row edit and its partner', () => {
  it('choosing Stereo makes the next track its right half with the same name and enabled flag', () => {
    const before = list('MmM', ['Kick', 'x', 'Snare']);
    const after = edit(before, { ...before[0], mode: 'StereoLeft' });
    expect(after[1]).toEqual({ index: 1, name: 'Kick', mode: 'StereoRight', enabled: true });
    expect(after[2]).toEqual(before[2]);
  });

  it('renaming a left renames its right; Mono releases the right and keeps the copied name', () => {
    let l = edit(list('MMM'), { ...list('MMM')[0], mode: 'StereoLeft' });
    l = edit(l, { ...l[0], name: 'Piano' });
    expect(l[1].name).toBe('Piano');
    l = edit(l, { ...l[0], mode: 'Mono' });
    expect(modes(l)).toBe('MMM');
    expect(l[1].name).toBe('Piano');
  });

  it('disabling a left disables its right', () => {
    const l = edit(list('LRM'), { ...list('LRM')[0], enabled: false });
    expect(l[1].enabled).toBe(false);
  });

  it('Stereo on the last track leaves it a left without partner', () => {
    const before = list('MM');
    expect(modes(edit(before, { ...before[1], mode: 'StereoLeft' }))).toBe('ML');
  });

  it('Stereo on a track before a left releases that pair\'s right to Mono', () => {
    const before = list('MLRM');
    const after = edit(before, { ...before[0], mode: 'StereoLeft' });
    expect(modes(after)).toBe('LRMM');
    expect(after[2].name).toBe('T3');
  });

  it('applies each partner change to the list as it stands when it runs', () => {
    const before = list('MM');
    const update = { ...before[0], mode: 'StereoLeft' as const };
    const changes = partnerChanges(before[0], update);
    // Another edit lands between the row's own update and the partner changes.
    let l = replaceTrack(replaceTrack(before, update), { ...before[1], name: 'typed meanwhile' });
    for (const change of changes) l = change(l);
    expect(l[1]).toEqual({ index: 1, name: 'T1', mode: 'StereoRight', enabled: true });
  });
});

describe('bulk changes', () => {
  it('CSV names go to the tracks in list order; extra names are ignored, missing ones keep the old', () => {
    expect(applyCsvNames(list('MMM'), ['a', 'b']).map((t) => t.name)).toEqual(['a', 'b', 'T3']);
    expect(applyCsvNames(list('MM'), ['a', 'b', 'c', 'd']).map((t) => t.name)).toEqual(['a', 'b']);
  });

  it('a preset sets the tracks of its indexes, first match wins, unknown indexes ignored', () => {
    const preset = [
      { index: 1, name: 'Snare', mode: 'Mono' as const, enabled: false },
      { index: 1, name: 'second', mode: 'Mono' as const, enabled: true },
      { index: 9, name: 'nowhere', mode: 'Mono' as const, enabled: true },
    ];
    const l = applyPreset(list('MMM'), preset);
    expect(l[1]).toEqual({ index: 1, name: 'Snare', mode: 'Mono', enabled: false });
    expect(l.map((t) => t.name)).toEqual(['T1', 'Snare', 'T3']);
  });

  const snapshotOf = (tracks: TrackConfig[]) => ({ name: 's', created_at: '', start_frame: 0, end_frame: 0, ref_channel: 0, tracks });
  const track = (index: number, name: string, mode: TrackMode, enabled = true): TrackConfig => ({ index, name, mode, enabled });

  // Every entry's name, mode and enabled flag come from the source as they are: a right half keeps
  // its own name, a left is not given a partner and a right without a left stays one.
  it.each([
    ['Import CSV', (l: TrackConfig[]) => applyCsvNames(l, ['Hi-Hat, open', 'Tom 1', 'Tom 2']), 'LRMM', ['Hi-Hat, open', 'Tom 1', 'Tom 2', 'T4'], [true, true, true, true]],
    [
      'Load Preset',
      (l: TrackConfig[]) =>
        applyPreset(l, [track(0, 'OH L', 'StereoLeft'), track(1, 'OH R', 'StereoRight', false), track(2, 'Keys', 'StereoLeft')]),
      'LRLM',
      ['OH L', 'OH R', 'Keys', 'T4'],
      [true, false, true, true],
    ],
    [
      'applying a snapshot',
      (l: TrackConfig[]) => applySnapshot(l, snapshotOf([track(0, 'Bass', 'Mono'), track(1, 'Tom 1', 'StereoRight', false)]), 1000, 4).tracks,
      'MRMM',
      ['Bass', 'Tom 1', 'T3', 'T4'],
      [true, false, true, true],
    ],
  ])('%s runs no pairing rule', (_name, apply, expectedModes, expectedNames, expectedEnabled) => {
    const l = apply(list('LRMM'));
    expect(modes(l)).toBe(expectedModes);
    expect(l.map((t) => t.name)).toEqual(expectedNames);
    expect(l.map((t) => t.enabled)).toEqual(expectedEnabled);
  });

  it('Disable Empty disables silent tracks only and never enables', () => {
    const overviews = [[0.0005, 0], [0.5], [], [0]];
    const l = disableEmpty(list('MMmM'), overviews);
    expect(l.map((t) => t.enabled)).toEqual([false, true, false, false]);
  });

  it('Disable Empty leaves tracks without an overview alone', () => {
    expect(disableEmpty(list('MMM'), [[0]]).map((t) => t.enabled)).toEqual([false, true, true]);
  });

  it('Disable Empty disables a stereo pair only when both channels are silent', () => {
    expect(disableEmpty(list('LRLR'), [[0], [0.3], [0], [0]]).map((t) => t.enabled)).toEqual([true, true, false, false]);
    expect(disableEmpty(list('LR'), [[0.3], [0]]).map((t) => t.enabled)).toEqual([true, true]);
  });

  it('Disable Empty changes enabled flags only: a right half keeps its own name, a lone right stays one', () => {
    const l = disableEmpty(list('LRRM', ['Keys L', 'Keys R', 'Tom 1', 'Vox']), [[0], [0], [0], [0.4]]);
    expect(l.map((t) => t.name)).toEqual(['Keys L', 'Keys R', 'Tom 1', 'Vox']);
    expect(modes(l)).toBe('LRRM');
    expect(l.map((t) => t.enabled)).toEqual([false, false, false, true]);
  });
});

describe('applySnapshot', () => {
  const snapshot = (over: object) => ({
    name: 's',
    created_at: '',
    start_frame: 100,
    end_frame: 200,
    ref_channel: 1,
    tracks: [],
    ...over,
  });

  it.each([
    ['inside', 100, 200, { start_frame: 100, end_frame: 200 }],
    ['end past the recording', 100, 5000, { start_frame: 100, end_frame: 1000 }],
    ['start past the recording', 4000, 5000, { start_frame: 1000, end_frame: 1000 }],
    ['end before start', 300, 200, { start_frame: 300, end_frame: 300 }],
  ])('holds the range within the recording (%s)', (_name, start_frame, end_frame, range) => {
    expect(applySnapshot(list('MM'), snapshot({ start_frame, end_frame }), 1000, 2).range).toEqual(range);
  });

  it.each([
    [1, 1],
    [2, 0],
    [99, 0],
  ])('reference channel %i of 2 channels gives %i', (ref, expected) => {
    expect(applySnapshot(list('MM'), snapshot({ ref_channel: ref }), 1000, 2).refChannel).toBe(expected);
  });

  it('replaces the named tracks and ignores indexes beyond the list', () => {
    const tracks = [
      { index: 0, name: 'Gtr', mode: 'StereoLeft', enabled: true },
      { index: 7, name: 'beyond', mode: 'Mono', enabled: true },
    ];
    const applied = applySnapshot(list('MMM'), snapshot({ tracks }), 1000, 3);
    expect(applied.tracks.map((t) => t.name)).toEqual(['Gtr', 'T2', 'T3']);
  });
});
