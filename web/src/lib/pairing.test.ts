import { describe, expect, it } from 'vitest';
import {
  applyCsvNames,
  applyPreset,
  applySnapshot,
  disableEmpty,
  exportCount,
  normalisePairs,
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

describe('normalisePairs', () => {
  it.each([
    ['MMMM', 'MMMM'],
    ['LMMM', 'LRMM'],
    ['MRMM', 'MMMM'],
    ['LLRM', 'LRMM'],
    ['LRLR', 'LRLR'],
    ['MMML', 'MMML'],
    ['RRRR', 'MMMM'],
  ])('%s becomes %s', (input, output) => {
    expect(modes(normalisePairs(list(input)))).toBe(output);
  });

  it('gives a right its left\'s name and enabled flag', () => {
    const l = normalisePairs(list('lM', ['Bass', 'other']));
    expect(l[1]).toEqual({ index: 1, name: 'Bass', mode: 'StereoRight', enabled: false });
  });
});

describe('bulk changes', () => {
  it('CSV names go to the tracks in list order; extra names are ignored, missing ones keep the old', () => {
    expect(applyCsvNames(list('MMM'), ['a', 'b']).map((t) => t.name)).toEqual(['a', 'b', 'T3']);
    expect(applyCsvNames(list('MM'), ['a', 'b', 'c', 'd']).map((t) => t.name)).toEqual(['a', 'b']);
  });

  it('CSV names keep a pair named after its left', () => {
    const l = applyCsvNames(list('LRM'), ['Keys L', 'Keys R', 'Vox']);
    expect(l.map((t) => t.name)).toEqual(['Keys L', 'Keys L', 'Vox']);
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

  it('a preset with a left pairs the next track', () => {
    const l = applyPreset(list('MMM'), [{ index: 1, name: 'OH', mode: 'StereoLeft', enabled: true }]);
    expect(modes(l)).toBe('MLR');
    expect(l[2].name).toBe('OH');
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

  it('replaces the named tracks, ignores indexes beyond the list and pairs consistently', () => {
    const tracks = [
      { index: 0, name: 'Gtr', mode: 'StereoLeft', enabled: true },
      { index: 7, name: 'beyond', mode: 'Mono', enabled: true },
    ];
    const applied = applySnapshot(list('MMM'), snapshot({ tracks }), 1000, 3);
    expect(modes(applied.tracks)).toBe('LRM');
    expect(applied.tracks.map((t) => t.name)).toEqual(['Gtr', 'Gtr', 'T3']);
  });
});
