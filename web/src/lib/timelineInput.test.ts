import { describe, expect, it } from 'vitest';
import { drag, initialState, key, minimapDrag, minimapPress, press, release, resetRange, wheel, type TimelineContext, type TimelineState } from './timelineInput';

const total = 480000; // ten seconds at 48 kHz
const width = 1000;
const ctx = (over: Partial<TimelineContext> = {}): TimelineContext => ({ total, duration: 10, range: { start: 0, end: 1 }, tags: [], ...over });
const at = (state: Partial<TimelineState> = {}): TimelineState => ({ ...initialState, ...state });
const pressAt = (x: number, over: { button?: number; shiftKey?: boolean } = {}) => ({ x, width, button: 0, shiftKey: false, ...over });

describe('a press on the main canvas', () => {
  it.each([
    ['the left button', 0],
    ['the right button', 2],
  ])('with %s sets the playhead away from the handles and clears the selection', (_name, button) => {
    const step = press(at({ selectedHandle: 'end' }), ctx(), pressAt(250, { button }))!;
    expect(step.state).toMatchObject({ playhead: 0.25, selectedHandle: null, drag: { mode: 'playhead', moved: false } });
    expect(step.range).toBeUndefined();
  });

  it('grabs a handle within 8 px, the start handle first, with any button', () => {
    expect(press(at(), ctx({ range: { start: 0.5, end: 0.505 } }), pressAt(503, { button: 2 }))!.state).toMatchObject({
      selectedHandle: 'start',
      drag: { mode: 'start' },
    });
    expect(press(at(), ctx({ range: { start: 0.2, end: 0.5 } }), pressAt(506))!.state.selectedHandle).toBe('end');
  });

  it('pans with Shift or the middle button, keeping the selection', () => {
    for (const input of [pressAt(300, { shiftKey: true }), pressAt(300, { button: 1 })]) {
      const step = press(at({ selectedHandle: 'start' }), ctx(), input)!;
      expect(step.state.drag).toEqual({ mode: 'pan', moved: false, screen: 0.3, view: { start: 0, end: 1 } });
      expect(step.state.selectedHandle).toBe('start');
    }
  });

  it('is not taken without a recording or a width', () => {
    expect(press(at(), ctx({ total: 0 }), pressAt(10))).toBeNull();
    expect(press(at(), ctx(), { ...pressAt(10), width: 0 })).toBeNull();
  });
});

describe('dragging and letting go', () => {
  it('moves the start handle on frames, never past one frame before the end', () => {
    const held = at({ drag: { mode: 'start', moved: false }, selectedHandle: 'start' });
    expect(drag(held, ctx(), { x: 250.3, width })!.range).toEqual({ start: 120144 / total, end: 1 });
    expect(drag(held, ctx(), { x: 2000, width })!.range).toEqual({ start: (total - 1) / total, end: 1 });
  });

  it('moves the end handle, never before one frame after the start', () => {
    const held = at({ drag: { mode: 'end', moved: false } });
    expect(drag(held, ctx({ range: { start: 0.5, end: 1 } }), { x: 0, width })!.range).toEqual({ start: 0.5, end: 240001 / total });
  });

  it('pans the held window by the pointer\'s way, kept inside the recording', () => {
    const held = at({ view: { start: 0.4, end: 0.5 }, drag: { mode: 'pan', moved: false, screen: 0.5, view: { start: 0.4, end: 0.5 } } });
    expect(drag(held, ctx(), { x: 400, width })!.state.view).toEqual({ start: 0.41000000000000003, end: 0.51 });
    expect(drag(held, ctx(), { x: 100000, width })!.state.view).toEqual({ start: 0, end: 0.09999999999999998 });
  });

  it('puts the playhead on a marker for a click within 6 px, not after a drag', () => {
    const tags = [{ sample_position: 240000, time_seconds: 5 }];
    const clicked = press(at(), ctx({ tags }), pressAt(504))!.state;
    expect(release(clicked, ctx({ tags }), { x: 504, width })!.state).toMatchObject({ playhead: 0.5, drag: null });
    const dragged = drag(clicked, ctx({ tags }), { x: 504, width })!.state;
    expect(release(dragged, ctx({ tags }), { x: 504, width })!.state.playhead).toBe(0.504);
  });

  it('ignores a release with nothing held', () => {
    expect(release(at(), ctx(), { x: 0, width })).toBeNull();
    expect(drag(at(), ctx(), { x: 0, width })).toBeNull();
  });
});

describe('the minimap', () => {
  it('grabs the window where pressed inside it, and centres it on a press outside', () => {
    const zoomed = at({ view: { start: 0.4, end: 0.5 } });
    expect(minimapPress(zoomed, 0.45).state).toMatchObject({ view: { start: 0.4, end: 0.5 }, minimapGrab: 0.04999999999999999 });
    const moved = minimapPress(zoomed, 0.8).state;
    expect(moved.view.start).toBeCloseTo(0.75, 12);
    expect(minimapDrag(moved, 0.9)!.state.view.end).toBeCloseTo(0.95, 12);
    expect(minimapDrag(zoomed, 0.9)).toBeNull();
  });
});

describe('wheel and keys', () => {
  it('zooms around the pointer with the wheel, and pans with Shift', () => {
    const zoomed = wheel(at(), ctx(), { x: 250, width, deltaX: 0, deltaY: -100, shiftKey: false })!.state.view;
    expect([zoomed.start, zoomed.end].map((f) => f.toFixed(12))).toEqual(['0.050000000000', '0.850000000000']);
    expect(wheel(at({ view: { start: 0.4, end: 0.5 } }), ctx(), { x: 0, width, deltaX: 0, deltaY: 100, shiftKey: true })!.state.view.start).toBeCloseTo(0.41, 12);
  });

  it.each([
    ['ArrowRight pans by a tenth', at({ view: { start: 0.4, end: 0.5 } }), 'ArrowRight', { view: { start: 0.41000000000000003, end: 0.51 } }],
    ['Home goes to the start', at({ view: { start: 0.4, end: 0.5 } }), 'Home', { view: { start: 0, end: 0.09999999999999998 } }],
    ['"+" zooms in around the centre', at(), '+', { view: { start: 0.16666666666666669, end: 0.8333333333333333 } }],
  ] as const)('%s', (_name, state, k, expected) => {
    expect(key(state, ctx(), { key: k, shiftKey: false, altKey: false })!.state).toMatchObject(expected);
  });

  it('nudges the selected handle by frames and gives Space as play or stop', () => {
    const selected = at({ selectedHandle: 'start' });
    expect(key(selected, ctx({ range: { start: 0.5, end: 1 } }), { key: 'ArrowLeft', shiftKey: true, altKey: false })!.range).toEqual({
      start: 239900 / total,
      end: 1,
    });
    expect(key(at(), ctx(), { key: ' ', shiftKey: false, altKey: false })).toEqual({ state: at(), playStop: true });
    expect(key(at(), ctx(), { key: 'a', shiftKey: false, altKey: false })).toBeNull();
  });

  it('Reset Range gives the whole recording in the whole window', () => {
    expect(resetRange(at({ view: { start: 0.4, end: 0.5 } }))).toEqual({ state: at(), range: { start: 0, end: 1 } });
  });
});
