// The waveform timeline's view state and every input rule: a press, a drag step, a release, a
// wheel notch, a key or a button is an input; each rule takes the state and the input and gives
// the next state, and the range when the input moved a handle. The component forwards events
// here and draws; the arithmetic stays in timeline.ts.
import {
  afterWheel,
  centreAnchor,
  centreOn,
  clamp,
  draggedEnd,
  draggedStart,
  fitWindow,
  fullWindow,
  grabAt,
  keyCommand,
  markerNear,
  nudge,
  pan,
  placeWindow,
  scrollToEnd,
  scrollToStart,
  xToFraction,
  zoom,
  zoomAnchor,
  type Handle,
  type KeyInput,
  type Range,
  type ViewWindow,
  type WheelInput,
} from './timeline';
import type { Tag } from './types';

export type Drag =
  | { mode: Handle | 'playhead'; moved: boolean }
  | { mode: 'pan'; moved: boolean; screen: number; view: ViewWindow };

export interface TimelineState {
  view: ViewWindow;
  playhead: number | null;
  selectedHandle: Handle | null;
  // A press on the main canvas being held.
  drag: Drag | null;
  // The grab offset (pointer fraction minus the window's start) while the minimap is held.
  minimapGrab: number | null;
}

export const initialState: TimelineState = { view: fullWindow, playhead: null, selectedHandle: null, drag: null, minimapGrab: null };

// What the rules know of the recording at the moment of an input. `range` comes from the
// export range's frames.
export interface TimelineContext {
  total: number;
  duration: number;
  range: Range;
  tags: readonly Tag[];
}

// The outcome of an input: the next state, the range when a handle moved, and Space's toggle.
export interface Step {
  state: TimelineState;
  range?: Range;
  playStop?: true;
}

// A pointer position over a canvas: x in CSS pixels from its left edge, and its width.
export interface Pointer {
  x: number;
  width: number;
}

export interface Press extends Pointer {
  button: number;
  shiftKey: boolean;
}

const pointerFraction = (state: TimelineState, pointer: Pointer) => clamp(xToFraction(pointer.x, pointer.width, state.view), 0, 1);

export const withView = (state: TimelineState, view: ViewWindow): Step => ({ state: { ...state, view } });

// A press on the main canvas. Shift or the middle button pans; any other button (the right one
// too) grabs a handle within 8 px, else sets the playhead. Null when nothing is shown to press.
export function press(state: TimelineState, ctx: TimelineContext, input: Press): Step | null {
  if (ctx.total <= 0 || input.width <= 0) return null;
  if (input.shiftKey || input.button === 1) {
    return { state: { ...state, drag: { mode: 'pan', moved: false, screen: input.x / input.width, view: state.view } } };
  }
  const p = pointerFraction(state, input);
  const grabbed = grabAt(p, input.width, state.view, ctx.range.start, ctx.range.end);
  if (grabbed === 'playhead') return { state: { ...state, drag: { mode: 'playhead', moved: false }, selectedHandle: null, playhead: p } };
  return { state: { ...state, drag: { mode: grabbed, moved: false }, selectedHandle: grabbed } };
}

// The pointer moved anywhere in the window while the main canvas is held.
export function drag(state: TimelineState, ctx: TimelineContext, input: Pointer): Step | null {
  const held = state.drag;
  if (!held || input.width <= 0) return null;
  const next: TimelineState = { ...state, drag: { ...held, moved: true } };
  if (held.mode === 'pan') {
    const span = held.view.end - held.view.start;
    return { state: { ...next, view: pan(held.view, (held.screen - input.x / input.width) * span) } };
  }
  const p = pointerFraction(state, input);
  if (held.mode === 'playhead') return { state: { ...next, playhead: p } };
  if (held.mode === 'start') return { state: next, range: { start: draggedStart(p, ctx.range.end, ctx.total), end: ctx.range.end } };
  return { state: next, range: { start: ctx.range.start, end: draggedEnd(p, ctx.range.start, ctx.total) } };
}

// The button let go anywhere in the window. A click (no movement) near a marker puts the
// playhead exactly on it.
export function release(state: TimelineState, ctx: TimelineContext, input: Pointer): Step | null {
  if (!state.drag && state.minimapGrab === null) return null;
  let playhead = state.playhead;
  if (state.drag && !state.drag.moved && state.drag.mode === 'playhead' && input.width > 0) {
    playhead = markerNear(pointerFraction(state, input), input.width, state.view, ctx.tags, ctx.duration) ?? playhead;
  }
  return { state: { ...state, playhead, drag: null, minimapGrab: null } };
}

// A press on the minimap at fraction f of the whole recording: inside the window grabs it,
// outside centres the window there first.
export function minimapPress(state: TimelineState, f: number): Step {
  const { view } = state;
  if (f >= view.start && f <= view.end) return { state: { ...state, minimapGrab: f - view.start } };
  const moved = centreOn(view, f);
  return { state: { ...state, view: moved, minimapGrab: f - moved.start } };
}

export function minimapDrag(state: TimelineState, f: number): Step | null {
  if (state.minimapGrab === null) return null;
  return withView(state, placeWindow(f - state.minimapGrab, state.view.end - state.view.start));
}

export function wheel(state: TimelineState, ctx: TimelineContext, input: Pointer & WheelInput): Step | null {
  if (ctx.total <= 0 || input.width <= 0) return null;
  return withView(state, afterWheel(state.view, input, input.x, input.width, state.playhead, ctx.range.start, ctx.range.end));
}

// A key of the timeline; null for a key that is not one.
export function key(state: TimelineState, ctx: TimelineContext, input: KeyInput): Step | null {
  const command = keyCommand(input, state.selectedHandle !== null);
  if (!command) return null;
  const { view } = state;
  const span = view.end - view.start;
  switch (command.kind) {
    case 'nudge':
      return state.selectedHandle ? { state, range: nudge(ctx.range, state.selectedHandle, command.frames, ctx.total) } : { state };
    case 'pan':
      return withView(state, pan(view, command.by * span));
    case 'home':
      return withView(state, placeWindow(0, span));
    case 'end':
      return withView(state, placeWindow(1 - span, span));
    case 'scrollToStart':
      return withView(state, scrollToStart(view, ctx.range.start));
    case 'scrollToEnd':
      return withView(state, scrollToEnd(view, ctx.range.end));
    case 'zoom':
      return withView(state, zoom(view, command.factor, zoomAnchor(view, state.playhead, ctx.range.start, ctx.range.end, centreAnchor(view))));
    case 'playStop':
      return { state, playStop: true };
  }
}

// --- Buttons and choices of the range row --------------------------------------------------

export const resetRange = (state: TimelineState): Step => ({ state: { ...state, view: fullWindow }, range: { start: 0, end: 1 } });

// A tag segment: the range becomes the segment, the window shows it with margins.
export const chooseSegment = (state: TimelineState, segment: Range): Step => ({
  state: { ...state, view: fitWindow(state.view, segment.start, segment.end) },
  range: { start: segment.start, end: segment.end },
});

// A snap answered: the handle moves there and is selected.
export const snappedTo = (state: TimelineState, handle: Handle, range: Range): Step => ({ state: { ...state, selectedHandle: handle }, range });
