import { describe, expect, it } from 'vitest';
import {
  afterWheel,
  centreOn,
  detailRequest,
  detailSufficient,
  draggedEnd,
  draggedStart,
  fitWindow,
  grabAt,
  keyBelongsToTarget,
  keyCommand,
  markerNear,
  minSpan,
  nudge,
  pan,
  placeWindow,
  readRange,
  sameRequest,
  scrollToEnd,
  scrollToStart,
  snapRequest,
  snapped,
  startFromTime,
  endFromTime,
  tagSegments,
  xToFraction,
  fractionToX,
  zoom,
  zoomAnchor,
  type ViewWindow,
} from './timeline';

const near = (view: ViewWindow, start: number, end: number) => {
  expect(view.start).toBeCloseTo(start, 9);
  expect(view.end).toBeCloseTo(end, 9);
};

describe('window', () => {
  it.each([
    ['inside', { start: 0.2, end: 0.4 }, 0.1, 0.3, 0.5],
    ['past the start keeps the span', { start: 0.1, end: 0.3 }, -0.5, 0, 0.2],
    ['past the end keeps the span', { start: 0.7, end: 0.9 }, 0.5, 0.8, 1],
    ['the whole recording cannot move', { start: 0, end: 1 }, 0.3, 0, 1],
  ])('pans %s', (_name, view, by, start, end) => {
    near(pan(view, by), start, end);
  });

  it('zooms around the anchor at its screen position', () => {
    const view = zoom({ start: 0, end: 1 }, 2, { fraction: 0.3, screen: 0.3 });
    near(view, 0.15, 0.65);
    // The anchor stays where it was on screen.
    expect((0.3 - view.start) / (view.end - view.start)).toBeCloseTo(0.3, 9);
  });

  it.each([
    ['at the left edge', { fraction: 0.01, screen: 0.9 }, 0, 0.25],
    ['at the right edge', { fraction: 0.99, screen: 0.1 }, 0.75, 1],
  ])('a zoom in %s moves the window back inside', (_name, anchor, start, end) => {
    near(zoom({ start: 0, end: 1 }, 4, anchor), start, end);
  });

  it('stops zooming in at the minimum span and out at the whole recording', () => {
    let view: ViewWindow = { start: 0, end: 1 };
    for (let i = 0; i < 60; i++) view = zoom(view, 1.25, { fraction: 0.5, screen: 0.5 });
    expect(view.end - view.start).toBeCloseTo(minSpan, 12);
    const again = zoom(view, 1.5, { fraction: 0.5, screen: 0.5 });
    expect(again.end - again.start).toBeCloseTo(minSpan, 12);
    for (let i = 0; i < 80; i++) view = zoom(view, 0.8, { fraction: 0.5, screen: 0.5 });
    expect(view).toEqual({ start: 0, end: 1 });
  });

  it('chooses the zoom anchor: playhead in view, then the range centre, then the default', () => {
    const view = { start: 0.2, end: 0.6 };
    const pointer = { fraction: 0.25, screen: 0.125 };
    expect(zoomAnchor(view, 0.3, 0, 1, pointer).fraction).toBe(0.3);
    expect(zoomAnchor(view, 0.3, 0, 1, pointer).screen).toBeCloseTo(0.25, 12);
    expect(zoomAnchor(view, 0.9, 0.3, 0.5, pointer).fraction).toBeCloseTo(0.4, 12);
    expect(zoomAnchor(view, 0.9, 0.3, 0.5, pointer).screen).toBeCloseTo(0.5, 12);
    // The whole recording chosen is no range to keep; a centre out of view neither.
    expect(zoomAnchor(view, null, 0, 1, pointer)).toBe(pointer);
    expect(zoomAnchor(view, null, 0.7, 0.9, pointer)).toBe(pointer);
    expect(zoomAnchor({ start: 0.5, end: 0.5 }, 0.5, 0, 1, pointer)).toBe(pointer);
  });

  it('fits a selection with margins, leaves the window for an empty one and keeps the minimum span', () => {
    near(fitWindow({ start: 0, end: 1 }, 0.2, 0.4), 0.19, 0.41);
    near(fitWindow({ start: 0, end: 1 }, 0.01, 1), 0, 1);
    expect(fitWindow({ start: 0.1, end: 0.3 }, 0.5, 0.5)).toEqual({ start: 0.1, end: 0.3 });
    const tiny = fitWindow({ start: 0, end: 1 }, 0.5, 0.5 + minSpan / 10);
    expect(tiny.end - tiny.start).toBeCloseTo(minSpan, 12);
    expect((tiny.start + tiny.end) / 2).toBeCloseTo(0.5 + minSpan / 20, 12);
    const atEnd = fitWindow({ start: 0, end: 1 }, 1 - minSpan / 10, 1);
    expect(atEnd.end).toBe(1);
    expect(atEnd.end - atEnd.start).toBeCloseTo(minSpan, 12);
  });

  it('scrolls to a range edge with a tenth of the span before it, within the recording', () => {
    near(scrollToStart({ start: 0.5, end: 0.7 }, 0.3), 0.28, 0.48);
    near(scrollToStart({ start: 0.5, end: 0.7 }, 0.01), 0, 0.2);
    near(scrollToEnd({ start: 0.1, end: 0.3 }, 0.6), 0.42, 0.62);
    near(scrollToEnd({ start: 0.1, end: 0.3 }, 0.99), 0.8, 1);
    // At full view neither moves anything.
    expect(scrollToStart({ start: 0, end: 1 }, 0.4)).toEqual({ start: 0, end: 1 });
    expect(scrollToEnd({ start: 0, end: 1 }, 0.4)).toEqual({ start: 0, end: 1 });
  });

  it('centres on a minimap press, kept inside', () => {
    near(centreOn({ start: 0, end: 0.2 }, 0.5), 0.4, 0.6);
    near(centreOn({ start: 0, end: 0.2 }, 0.95), 0.8, 1);
    near(placeWindow(-1, 0.3), 0, 0.3);
  });

  it('converts between canvas x and fractions', () => {
    const view = { start: 0.25, end: 0.75 };
    expect(xToFraction(500, 1000, view)).toBe(0.5);
    expect(fractionToX(0.75, 1000, view)).toBe(1000);
  });

  it.each([
    ['a vertical step up zooms in around the pointer', { deltaX: 0, deltaY: -100, shiftKey: false }, 0.3, 0.7],
    ['a vertical step down zooms out', { deltaX: 0, deltaY: 100, shiftKey: false }, 0.1875, 0.8125],
    ['shift pans by deltaY when deltaX is 0', { deltaX: 0, deltaY: 100, shiftKey: true }, 0.3, 0.8],
    ['shift pans by deltaX when there is one', { deltaX: 50, deltaY: 100, shiftKey: true }, 0.275, 0.775],
    ['a mostly horizontal step pans', { deltaX: -100, deltaY: 10, shiftKey: false }, 0.2, 0.7],
  ])('wheel: %s', (_name, wheel, start, end) => {
    // Window [0.25, 0.75] over 1000 px with the pointer in the middle (fraction 0.5).
    near(afterWheel({ start: 0.25, end: 0.75 }, wheel, 500, 1000, null, 0, 1), start, end);
  });

  it('wheel zoom keeps a playhead in view where it is', () => {
    const view = afterWheel({ start: 0.25, end: 0.75 }, { deltaX: 0, deltaY: -1, shiftKey: false }, 900, 1000, 0.3, 0, 1);
    expect((0.3 - view.start) / (view.end - view.start)).toBeCloseTo(0.1, 9);
  });
});

describe('handles', () => {
  const total = 1000;

  it('grabs the start handle first when both are within 8 px', () => {
    const view = { start: 0, end: 1 };
    expect(grabAt(0.5, 1000, view, 0.498, 0.503)).toBe('start');
    expect(grabAt(0.5, 1000, view, 0.49, 0.503)).toBe('end');
    expect(grabAt(0.5, 1000, view, 0.2, 0.8)).toBe('playhead');
  });

  it('keeps dragged handles on frames and one frame apart', () => {
    expect(draggedStart(0.3337, 0.5, total)).toBe(0.334);
    expect(draggedStart(0.9, 0.5, total)).toBe(0.499);
    expect(draggedEnd(0.1, 0.5, total)).toBe(0.501);
    expect(draggedEnd(0.77777, 0.5, total)).toBe(0.778);
  });

  it.each([
    ['start right', 'start', 5, { start: 0.105, end: 0.2 }],
    ['start past the end handle', 'start', 500, { start: 0.199, end: 0.2 }],
    ['start past the recording start', 'start', -1000, { start: 0, end: 0.2 }],
    ['end left past the start handle', 'end', -500, { start: 0.1, end: 0.101 }],
    ['end past the recording end', 'end', 1000, { start: 0.1, end: 1 }],
  ] as const)('nudges %s', (_name, handle, d, expected) => {
    expect(nudge({ start: 0.1, end: 0.2 }, handle, d, total)).toEqual(expected);
  });

  it('puts a click within 6 px of a marker exactly on the first such marker', () => {
    const tags = [
      { sample_position: 0, time_seconds: 2.5 },
      { sample_position: 0, time_seconds: 2.52 },
    ];
    expect(markerNear(0.253, 1000, { start: 0, end: 1 }, tags, 10)).toBe(0.25);
    expect(markerNear(0.3, 1000, { start: 0, end: 1 }, tags, 10)).toBeNull();
    expect(markerNear(0.25, 1000, { start: 0, end: 1 }, tags, 0)).toBeNull();
  });

  it('reads typed times into handles one frame apart', () => {
    const range = { start: 0.1, end: 0.2 };
    expect(startFromTime(1.5, range, 48000, 48000 / 10)).toBeCloseTo(7200 / 48000, 12);
    expect(startFromTime(5, range, 48000, 4800)).toBe(9599 / 48000);
    expect(startFromTime(null, range, 48000, 4800)).toBeNull();
    expect(endFromTime(0, range, 48000, 4800)).toBe(4801 / 48000);
    expect(endFromTime(100, range, 48000, 4800)).toBe(1);
  });
});

describe('range in the store', () => {
  it('gives the stored frames as handles, the whole recording without a range', () => {
    expect(readRange({ start_frame: 100, end_frame: 400 }, 1000)).toEqual({ range: { start: 0.1, end: 0.4 }, clamped: null });
    expect(readRange(null, 1000)).toEqual({ range: { start: 0, end: 1 }, clamped: null });
    expect(readRange({ start_frame: 0, end_frame: 0 }, 0)).toEqual({ range: { start: 0, end: 1 }, clamped: null });
  });

  it.each([
    ['past the end', { start_frame: 800, end_frame: 1500 }, { start: 0.8, end: 1 }, { start_frame: 800, end_frame: 1000 }],
    ['wholly past the end', { start_frame: 2000, end_frame: 3000 }, { start: 1, end: 1 }, { start_frame: 1000, end_frame: 1000 }],
    ['inverted', { start_frame: 500, end_frame: 300 }, { start: 0.5, end: 0.5 }, { start_frame: 500, end_frame: 500 }],
  ])('limits a range %s and hands it back for writing', (_name, stored, range, clamped) => {
    expect(readRange(stored, 1000)).toEqual({ range, clamped });
  });
});

describe('detail fetches', () => {
  const total = 48000 * 3600;

  it('asks for the view plus half its width each side at three points per device pixel', () => {
    expect(detailRequest({ start: 0.25, end: 0.5 }, total, 1200, 2)).toEqual({ from: 21600000, to: 108000000, numPoints: 7200 });
    expect(detailRequest({ start: 0, end: 1 }, total, 300, 1)).toEqual({ from: 0, to: total, numPoints: 2000 });
    expect(detailRequest({ start: 0, end: 1 }, total, 30000, 1)).toEqual({ from: 0, to: total, numPoints: 64000 });
  });

  it('never asks for more points than frames, nor for fewer than 100, nor for under 2 frames', () => {
    expect(detailRequest({ start: 0.5, end: 0.5 + 0.00005 }, 1_000_000, 1200, 1)).toEqual({ from: 499975, to: 500075, numPoints: 100 });
    expect(detailRequest({ start: 0.5, end: 0.5 + 0.00005 }, 20, 1200, 1)).toBeNull();
    expect(detailRequest({ start: 0, end: 1 }, 500, 1200, 1)!.numPoints).toBe(500);
  });

  it('counts a detail sufficient at half a value per CSS pixel over the view', () => {
    const view = { start: 0.25, end: 0.5 };
    const frames = (a: number, b: number, points: number) => ({ peaks: new Array(points * 2).fill(0), startFrame: a, endFrame: b });
    const request = detailRequest(view, total, 1200, 1)!;
    expect(detailSufficient(frames(request.from, request.to, request.numPoints), view, total, 1200)).toBe(true);
    // Zoomed in eight times: the same detail holds too few values for the view.
    const deeper = { start: 0.3, end: 0.33125 };
    expect(detailSufficient(frames(request.from, request.to, request.numPoints), deeper, total, 1200)).toBe(false);
    // Not covering the view.
    expect(detailSufficient(frames(0.25 * total + 10, request.to, request.numPoints), view, total, 1200)).toBe(false);
    expect(detailSufficient(null, view, total, 1200)).toBe(false);
    expect(detailSufficient(frames(5, 5, 10), { start: 0, end: 0 }, total, 1200)).toBe(false);
  });

  it('counts one point per frame as sufficient, so a deep zoom into a short recording ends its fetches', () => {
    const view = { start: 0.5, end: 0.5 + 0.00005 }; // 50 frames of a million on 1200 px
    const request = detailRequest(view, 1_000_000, 1200, 1)!;
    const answer = { peaks: new Array(2 * (request.to - request.from)).fill(0), startFrame: request.from, endFrame: request.to };
    expect(detailSufficient(answer, view, 1_000_000, 1200)).toBe(true);
    expect(sameRequest(request, detailRequest(view, 1_000_000, 1200, 1))).toBe(true);
    expect(sameRequest(request, null)).toBe(false);
  });
});

describe('snapping', () => {
  it('searches from the handle within 30 seconds', () => {
    const range = { start: 0.25, end: 0.75 };
    expect(snapRequest('start', range, 480000, 48000)).toEqual({ fromFrame: 120000, direction: 'onset', searchWindowFrames: 480000 });
    expect(snapRequest('end', range, 4_800_000, 48000)).toEqual({ fromFrame: 3_600_000, direction: 'backward', searchWindowFrames: 1_440_000 });
  });

  it('moves the handle to the answer, one frame short of the other handle at most', () => {
    const range = { start: 0.25, end: 0.75 };
    expect(snapped('start', 300, range, 1000)).toEqual({ start: 0.3, end: 0.75 });
    expect(snapped('start', 900, range, 1000)).toEqual({ start: 0.749, end: 0.75 });
    expect(snapped('end', 600, range, 1000)).toEqual({ start: 0.25, end: 0.6 });
    expect(snapped('end', 100, range, 1000)).toEqual({ start: 0.25, end: 0.251 });
  });
});

describe('tag segments', () => {
  const tags = (...times: number[]) => times.map((t) => ({ sample_position: t * 48000, time_seconds: t }));

  it('has none without markers or duration', () => {
    expect(tagSegments([], 100)).toEqual([]);
    expect(tagSegments(tags(5), 0)).toEqual([]);
  });

  it('gives two segments for one marker and labels with m:ss', () => {
    expect(tagSegments(tags(30), 4503)).toEqual([
      { label: 'Start → Tag 1 (0:00~0:30)', start: 0, end: 30 / 4503 },
      { label: 'Tag 1 → End (0:30~75:03)', start: 30 / 4503, end: 1 },
    ]);
  });

  it('limits segments to the recording and leaves out those it empties', () => {
    const segments = tagSegments(tags(20, 40, 120, 150), 100);
    expect(segments.map((s) => s.label)).toEqual(['Start → Tag 1 (0:00~0:20)', 'Tag 1 → 2 (0:20~0:40)', 'Tag 2 → 3 (0:40~2:00)']);
    expect(segments[2]).toMatchObject({ start: 0.4, end: 1 });
  });

  it('keeps a segment between two markers at one time', () => {
    expect(tagSegments(tags(10, 10), 100).map((s) => [s.start, s.end])).toEqual([
      [0, 0.1],
      [0.1, 0.1],
      [0.1, 1],
    ]);
  });
});

describe('keys', () => {
  const key = (k: string, shiftKey = false, altKey = false) => ({ key: k, shiftKey, altKey });

  it.each([
    [key('ArrowLeft'), true, { kind: 'nudge', frames: -1 }],
    [key('ArrowRight', true), true, { kind: 'nudge', frames: 100 }],
    [key('ArrowRight', true, true), true, { kind: 'nudge', frames: 1000 }],
    [key('ArrowLeft'), false, { kind: 'pan', by: -0.1 }],
    [key('PageDown'), true, { kind: 'pan', by: 0.8 }],
    [key('PageUp'), false, { kind: 'pan', by: -0.8 }],
    [key('Home'), false, { kind: 'home' }],
    [key('End'), false, { kind: 'end' }],
    [key('['), false, { kind: 'scrollToStart' }],
    [key(']'), false, { kind: 'scrollToEnd' }],
    [key('='), false, { kind: 'zoom', factor: 1.5 }],
    [key('_'), false, { kind: 'zoom', factor: 1 / 1.5 }],
    [key(' '), false, { kind: 'playStop' }],
    [key('a'), false, null],
  ])('%j (handle selected %s) gives %j', (event, selected, expected) => {
    expect(keyCommand(event, selected)).toEqual(expected);
  });

  it.each([
    ['<input id="t">', true],
    ['<input id="t" type="number">', true],
    ['<input id="t" type="search">', true],
    ['<input id="t" type="checkbox">', true],
    ['<input id="t" type="radio">', true],
    ['<input id="t" type="range">', true],
    ['<textarea id="t"></textarea>', true],
    ['<select id="t"></select>', true],
    ['<div contenteditable="true"><span id="t"></span></div>', true],
    ['<div contenteditable="false"><span id="t"></span></div>', false],
    ['<button id="t"></button>', false],
    ['<div id="t"></div>', false],
  ])('leaves every key typed into %s to it: %s', (html, expected) => {
    document.body.innerHTML = html;
    expect(keyBelongsToTarget(document.body.querySelector('#t'))).toBe(expected);
  });

  it('takes keys without a target element', () => {
    expect(keyBelongsToTarget(null)).toBe(false);
  });
});
