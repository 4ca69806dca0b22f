import type { PresetTrack, Snapshot, TrackConfig } from './types';
import { isSilent } from './trackRow';

// Rules of the track list: stereo pairing, the bulk actions and applying a snapshot. Every
// function returns a new list and leaves its input alone.

// Tracks that become files: enabled and not the right half of a pair.
export function exportCount(list: readonly TrackConfig[]): number {
  return list.filter((t) => t.enabled && t.mode !== 'StereoRight').length;
}

export function exportedNames(list: readonly TrackConfig[]): string[] {
  return list.filter((t) => t.enabled && t.mode !== 'StereoRight').map((t) => t.name);
}

export function replaceTrack(list: readonly TrackConfig[], update: TrackConfig): TrackConfig[] {
  return list.map((t) => (t.index === update.index ? update : t));
}

// The changes of the partner (the track after the edited one) that an edit causes, each applied
// to the list as it stands when it runs.
export function partnerChanges(prev: TrackConfig | undefined, update: TrackConfig): ((list: TrackConfig[]) => TrackConfig[])[] {
  const partnerIndex = update.index + 1;
  const changes: ((list: TrackConfig[]) => TrackConfig[])[] = [];
  const wasLeft = prev?.mode === 'StereoLeft';
  const isLeft = update.mode === 'StereoLeft';
  if (isLeft && !wasLeft) {
    changes.push((list) => {
      const partner = list.find((t) => t.index === partnerIndex);
      if (!partner) return list;
      let next = replaceTrack(list, { ...partner, mode: 'StereoRight', name: update.name, enabled: update.enabled });
      // The partner was itself the left of a pair: that pair's right half is released.
      if (partner.mode === 'StereoLeft') {
        const orphan = next.find((t) => t.index === partnerIndex + 1);
        if (orphan?.mode === 'StereoRight') next = replaceTrack(next, { ...orphan, mode: 'Mono' });
      }
      return next;
    });
  }
  if (wasLeft && !isLeft) {
    changes.push((list) => {
      const partner = list.find((t) => t.index === partnerIndex);
      if (!partner || partner.mode !== 'StereoRight') return list;
      return replaceTrack(list, { ...partner, mode: 'Mono' });
    });
  }
  if (isLeft) {
    changes.push((list) => {
      const partner = list.find((t) => t.index === partnerIndex);
      if (!partner) return list;
      return replaceTrack(list, { ...partner, name: update.name, enabled: update.enabled });
    });
  }
  return changes;
}

// Names, presets and snapshots set each entry from their own line for it and pair nothing: the
// right half of a pair keeps the name its source gives it. A pair's file is named after its left.

// The k-th name goes to the k-th track; tracks beyond the names keep theirs.
export function applyCsvNames(list: readonly TrackConfig[], names: readonly string[]): TrackConfig[] {
  return list.map((t, k) => (k < names.length ? { ...t, name: names[k] } : t));
}

// Each track takes name, mode and enabled from the first preset track of its index.
export function applyPreset(list: readonly TrackConfig[], preset: readonly PresetTrack[]): TrackConfig[] {
  return list.map((t) => {
    const p = preset.find((candidate) => candidate.index === t.index);
    return p ? { ...t, name: p.name, mode: p.mode, enabled: p.enabled } : t;
  });
}

export function setAllEnabled(list: readonly TrackConfig[], enabled: boolean): TrackConfig[] {
  return list.map((t) => ({ ...t, enabled }));
}

// Disables the tracks whose overview is silent. A stereo pair is one file, so both its halves
// are disabled only when both of its channels are silent: disabling it for a silent left alone
// would drop the right channel's audio from the export.
export function disableEmpty(list: readonly TrackConfig[], overviews: readonly (readonly number[])[]): TrackConfig[] {
  const silent = (k: number) => isSilent(overviews[k]);
  const leftOfPair = (k: number) => list[k]?.mode === 'StereoLeft' && list[k + 1]?.mode === 'StereoRight';
  const pairSilent = (left: number) => silent(left) && silent(left + 1);
  return list.map((t, k) => {
    const off = leftOfPair(k) ? pairSilent(k) : leftOfPair(k - 1) ? pairSilent(k - 1) : silent(k);
    return off ? { ...t, enabled: false } : t;
  });
}

export interface AppliedSnapshot {
  tracks: TrackConfig[];
  range: { start_frame: number; end_frame: number };
  refChannel: number;
}

// The range is held within the recording, a reference channel the session lacks becomes 0 and
// snapshot tracks beyond the list are ignored.
export function applySnapshot(
  list: readonly TrackConfig[],
  snapshot: Snapshot,
  totalFrames: number,
  totalChannels: number,
): AppliedSnapshot {
  const start = Math.max(0, Math.min(snapshot.start_frame, totalFrames));
  const end = Math.max(start, Math.min(snapshot.end_frame, totalFrames));
  const next = [...list];
  for (const s of snapshot.tracks) {
    if (s.index < next.length) next[s.index] = { index: s.index, name: s.name, mode: s.mode, enabled: s.enabled };
  }
  return {
    tracks: next,
    range: { start_frame: start, end_frame: end },
    refChannel: snapshot.ref_channel < totalChannels ? snapshot.ref_channel : 0,
  };
}
