// The waveform timeline's arithmetic. Every position (the visible window, the range handles,
// the playhead) is a fraction of the recording's length from 0 to 1; frames and seconds appear
// only where the range is written, the fields are filled or the back end is called.
import { formatMinSec, formatTime } from './timeText';
import type { FrameRange, Tag } from './types';

// The narrowest window: zoom 20000.
export const minSpan = 0.00005;
// Zoom at or below this counts as the whole recording: no minimap, view buttons disabled.
export const zoomedIn = 1.05;
export const overviewPoints = 500000;

export interface ViewWindow {
  start: number;
  end: number;
}
export type Handle = 'start' | 'end';

export const fullWindow: ViewWindow = { start: 0, end: 1 };
export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function zoomOf(view: ViewWindow): number {
  return 1 / (view.end - view.start);
}

// --- Conversions -------------------------------------------------------------------------

export const frameOf = (fraction: number, total: number) => Math.round(fraction * total);
export const playbackFrameOf = (fraction: number, total: number) => Math.floor(fraction * total);
export const xToFraction = (x: number, width: number, view: ViewWindow) => view.start + (x / width) * (view.end - view.start);
export const fractionToX = (f: number, width: number, view: ViewWindow) => ((f - view.start) / (view.end - view.start)) * width;
// A fraction snapped onto a whole frame.
export const onFrame = (f: number, total: number) => (total > 0 ? Math.round(f * total) / total : f);

// --- The visible window ------------------------------------------------------------------

// A window of the given span placed at `start`, moved back inside [0, 1] with its span kept.
export function placeWindow(start: number, span: number): ViewWindow {
  const n = clamp(span, minSpan, 1);
  let s = start;
  let e = s + n;
  if (s < 0) {
    s = 0;
    e = n;
  }
  if (e > 1) {
    e = 1;
    s = 1 - n;
  }
  return { start: Math.max(0, s), end: Math.min(1, e) };
}

export function pan(view: ViewWindow, by: number): ViewWindow {
  return placeWindow(view.start + by, view.end - view.start);
}

export interface Anchor {
  fraction: number;
  screen: number; // 0 = the canvas's left edge, 1 = its right edge
}

export function zoom(view: ViewWindow, factor: number, anchor: Anchor): ViewWindow {
  const n = clamp((view.end - view.start) / factor, minSpan, 1);
  let s = anchor.fraction - anchor.screen * n;
  let e = s + n;
  if (s < 0) {
    e -= s;
    s = 0;
  }
  if (e > 1) {
    s -= e - 1;
    e = 1;
  }
  return { start: Math.max(0, s), end: Math.min(1, e) };
}

// What a zoom keeps in place: the playhead when it is in view, else the range's centre when a
// range is chosen and in view, else the given default (the pointer, or the view's centre).
export function zoomAnchor(
  view: ViewWindow,
  playhead: number | null,
  rangeStart: number,
  rangeEnd: number,
  fallback: Anchor,
): Anchor {
  const span = view.end - view.start;
  if (span <= 0) return fallback;
  const inView = (f: number) => f >= view.start && f <= view.end;
  if (playhead !== null && inView(playhead)) return { fraction: playhead, screen: (playhead - view.start) / span };
  const centre = (rangeStart + rangeEnd) / 2;
  if (rangeEnd - rangeStart < 0.999 && inView(centre)) return { fraction: centre, screen: (centre - view.start) / span };
  return fallback;
}

export const centreAnchor = (view: ViewWindow): Anchor => ({ fraction: (view.start + view.end) / 2, screen: 0.5 });

// A window showing [start, end] with 5 % margins. An empty stretch leaves the window as it
// is; one narrower than the zoom minimum gets the minimum around its centre.
export function fitWindow(view: ViewWindow, start: number, end: number): ViewWindow {
  if (!(end > start)) return view;
  const m = 0.05 * (end - start);
  const s = Math.max(0, start - m);
  const e = Math.min(1, end + m);
  if (e - s >= minSpan) return { start: s, end: e };
  return placeWindow((s + e) / 2 - minSpan / 2, minSpan);
}

export function scrollToStart(view: ViewWindow, rangeStart: number): ViewWindow {
  const span = view.end - view.start;
  return placeWindow(rangeStart - 0.1 * span, span);
}

export function scrollToEnd(view: ViewWindow, rangeEnd: number): ViewWindow {
  const span = view.end - view.start;
  return placeWindow(rangeEnd + 0.1 * span - span, span);
}

// The window centred on f (a minimap press outside the window).
export function centreOn(view: ViewWindow, f: number): ViewWindow {
  const span = view.end - view.start;
  return placeWindow(f - span / 2, span);
}

export type WheelInput = Pick<WheelEvent, 'deltaX' | 'deltaY' | 'shiftKey'>;

// The window after a wheel step over a canvas of `width` CSS pixels with the pointer at `x`.
export function afterWheel(
  view: ViewWindow,
  wheel: WheelInput,
  x: number,
  width: number,
  playhead: number | null,
  rangeStart: number,
  rangeEnd: number,
): ViewWindow {
  const span = view.end - view.start;
  if (wheel.shiftKey || Math.abs(wheel.deltaX) > Math.abs(wheel.deltaY)) {
    const d = wheel.shiftKey && wheel.deltaX === 0 ? wheel.deltaY : wheel.deltaX;
    return pan(view, (d / width) * span);
  }
  const pointer: Anchor = { fraction: xToFraction(x, width, view), screen: x / width };
  return zoom(view, wheel.deltaY > 0 ? 0.8 : 1.25, zoomAnchor(view, playhead, rangeStart, rangeEnd, pointer));
}

// --- Handles -----------------------------------------------------------------------------

// What a press on the main canvas at fraction p grabs: a handle within 8 px (the start handle
// first), else the playhead.
export function grabAt(p: number, width: number, view: ViewWindow, rangeStart: number, rangeEnd: number): Handle | 'playhead' {
  const tolerance = (8 / width) * (view.end - view.start);
  if (Math.abs(p - rangeStart) < tolerance) return 'start';
  if (Math.abs(p - rangeEnd) < tolerance) return 'end';
  return 'playhead';
}

// The start handle dragged to p: on a whole frame, at least one frame before the end handle.
export function draggedStart(p: number, rangeEnd: number, total: number): number {
  return onFrame(Math.min(p, (Math.round(rangeEnd * total) - 1) / total), total);
}

export function draggedEnd(p: number, rangeStart: number, total: number): number {
  return onFrame(Math.max(p, (Math.round(rangeStart * total) + 1) / total), total);
}

export interface Range {
  start: number;
  end: number;
}

// The selected handle moved by d frames, stopping at the recording's ends and one frame short
// of the other handle.
export function nudge(range: Range, handle: Handle, d: number, total: number): Range {
  if (total <= 0) return range;
  const s = Math.round(range.start * total);
  const e = Math.round(range.end * total);
  if (handle === 'start') return { start: Math.max(0, Math.min(e - 1, s + d)) / total, end: range.end };
  return { start: range.start, end: Math.min(total, Math.max(s + 1, e + d)) / total };
}

// The first marker closer than 6 px to p, for a click that puts the playhead on it.
export function markerNear(p: number, width: number, view: ViewWindow, tags: readonly Tag[], duration: number): number | null {
  if (!(duration > 0)) return null;
  const tolerance = (6 / width) * (view.end - view.start);
  for (const tag of tags) {
    const f = tag.time_seconds / duration;
    if (Math.abs(f - p) < tolerance) return f;
  }
  return null;
}

// --- Time fields -------------------------------------------------------------------------

// The start handle for a typed time of v seconds, or null when nothing was typed that reads.
export function startFromTime(v: number | null, range: Range, total: number, rate: number): number | null {
  if (v === null || total <= 0) return null;
  return Math.max(0, Math.min(Math.round(range.end * total) - 1, Math.round(v * rate))) / total;
}

export function endFromTime(v: number | null, range: Range, total: number, rate: number): number | null {
  if (v === null || total <= 0) return null;
  return Math.min(total, Math.max(Math.round(range.start * total) + 1, Math.round(v * rate))) / total;
}

// --- The export range --------------------------------------------------------------------

export function rangeFrames(range: Range, total: number): FrameRange {
  return { start_frame: frameOf(range.start, total), end_frame: frameOf(range.end, total) };
}

export function rangeTexts(range: Range, duration: number): { start: string; end: string } {
  return { start: formatTime(range.start * duration, true), end: formatTime(range.end * duration, true) };
}

export interface RangeRead {
  range: Range;
  // The stored frames limited to the recording, when they lay outside it, else null.
  clamped: FrameRange | null;
}

// The handles of a stored range (the whole recording without one): its frames as fractions,
// limited to the recording. A range reaching past it is handed back limited, to be written, so
// that what is exported is what is shown.
export function readRange(stored: FrameRange | null, total: number): RangeRead {
  if (!stored || total <= 0) return { range: { start: 0, end: 1 }, clamped: null };
  const start = clamp(stored.start_frame, 0, total);
  const end = clamp(stored.end_frame, start, total);
  const changed = start !== stored.start_frame || end !== stored.end_frame;
  return { range: { start: start / total, end: end / total }, clamped: changed ? { start_frame: start, end_frame: end } : null };
}

// --- Detail fetches ----------------------------------------------------------------------

export interface Detail {
  peaks: readonly number[];
  startFrame: number;
  endFrame: number;
}

export interface DetailRequest {
  from: number;
  to: number;
  numPoints: number;
}

// Whether the detail covers the window finely enough: half a value per CSS pixel, or one point
// per frame, finer than which the back end cannot answer.
export function detailSufficient(detail: Detail | null, view: ViewWindow, total: number, cssWidth: number): boolean {
  if (!detail) return false;
  const { startFrame, endFrame, peaks } = detail;
  if (startFrame > view.start * total + 1 || endFrame < view.end * total - 1) return false;
  const d = endFrame - startFrame;
  if (d <= 0) return false;
  if (peaks.length / 2 >= d) return true;
  return (peaks.length * ((view.end - view.start) * total)) / d >= cssWidth / 2;
}

// The stretch and resolution to fetch for the window: the view plus half its width each side,
// three points per device pixel (at least 2000, at most 64000, never more than frames, at
// least 100). Null when the stretch is too short to ask for.
export function detailRequest(view: ViewWindow, total: number, cssWidth: number, ratio: number): DetailRequest | null {
  const a = Math.max(0, Math.floor(view.start * total));
  const b = Math.min(total, Math.ceil(view.end * total));
  const margin = Math.floor((b - a) * 0.5);
  const from = Math.max(0, a - margin);
  const to = Math.min(total, b + margin);
  if (to - from < 2) return null;
  const px = Math.max(200, Math.floor(cssWidth * ratio));
  const numPoints = Math.min(64000, Math.max(3 * px, 2000), Math.max(100, to - from));
  return { from, to, numPoints };
}

export const sameRequest = (a: DetailRequest | null, b: DetailRequest | null) =>
  a !== null && b !== null && a.from === b.from && a.to === b.to && a.numPoints === b.numPoints;

// --- Snapping ----------------------------------------------------------------------------

export const snapThreshold = 0.01;

export interface SnapRequest {
  fromFrame: number;
  direction: 'onset' | 'backward';
  searchWindowFrames: number;
}

// The edge search for a handle: from its frame, within 30 seconds.
export function snapRequest(handle: Handle, range: Range, total: number, rate: number): SnapRequest {
  const searchWindowFrames = Math.min(total, 30 * rate);
  if (handle === 'start') return { fromFrame: frameOf(range.start, total), direction: 'onset', searchWindowFrames };
  return { fromFrame: frameOf(range.end, total), direction: 'backward', searchWindowFrames };
}

// The range after the search answered `frame`, one frame apart from the other handle at least.
export function snapped(handle: Handle, frame: number, range: Range, total: number): Range {
  if (handle === 'start') return { start: Math.max(0, Math.min(frame, frameOf(range.end, total) - 1)) / total, end: range.end };
  return { start: range.start, end: Math.min(total, Math.max(frame, frameOf(range.start, total) + 1)) / total };
}

// --- Tag segments ------------------------------------------------------------------------

export interface TagSegment {
  label: string;
  start: number;
  end: number;
}

// The stretches between the recorder's markers (and the recording's ends), limited to the
// recording. A segment that the limit empties (markers past the end) or that runs backwards
// is left out; one between two markers at the same time stays.
export function tagSegments(tags: readonly Tag[], duration: number): TagSegment[] {
  if (tags.length === 0 || !(duration > 0)) return [];
  const t = tags.map((tag) => tag.time_seconds);
  const raw: { label: string; from: number; to: number }[] = [
    { label: `Start → Tag 1 (0:00~${formatMinSec(t[0])})`, from: 0, to: t[0] },
  ];
  for (let i = 0; i + 1 < t.length; i++) {
    raw.push({ label: `Tag ${i + 1} → ${i + 2} (${formatMinSec(t[i])}~${formatMinSec(t[i + 1])})`, from: t[i], to: t[i + 1] });
  }
  const n = t.length;
  raw.push({ label: `Tag ${n} → End (${formatMinSec(t[n - 1])}~${formatMinSec(duration)})`, from: t[n - 1], to: duration });
  const segments: TagSegment[] = [];
  for (const { label, from, to } of raw) {
    const start = clamp(from / duration, 0, 1);
    const end = clamp(to / duration, 0, 1);
    const kept = start < 1 && (end > start || (from === to && from >= 0));
    if (kept) segments.push({ label, start, end });
  }
  return segments;
}

// --- Keys --------------------------------------------------------------------------------

export type KeyCommand =
  | { kind: 'nudge'; frames: number }
  | { kind: 'pan'; by: number } // a share of the span
  | { kind: 'home' }
  | { kind: 'end' }
  | { kind: 'scrollToStart' }
  | { kind: 'scrollToEnd' }
  | { kind: 'zoom'; factor: number }
  | { kind: 'playStop' };

export type KeyInput = Pick<KeyboardEvent, 'key' | 'shiftKey' | 'altKey'>;

export function keyCommand(event: KeyInput, handleSelected: boolean): KeyCommand | null {
  switch (event.key) {
    case 'ArrowLeft':
    case 'ArrowRight': {
      const sign = event.key === 'ArrowLeft' ? -1 : 1;
      if (handleSelected) return { kind: 'nudge', frames: sign * (event.altKey ? 1000 : event.shiftKey ? 100 : 1) };
      return { kind: 'pan', by: sign * 0.1 };
    }
    case 'PageUp':
      return { kind: 'pan', by: -0.8 };
    case 'PageDown':
      return { kind: 'pan', by: 0.8 };
    case 'Home':
      return { kind: 'home' };
    case 'End':
      return { kind: 'end' };
    case '[':
      return { kind: 'scrollToStart' };
    case ']':
      return { kind: 'scrollToEnd' };
    case '+':
    case '=':
      return { kind: 'zoom', factor: 1.5 };
    case '-':
    case '_':
      return { kind: 'zoom', factor: 1 / 1.5 };
    case ' ':
      return { kind: 'playStop' };
    default:
      return null;
  }
}

// Whether a key belongs to the element it was typed into rather than to the timeline: every key
// of an input of any kind (a check box ticks with Space, a slider moves with the arrows), a text
// area, a select or editable text. A focused button does not keep Space: Space plays or stops
// there as anywhere else, and a press on a canvas takes the focus from the control clicked last.
export function keyBelongsToTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}
