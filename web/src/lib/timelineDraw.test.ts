import { describe, expect, it } from 'vitest';
import { asContext, RasterContext } from '../test/rasterContext';
import { recordingContext } from '../test/recordingContext';
import { drawMainCanvas, drawMinimap, drawOverview, MinimapOverview, minimapWindow, bufferSize, overviewColumns, type MainCanvasInput, type MinimapInput } from './timelineDraw';

const base: MainCanvasInput = {
  width: 900,
  height: 220,
  ratio: 2,
  view: { start: 0, end: 1 },
  rangeStart: 0.25,
  rangeEnd: 0.75,
  playhead: null,
  selectedHandle: null,
  draggedHandle: null,
  detail: null,
  total: 48000 * 100,
  duration: 100,
  tags: [],
};

function draw(changes: Partial<MainCanvasInput> = {}) {
  const ctx = recordingContext();
  drawMainCanvas(ctx, { ...base, ...changes });
  return ctx.calls();
}
type Call = ReturnType<typeof draw>[number];
const rects = (calls: Call[], colour?: string) => calls.filter((c) => c.call === 'fillRect' && (colour === undefined || c.fillStyle === colour));
const textsOf = (calls: Call[]) => calls.filter((c) => c.call === 'fillText').map((c) => c.args[0]);

describe('main canvas', () => {
  it('draws nothing for a width of 0 or a recording of 0 frames', () => {
    expect(draw({ width: 0 })).toEqual([]);
    expect(draw({ total: 0 })).toEqual([]);
  });

  it('draws in order: background, shading, middle line, handles, ruler, length, at the pixel ratio, no waveform before a detail', () => {
    const calls = draw();
    expect(calls[0]).toMatchObject({ call: 'setTransform', args: [2, 0, 0, 2, 0, 0] });
    expect(calls[1]).toMatchObject({ call: 'fillRect', args: [0, 0, 900, 220], fillStyle: '#154870' });
    expect(rects(calls, 'rgba(0, 0, 0, 0.42)').map((c) => c.args)).toEqual([
      [0, 0, 225, 220],
      [675, 0, 225, 220],
    ]);
    expect(rects(calls, '#ffffff')).toEqual([]);
    const order = calls.map((c) => c.call);
    const middle = calls.findIndex((c) => c.call === 'stroke' && c.strokeStyle === 'rgba(255, 255, 255, 0.15)');
    const firstHandle = calls.findIndex((c) => c.call === 'fillRect' && c.fillStyle === '#e8a020');
    const firstText = order.indexOf('fillText');
    expect(middle).toBeGreaterThan(2);
    expect(firstHandle).toBeGreaterThan(middle);
    expect(firstText).toBeGreaterThan(firstHandle);
    // Inactive handles: a line at 0.85 opacity, two tabs, no dots.
    const handle = rects(calls, '#e8a020');
    expect(handle.map((c) => [c.args, c.globalAlpha])).toEqual([
      [[224.5, 0, 1, 220], 0.85],
      [[220, 0, 10, 10], 1],
      [[220, 196, 10, 10], 1],
      [[674.5, 0, 1, 220], 0.85],
      [[670, 0, 10, 10], 1],
      [[670, 196, 10, 10], 1],
    ]);
    // Ruler: 10 intervals on 900 px, whole seconds at full view, then the range length.
    expect(textsOf(calls)).toEqual([
      ...['00:00:00', '00:00:10', '00:00:20', '00:00:30', '00:00:40', '00:00:50'],
      ...['00:01:00', '00:01:10', '00:01:20', '00:01:30', '00:01:40'],
      '00:00:50.000',
    ]);
    const ruler = calls.filter((c) => c.call === 'fillText');
    expect(ruler[1]).toMatchObject({ args: ['00:00:10', 92, 217], fillStyle: 'rgba(255, 255, 255, 0.65)', font: '10px -apple-system, sans-serif' });
    expect(ruler[11]).toMatchObject({ args: ['00:00:50.000', 450, 12], fillStyle: '#e8a020', font: '11px -apple-system, sans-serif' });
  });

  it.each([
    ['the range length at the right edge', { rangeStart: 0.98, rangeEnd: 1 }, '00:00:02.000'],
    ['the range length at the left edge', { rangeStart: 0, rangeEnd: 0.001 }, '00:00:00.100'],
    ['a marker label at the right edge', { tags: [{ sample_position: 0, time_seconds: 99.9 }] }, '1:39'],
    ['a marker label at the left edge', { tags: [{ sample_position: 0, time_seconds: 0.05 }] }, '0:00'],
  ])('keeps %s inside the canvas', (_name, over, label) => {
    const calls = draw({ width: 300, ...over });
    const drawn = calls.filter((c) => c.call === 'fillText' && c.args[0] === label);
    expect(drawn.length).toBeGreaterThan(0);
    for (const c of drawn) {
      const half = (String(c.args[0]).length * 6) / 2; // the fake measures 6 px a character
      expect(c.args[1] as number).toBeGreaterThanOrEqual(half + 2);
      expect(c.args[1] as number).toBeLessThanOrEqual(300 - half - 2);
    }
  });

  it.each([
    ['a range narrower than its label, beside its end handle', { rangeStart: 0.5, rangeEnd: 0.505 }, 'right'],
    ['the same at the canvas\'s right edge, beside its start handle', { rangeStart: 0.995, rangeEnd: 1 }, 'left'],
    ['a range of nothing at the left edge', { rangeStart: 0, rangeEnd: 0 }, 'right'],
    ['a range wide enough for its label, over its middle', { rangeStart: 0.25, rangeEnd: 0.75 }, 'over'],
  ])('draws the range length clear of the handles\' tabs: %s', (_name, over, where) => {
    const calls = draw(over);
    const length = calls.filter((c) => c.call === 'fillText' && c.fillStyle === '#e8a020');
    expect(length).toHaveLength(1);
    const x = length[0].args[1] as number;
    const half = (String(length[0].args[0]).length * 6) / 2; // the fake measures 6 px a character
    const tabs = rects(calls, '#e8a020').filter((c) => c.args[1] === 0 && c.args[2] === 10).map((c) => c.args[0] as number);
    expect(tabs).toHaveLength(2);
    for (const tab of tabs) expect(x + half <= tab || x - half >= tab + 10).toBe(true);
    expect(x - half).toBeGreaterThanOrEqual(2);
    expect(x + half).toBeLessThanOrEqual(base.width - 2);
    const [start, end] = tabs;
    if (where === 'right') expect(x - half).toBeGreaterThanOrEqual(end + 10);
    if (where === 'left') expect(x + half).toBeLessThanOrEqual(start);
    if (where === 'over') expect(x).toBe((start + end + 10) / 2);
  });

  it.each([
    ['a marker on the start handle, right of its tab', { rangeStart: 0.3, rangeEnd: 0.6, tags: [{ sample_position: 0, time_seconds: 30 }] }, 'right'],
    ['a marker on the end handle at the right edge, left of its tab', { rangeStart: 0.3, rangeEnd: 1, tags: [{ sample_position: 0, time_seconds: 99.9 }] }, 'left'],
    ['a marker clear of both handles, at the marker', { rangeStart: 0.3, rangeEnd: 0.6, tags: [{ sample_position: 0, time_seconds: 45 }] }, 'at'],
  ])('draws a marker label clear of the handles\' tabs: %s', (_name, over, where) => {
    const calls = draw(over);
    const labels = calls.filter((c) => c.call === 'fillText' && c.fillStyle === '#d83030');
    expect(labels).toHaveLength(1);
    const x = labels[0].args[1] as number;
    const half = (String(labels[0].args[0]).length * 6) / 2; // the fake measures 6 px a character
    const tabs = rects(calls, '#e8a020').filter((c) => c.args[1] === 196 && c.args[2] === 10).map((c) => c.args[0] as number);
    expect(tabs).toHaveLength(2);
    for (const tab of tabs) expect(x + half <= tab || x - half >= tab + 10).toBe(true);
    expect(x - half).toBeGreaterThanOrEqual(2);
    expect(x + half).toBeLessThanOrEqual(base.width - 2);
    const marker = Math.round((over.tags[0].time_seconds / base.duration) * base.width);
    if (where === 'right') expect(x - half).toBeGreaterThan(marker);
    if (where === 'left') expect(x + half).toBeLessThan(marker);
    if (where === 'at') expect(x).toBe(marker);
  });

  it('draws one column per pixel from the detail, white inside the range including both handle columns', () => {
    // 10 points over the whole recording on a 10 px canvas: one point per column.
    const peaks = Array.from({ length: 10 }, (_, i) => [-i / 10, i / 20]).flat();
    const calls = draw({ width: 10, height: 100, rangeStart: 0.3, rangeEnd: 0.6, detail: { peaks, startFrame: 0, endFrame: base.total } });
    const columns = calls.filter((c) => c.call === 'fillRect' && (c.fillStyle === '#ffffff' || c.fillStyle === '#dfe8f2'));
    expect(columns.map((c) => c.args[0])).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(columns.map((c) => c.fillStyle === '#ffffff')).toEqual([false, false, false, true, true, true, true, false, false, false]);
    // Column 0 is silent: still 1 px high. Column 4: hi 0.2, lo -0.4, A = 46.
    expect(columns[0].args).toEqual([0, 50, 1, 1]);
    expect(columns[4].args[1]).toBeCloseTo(50 - 0.2 * 46, 9);
    expect(columns[4].args[3]).toBeCloseTo(0.6 * 46, 9);
  });

  it('maps the view onto the part of the detail it covers', () => {
    // Detail over the middle half, view on its first half: columns take the detail's first points.
    const peaks = Array.from({ length: 8 }, (_, i) => [0, (i + 1) / 10]).flat();
    const total = 800;
    const calls = draw({ width: 4, height: 100, total, view: { start: 0.25, end: 0.5 }, rangeStart: 0, rangeEnd: 1, detail: { peaks, startFrame: 200, endFrame: 600 } });
    const columns = calls.filter((c) => c.call === 'fillRect' && c.fillStyle === '#ffffff');
    expect(columns.map((c) => Math.round((50 - (c.args[1] as number)) / 46 * 10))).toEqual([1, 2, 3, 4]);
  });

  it('skips handles and markers far outside but still shades, and a playhead outside the window', () => {
    const calls = draw({
      view: { start: 0.5, end: 0.6 },
      rangeStart: 0.1,
      rangeEnd: 0.55,
      playhead: 0.2,
      tags: [
        { sample_position: 0, time_seconds: 10 },
        { sample_position: 0, time_seconds: 55 },
      ],
    });
    expect(rects(calls, '#e8a020').length).toBe(3); // the end handle only
    expect(rects(calls, 'rgba(0, 0, 0, 0.42)').map((c) => c.args)).toEqual([[450, 0, 450, 220]]);
    expect(calls.some((c) => c.strokeStyle === '#e0c830')).toBe(false);
    const markerLines = calls.filter((c) => c.call === 'stroke' && c.strokeStyle === '#d83030');
    expect(markerLines.length).toBe(1);
    expect(markerLines[0].lineDash).toEqual([4, 3]);
    expect(textsOf(calls)).toContain('0:55');
    expect(textsOf(calls)).toContain('10.0x');
  });

  it('draws an active handle bright with dots, the playhead, the zoom and markers last', () => {
    const calls = draw({
      view: { start: 0.2, end: 0.7 },
      selectedHandle: 'end',
      rangeEnd: 0.65,
      playhead: 0.45,
      tags: [{ sample_position: 0, time_seconds: 30 }],
    });
    const active = rects(calls, '#ffd060');
    expect(active.map((c) => c.globalAlpha)).toEqual([1, 1, 1]);
    expect(rects(calls, '#2a1a00').map((c) => c.args)).toEqual([
      [809, 4, 2, 2],
      [809, 200, 2, 2],
    ]);
    const playhead = calls.findIndex((c) => c.call === 'stroke' && c.strokeStyle === '#e0c830');
    expect(calls[playhead].lineWidth).toBe(1.5);
    const zoomText = calls.findIndex((c) => c.call === 'fillText' && c.args[0] === '2.0x');
    expect(calls[zoomText]).toMatchObject({ args: ['2.0x', 896, 12], fillStyle: '#585858' });
    const marker = calls.findIndex((c) => c.call === 'fillText' && c.args[0] === '0:30');
    expect(playhead).toBeLessThan(zoomText);
    expect(zoomText).toBeLessThan(marker);
    expect(calls[marker]).toMatchObject({ args: ['0:30', 180, 206], font: '9px -apple-system, sans-serif' });
  });

  it('gives the ruler 2 intervals under 270 px and milliseconds when an interval is under a second', () => {
    const narrow = textsOf(draw({ width: 269, view: { start: 0, end: 0.01 } }));
    expect(narrow.slice(0, 3)).toEqual(['00:00:00.000', '00:00:00.500', '00:00:01.000']);
  });

  it.each([
    ['start handle in the middle, to its right', 'start', 0.5, 0.9, 454, 124],
    ['end handle in the middle, to its left', 'end', 0.1, 0.5, 450 - 4 - 124, 124],
    ['end handle near the left edge, to its right', 'end', 0, 0.01, 13, 112],
    ['start handle near the right edge, to its left', 'start', 0.99, 1, 891 - 4 - 124, 124],
  ] as const)('places the drag label of the %s', (_name, handle, rangeStart, rangeEnd, left, width) => {
    const calls = draw({ width: 900, total: 4800, duration: 0.1, rangeStart, rangeEnd, draggedHandle: handle });
    const box = calls.find((c) => c.call === 'fillRect' && c.fillStyle === 'rgba(0, 0, 0, 0.85)')!;
    // "00:00:00.050  f2400": 19 characters at 6 px, plus 10.
    expect(box.args).toEqual([left, 186, width, 16]);
    const outline = calls.find((c) => c.call === 'strokeRect')!;
    expect(outline).toMatchObject({ args: [left + 0.5, 186.5, width - 1, 15], strokeStyle: '#ffd060', lineWidth: 1 });
    const label = calls.find((c) => c.call === 'fillText' && String(c.args[0]).includes('  f'))!;
    expect(label).toMatchObject({ args: [label.args[0], left + 5, 197], fillStyle: '#f8f8f8', font: '10px ui-monospace, Menlo, monospace' });
  });

  it('writes the dragged handle time and frame', () => {
    const calls = draw({ rangeStart: 0.25, draggedHandle: 'start' });
    expect(textsOf(calls)).toContain('00:00:25.000  f1200000');
  });
});

describe('minimap', () => {
  const peaks = Array.from({ length: 400 }, (_, i) => Math.sin(i / 7) * (i % 3 === 0 ? 0.9 : 0.4));
  const minimap = (changes: Partial<MinimapInput> = {}): MinimapInput => ({
    width: 97,
    height: 38,
    ratio: 1.5,
    peaks,
    view: { start: 0.2, end: 0.45 },
    rangeStart: 0.3,
    rangeEnd: 0.62,
    duration: 100,
    tags: [{ sample_position: 0, time_seconds: 50 }],
    ...changes,
  });

  it('draws bars in the range white and others blue, then marks, shade, markers and the frame', () => {
    const ctx = recordingContext();
    drawMinimap(ctx, minimap({ peaks: [0.5, -1, 0.2, 0.1], width: 100, rangeStart: 0.25, rangeEnd: 0.5 }));
    const calls = ctx.calls();
    expect(calls[1]).toMatchObject({ args: [0, 0, 100, 38], fillStyle: '#0e3354' });
    const bars = calls.slice(2, 6);
    expect(bars.map((c) => c.fillStyle)).toEqual(['#6a90b0', '#ffffff', '#ffffff', '#6a90b0']);
    expect(bars[1].args).toEqual([25, 19 - 0.85 * 19, 24.7, 2 * 0.85 * 19]);
    expect(calls.filter((c) => c.fillStyle === 'rgba(232, 160, 32, 0.5)').map((c) => c.args)).toEqual([
      [24.5, 0, 1, 38],
      [49.5, 0, 1, 38],
    ]);
    const frame = calls.at(-1)!;
    expect(frame).toMatchObject({ call: 'strokeRect', args: [20.5, 0.5, 24, 37], strokeStyle: '#2080d0', lineWidth: 1.5 });
  });

  it.each([
    ['in the middle', { start: 0.5, end: 0.5 }, 48, 52],
    ['at the left edge', { start: 0, end: 0.0001 }, 0, 4],
    ['at the right edge', { start: 0.9999, end: 1 }, 96, 100],
  ])('frames a window narrower than 4 px 4 px wide %s', (_name, view, a, b) => {
    const edges = minimapWindow(view, 100);
    expect(edges.a).toBeCloseTo(a, 9);
    expect(edges.b).toBeCloseTo(b, 9);
  });

  const rasterLayers = () => {
    const made: RasterContext[] = [];
    const overview = new MinimapOverview((w, h) => {
      const raster = new RasterContext(w, h);
      made.push(raster);
      return { canvas: raster as unknown as CanvasImageSource, ctx: asContext(raster) };
    });
    return { overview, made };
  };

  it.each([
    ['an inner range', {}],
    ['the whole recording', { rangeStart: 0, rangeEnd: 1 }],
    ['a range of one value', { rangeStart: 0.5, rangeEnd: 0.5 }],
    ['an empty range between values', { rangeStart: 0.5001, rangeEnd: 0.5002 }],
    ['a range to the end', { rangeStart: 0.9, rangeEnd: 1 }],
    ['few wide bars', { peaks: [0.3, -0.9, 0.5, 0.1, -0.2], rangeStart: 0.2, rangeEnd: 0.6 }],
    ['a whole pixel ratio', { ratio: 2 }],
  ])('draws from its layers the same pixels as drawing the whole minimap at once: %s', (_name, changes) => {
    const input = minimap(changes);
    const size = bufferSize(input.width, input.height, input.ratio);
    const direct = new RasterContext(size.width, size.height);
    drawMinimap(asContext(direct), input);
    const cached = new RasterContext(size.width, size.height);
    rasterLayers().overview.draw(asContext(cached), input);
    let worst = 0;
    for (let i = 0; i < direct.pixels.length; i++) worst = Math.max(worst, Math.abs(direct.pixels[i] - cached.pixels[i]));
    expect(worst).toBeLessThan(1e-9);
  });

  it.each([
    // 8 values on 4 CSS px: bars 0.3 px wide every 0.5 px, two to a column.
    ['two bars to a column', 1, 0, 8, undefined, [0.5, 0.3, 0.9, 0.4]],
    // At 1.5 device px per CSS px the bars are 0.45 wide every 0.75: bars 1 and 5 straddle two columns.
    ['bars straddling columns', 1.5, 0, 8, undefined, [0.5, 0.5, 0.2, 0.9, 0.4, 0.05]],
    ['some of the values', 1.5, 2, 6, undefined, [-1, 0.3, 0.2, 0.9, 0, -1]],
    ['some of the columns', 1.5, 0, 8, { from: 2, to: 4 }, [0.2, 0.9]],
    ['columns past the edge', 1.5, 0, 8, { from: 4, to: 9 }, [0.4, 0.05]],
    ['no values', 1.5, 3, 3, undefined, [-1, -1, -1, -1, -1, -1]],
  ])('gives each device column the extreme of the bars that cover part of it: %s', (_name, ratio, from, to, columns, expected) => {
    const peaks = [0.1, -0.5, 0.3, 0.2, -0.9, 0, 0.4, -0.05];
    expect([...overviewColumns(peaks, 4, ratio, from, to, columns)]).toEqual(expected);
  });

  it.each([
    ['at a fractional pixel ratio', 97, 1.5, 0.3, 0.62],
    ['at a whole pixel ratio', 80, 2, 0.1, 0.55],
    ['with the range taking a single device column', 97, 1.5, 0.5, 0.5051],
  ])('reaches in each column as far as drawing every bar does, in the same colour, %s', (_name, width, ratio, rangeStart, rangeEnd) => {
    // About 60 values a device column, loud and quiet stretches and single peaks.
    const peaks = Array.from({ length: 60 * Math.floor(width * ratio) }, (_, i) => (i % 2 ? -1 : 1) * (0.05 + 0.5 * Math.abs(Math.sin(i / 401)) ** 3 + (i % 613 === 0 ? 0.4 : 0)));
    const input = minimap({ peaks, width, ratio, rangeStart, rangeEnd });
    const size = bufferSize(width, input.height, ratio);
    // Every value as its own bar, as the minimap's picture is defined.
    const everyBar = new RasterContext(size.width, size.height);
    const ctx = asContext(everyBar);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.fillStyle = '#0e3354';
    ctx.fillRect(0, 0, width, input.height);
    const c = input.height / 2;
    peaks.forEach((v, i) => {
      ctx.fillStyle = rangeStart <= i / peaks.length && i / peaks.length <= rangeEnd ? '#ffffff' : '#6a90b0';
      ctx.fillRect((i / peaks.length) * width, c - Math.abs(v) * 0.85 * c, Math.max(width / peaks.length - 0.3, 0.3), 2 * Math.abs(v) * 0.85 * c);
    });
    const reduced = new RasterContext(size.width, size.height);
    drawOverview(asContext(reduced), input);

    const background = [14, 51, 84];
    const pixel = (raster: RasterContext, x: number, y: number) => [...raster.pixels.subarray((y * size.width + x) * 3, (y * size.width + x) * 3 + 3)];
    const reach = (raster: RasterContext, x: number) => {
      const touched = Array.from({ length: size.height }, (_, y) => y).filter((y) => pixel(raster, x, y).some((v, k) => Math.abs(v - background[k]) > 1e-9));
      return [touched[0], touched.at(-1)];
    };
    const middle = Math.floor(size.height / 2);
    const rangeEdge = (x: number) => [rangeStart, rangeEnd].some((f) => Math.abs(x - f * size.width) < 2);
    for (let x = 0; x < size.width; x++) {
      expect(reach(reduced, x), `column ${x}`).toEqual(reach(everyBar, x));
      // Away from the range's edges, where both colours share a column, every bar covers the middle.
      if (!rangeEdge(x)) pixel(reduced, x, middle).forEach((v, k) => expect(v, `column ${x}`).toBeCloseTo(pixel(everyBar, x, middle)[k], 6));
    }
  });

  it('draws the end pixels of a column whole where hundreds of bars reach them, as drawing every bar does', () => {
    // 667 values a device column, as a million values give on 1500 px: a quiet stretch whose bars
    // are a fraction of a pixel high, then a steady tone. (Where a louder stretch ends, its last
    // bars reach 0.3 px into the next column and cover it in part: there the two pictures differ.)
    const width = 20;
    const peaks = Array.from({ length: 667 * width }, (_, i) => (i % 2 ? -1 : 1) * (i < 667 * 10 ? 0.01 : 0.5));
    const input = minimap({ peaks, width, ratio: 1, rangeStart: 0, rangeEnd: 1 });
    const everyBar = new RasterContext(width, 38);
    const ctx = asContext(everyBar);
    ctx.fillStyle = '#0e3354';
    ctx.fillRect(0, 0, width, 38);
    ctx.fillStyle = '#ffffff';
    peaks.forEach((v, i) => ctx.fillRect((i / peaks.length) * width, 19 - Math.abs(v) * 0.85 * 19, 0.3, 2 * Math.abs(v) * 0.85 * 19));
    const reduced = new RasterContext(width, 38);
    drawOverview(asContext(reduced), input);
    let worst = 0;
    for (let i = 0; i < everyBar.pixels.length; i++) worst = Math.max(worst, Math.abs(everyBar.pixels[i] - reduced.pixels[i]));
    expect(worst).toBeLessThan(0.01);
  });

  // A context that only counts its calls: recording a million of them would cost more than the drawing.
  const countingContext = () => {
    const counts = new Map<string, number>();
    const ctx = new Proxy({} as Record<string, unknown>, {
      get: (_target, key) => (key === 'canvas' ? ctx : (..._args: unknown[]) => void counts.set(String(key), (counts.get(String(key)) ?? 0) + 1)),
      set: () => true,
    }) as unknown as CanvasRenderingContext2D;
    return { ctx, count: (call: string) => counts.get(call) ?? 0 };
  };

  it('draws an overview of a million values with about one bar per device column, in its layers and at the range edges', () => {
    // 1200 CSS px at a pixel ratio of 1.5: 1800 device columns, over 550 values each.
    const million = Array.from({ length: 1_000_000 }, (_, i) => Math.sin(i / 300) * (0.2 + ((i >> 14) % 4) / 5));
    const input = minimap({ peaks: million, width: 1200, ratio: 1.5, rangeStart: 0.3, rangeEnd: 0.62 });
    const columns = 1800;
    const layers: ReturnType<typeof countingContext>[] = [];
    const overview = new MinimapOverview(() => {
      const layer = countingContext();
      layers.push(layer);
      return { canvas: layer.ctx as unknown as CanvasImageSource, ctx: layer.ctx };
    });
    const target = countingContext();
    overview.draw(target.ctx, input);
    expect(layers.length).toBe(2);
    for (const layer of layers) expect(layer.count('fillRect')).toBeLessThanOrEqual(columns + 1);
    // The redraw copies the layers and draws only the few columns where the range's edges fall.
    expect(target.count('fillRect')).toBeLessThan(40);

    const direct = countingContext();
    drawMinimap(direct.ctx, input);
    expect(direct.count('fillRect')).toBeLessThanOrEqual(columns + 10);
  });

  it.each([
    ['a range inside', 0.3, 0.62],
    ['the whole recording', 0, 1],
    ['a range at the end', 0.9, 1],
  ])('draws fewer values than device columns with finite rectangles only, layers included: %s', (_name, rangeStart, rangeEnd) => {
    const contexts = [recordingContext()];
    const overview = new MinimapOverview(() => {
      const ctx = recordingContext();
      contexts.push(ctx);
      return { canvas: ctx as unknown as CanvasImageSource, ctx };
    });
    overview.draw(contexts[0], minimap({ peaks: [0.5, -0.3, 0.8, 0.1, -0.6], width: 97, ratio: 1.5, rangeStart, rangeEnd }));
    expect(contexts.length).toBe(3);
    const drawn = contexts.flatMap((ctx) => ctx.calls().filter((c) => c.call === 'fillRect' || c.call === 'drawImage'));
    const faulty = drawn.filter((c) => c.args.some((v) => typeof v === 'number' && !Number.isFinite(v)));
    expect(faulty).toEqual([]);
  });

  it('draws its layers ahead of the first draw when asked, and not for an empty minimap', () => {
    const { overview, made } = rasterLayers();
    overview.prepare({ width: 0, height: 38, ratio: 1.5, peaks });
    expect(made.length).toBe(0);
    overview.prepare({ width: 97, height: 38, ratio: 1.5, peaks });
    overview.prepare({ width: 97, height: 38, ratio: 1.5, peaks });
    expect(overview.layersBuilt).toBe(1);
    overview.draw(asContext(new RasterContext(145, 57)), minimap());
    expect(overview.layersBuilt).toBe(1);
    expect(made.length).toBe(2);
  });

  it('builds its layers once per width, pixel ratio and waveform, not per range or window', () => {
    const { overview, made } = rasterLayers();
    const target = () => asContext(new RasterContext(146, 57));
    overview.draw(target(), minimap());
    overview.draw(target(), minimap({ rangeStart: 0.1, view: { start: 0.5, end: 0.6 } }));
    expect(overview.layersBuilt).toBe(1);
    expect(made.length).toBe(2);
    overview.draw(target(), minimap({ width: 98 }));
    overview.draw(target(), minimap({ width: 98, ratio: 2 }));
    overview.draw(target(), minimap({ width: 98, ratio: 2, peaks: [...peaks] }));
    expect(overview.layersBuilt).toBe(4);
  });
});
