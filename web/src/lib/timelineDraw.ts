// Drawing of the waveform timeline's two canvases from its state. Every coordinate is in CSS
// pixels; the canvases' buffers are in device pixels and drawing is scaled by the pixel ratio.
import { formatMinSec, formatTime } from './timeText';
import { fractionToX, type Detail, type Handle, type ViewWindow, zoomedIn } from './timeline';
import type { Tag } from './types';

export const minimapHeight = 38;

const fonts = {
  dragLabel: '10px ui-monospace, Menlo, monospace',
  ruler: '10px -apple-system, sans-serif',
  rangeLength: '11px -apple-system, sans-serif',
  marker: '9px -apple-system, sans-serif',
};

const colours = {
  background: '#154870',
  outsideRange: 'rgba(0, 0, 0, 0.42)',
  waveInside: '#ffffff',
  waveOutside: '#dfe8f2',
  middleLine: 'rgba(255, 255, 255, 0.15)',
  handle: '#e8a020',
  handleActive: '#ffd060',
  handleDot: '#2a1a00',
  labelBox: 'rgba(0, 0, 0, 0.85)',
  labelText: '#f8f8f8',
  ruler: 'rgba(255, 255, 255, 0.65)',
  rangeLength: '#e8a020',
  playhead: '#e0c830',
  zoom: '#585858',
  marker: '#d83030',
  minimapBackground: '#0e3354',
  overviewInside: '#ffffff',
  overviewOutside: '#6a90b0',
  rangeMark: 'rgba(232, 160, 32, 0.5)',
  outsideWindow: 'rgba(0, 0, 0, 0.4)',
  windowFrame: '#2080d0',
};

// A canvas's buffer size in device pixels for its CSS size; fractions are cut.
export function bufferSize(width: number, height: number, ratio: number): { width: number; height: number } {
  return { width: Math.floor(width * ratio), height: Math.floor(height * ratio) };
}

export interface MainCanvasInput {
  width: number;
  height: number;
  ratio: number;
  view: ViewWindow;
  rangeStart: number;
  rangeEnd: number;
  playhead: number | null;
  selectedHandle: Handle | null;
  draggedHandle: Handle | null; // the handle held by a drag in progress
  detail: Detail | null;
  total: number;
  duration: number;
  tags: readonly Tag[];
}

function verticalLine(ctx: CanvasRenderingContext2D, x: number, y0: number, y1: number): void {
  ctx.beginPath();
  ctx.moveTo(x, y0);
  ctx.lineTo(x, y1);
  ctx.stroke();
}

function triangle(ctx: CanvasRenderingContext2D, x: number, half: number, depth: number): void {
  ctx.beginPath();
  ctx.moveTo(x - half, 0);
  ctx.lineTo(x + half, 0);
  ctx.lineTo(x, depth);
  ctx.closePath();
  ctx.fill();
}

// The centre for a label of `value` wanted at x, moved in so that the whole label stays at
// least 2 px inside a canvas of width w (centred when the canvas is narrower than the label).
function centreInside(ctx: CanvasRenderingContext2D, value: string, font: string, x: number, w: number): number {
  ctx.font = font;
  const half = ctx.measureText(value).width / 2;
  if (2 * half + 4 >= w) return w / 2;
  return Math.max(half + 2, Math.min(w - half - 2, x));
}

// The centre for a label wanted at x, kept inside the canvas (centreInside) and off the tabs of
// the handles at `handles` (10 px wide, at the top and at the bottom), where a label could not be
// read nor a tab seen: a label that would lie on one stands right of the tabs it meets or, where
// the canvas ends first, left of them.
function besideTabs(ctx: CanvasRenderingContext2D, value: string, font: string, x: number, handles: readonly number[], w: number): number {
  const centred = centreInside(ctx, value, font, x, w);
  const half = ctx.measureText(value).width / 2;
  const reach = 5 + 3; // half a tab and a gap
  const tabs = handles.filter((t) => t >= -10 && t <= w + 10);
  const met = (at: number) => tabs.filter((t) => at - half < t + reach && at + half > t - reach);
  const moved = (rightwards: boolean) => {
    let at = centred;
    for (let hit = met(at); hit.length > 0; hit = met(at)) {
      at = rightwards ? Math.max(...hit) + reach + half : Math.min(...hit) - reach - half;
    }
    return at;
  };
  if (met(centred).length === 0) return centred;
  const right = moved(true);
  if (right + half <= w - 2) return right;
  const left = moved(false);
  if (left - half >= 2) return left;
  return centred;
}

function text(ctx: CanvasRenderingContext2D, value: string, x: number, y: number, font: string, colour: string, align: CanvasTextAlign = 'left'): void {
  ctx.font = font;
  ctx.fillStyle = colour;
  ctx.textAlign = align;
  ctx.fillText(value, x, y);
  if (align !== 'left') ctx.textAlign = 'left';
}

function drawWaveform(ctx: CanvasRenderingContext2D, input: MainCanvasInput, xs: number, xe: number): void {
  const { detail, total, view, width: w } = input;
  if (!detail || detail.peaks.length < 2 || total <= 0) return;
  const ds = detail.startFrame / total;
  const de = detail.endFrame / total;
  if (!(de - ds > 0)) return;
  const peaks = detail.peaks;
  const points = Math.floor(peaks.length / 2);
  const a = ((view.start - ds) / (de - ds)) * points;
  const b = ((view.end - ds) / (de - ds)) * points;
  const c = input.height / 2;
  const amplitude = c * 0.92;
  let colour = '';
  for (let i = 0; i < w; i++) {
    const first = Math.max(0, Math.floor(a + ((b - a) * i) / w));
    const last = Math.min(points, Math.ceil(a + ((b - a) * (i + 1)) / w));
    if (last <= first) continue;
    let lo = 0;
    let hi = 0;
    for (let p = first; p < last; p++) {
      const min = peaks[2 * p];
      const max = peaks[2 * p + 1];
      if (min < lo) lo = min;
      if (max > hi) hi = max;
    }
    const wanted = i >= xs && i <= xe ? colours.waveInside : colours.waveOutside;
    if (wanted !== colour) {
      colour = wanted;
      ctx.fillStyle = colour;
    }
    const top = c - hi * amplitude;
    ctx.fillRect(i, top, 1, Math.max(1, c - lo * amplitude - top));
  }
}

function drawHandle(ctx: CanvasRenderingContext2D, x: number, active: boolean, w: number, h: number): void {
  if (x < -10 || x > w + 10) return;
  ctx.fillStyle = active ? colours.handleActive : colours.handle;
  ctx.globalAlpha = active ? 1 : 0.85;
  ctx.fillRect(x - 0.5, 0, 1, h);
  ctx.globalAlpha = 1;
  ctx.fillRect(x - 5, 0, 10, 10);
  ctx.fillRect(x - 5, h - 24, 10, 10);
  if (active) {
    ctx.fillStyle = colours.handleDot;
    ctx.fillRect(x - 1, 4, 2, 2);
    ctx.fillRect(x - 1, h - 20, 2, 2);
  }
}

// The time and frame of the dragged handle beside it, kept inside the canvas.
function drawDragLabel(ctx: CanvasRenderingContext2D, input: MainCanvasInput, handle: Handle, x: number): void {
  const { width: w, height: h } = input;
  const f = handle === 'start' ? input.rangeStart : input.rangeEnd;
  const label = `${formatTime(f * input.duration, true)}  f${Math.round(f * input.total)}`;
  ctx.font = fonts.dragLabel;
  const boxWidth = ctx.measureText(label).width + 10;
  const top = h - 34;
  let left = handle === 'start' ? x + 4 : x - boxWidth - 4;
  if (left < 2) left = Math.min(x + 4, w - boxWidth - 2);
  if (left + boxWidth > w - 2) left = Math.max(x - boxWidth - 4, 2);
  ctx.fillStyle = colours.labelBox;
  ctx.fillRect(left, top, boxWidth, 16);
  ctx.strokeStyle = colours.handleActive;
  ctx.lineWidth = 1;
  ctx.strokeRect(left + 0.5, top + 0.5, boxWidth - 1, 15);
  ctx.fillStyle = colours.labelText;
  ctx.fillText(label, left + 5, top + 11);
}

export function drawMainCanvas(ctx: CanvasRenderingContext2D, input: MainCanvasInput): void {
  const { width: w, height: h, ratio, view, total, duration: D } = input;
  if (w <= 0 || h <= 0 || total <= 0) return;
  const span = view.end - view.start;
  const c = h / 2;
  const x = (f: number) => fractionToX(f, w, view);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);

  ctx.fillStyle = colours.background;
  ctx.fillRect(0, 0, w, h);

  const xs = Math.round(x(input.rangeStart));
  const xe = Math.round(x(input.rangeEnd));
  ctx.fillStyle = colours.outsideRange;
  if (xs > 0) ctx.fillRect(0, 0, Math.min(xs, w), h);
  if (xe < w) ctx.fillRect(Math.max(xe, 0), 0, w - Math.max(xe, 0), h);

  drawWaveform(ctx, input, xs, xe);

  ctx.strokeStyle = colours.middleLine;
  ctx.lineWidth = 0.5;
  ctx.beginPath();
  ctx.moveTo(0, c);
  ctx.lineTo(w, c);
  ctx.stroke();

  const active = (handle: Handle) => input.selectedHandle === handle || input.draggedHandle === handle;
  drawHandle(ctx, xs, active('start'), w, h);
  drawHandle(ctx, xe, active('end'), w, h);
  if (input.draggedHandle) drawDragLabel(ctx, input, input.draggedHandle, input.draggedHandle === 'start' ? xs : xe);

  const k = Math.max(2, Math.floor(w / 90));
  const withMs = (span * D) / k < 1;
  ctx.font = fonts.ruler;
  ctx.fillStyle = colours.ruler;
  for (let j = 0; j <= k; j++) ctx.fillText(formatTime((view.start + (j / k) * span) * D, withMs), (j / k) * w + 2, h - 3);

  const length = formatTime((input.rangeEnd - input.rangeStart) * D, true);
  const lengthX = besideTabs(ctx, length, fonts.rangeLength, Math.max(30, Math.min(w - 30, (xs + xe) / 2)), [xs, xe], w);
  text(ctx, length, lengthX, 12, fonts.rangeLength, colours.rangeLength, 'center');

  if (input.playhead !== null) {
    const px = Math.round(x(input.playhead));
    if (px >= 0 && px <= w) {
      ctx.strokeStyle = colours.playhead;
      ctx.lineWidth = 1.5;
      verticalLine(ctx, px, 0, h);
      ctx.fillStyle = colours.playhead;
      triangle(ctx, px, 5, 8);
    }
  }

  const zoom = 1 / span;
  if (zoom > zoomedIn) text(ctx, `${zoom.toFixed(1)}x`, w - 4, 12, fonts.ruler, colours.zoom, 'right');

  if (input.tags.length > 0 && D > 0) {
    ctx.lineWidth = 1;
    for (const tag of input.tags) {
      const mx = Math.round(x(tag.time_seconds / D));
      if (mx < -10 || mx > w + 10) continue;
      ctx.strokeStyle = colours.marker;
      ctx.setLineDash([4, 3]);
      verticalLine(ctx, mx, 16, h);
      ctx.setLineDash([]);
      ctx.fillStyle = colours.marker;
      triangle(ctx, mx, 4, 7);
      const label = formatMinSec(tag.time_seconds);
      text(ctx, label, besideTabs(ctx, label, fonts.marker, mx, [xs, xe], w), h - 14, fonts.marker, colours.marker, 'center');
    }
  }
}

// --- Minimap -----------------------------------------------------------------------------

export interface MinimapInput {
  width: number;
  height: number;
  ratio: number;
  peaks: ArrayLike<number>;
  view: ViewWindow;
  rangeStart: number;
  rangeEnd: number;
  duration: number;
  tags: readonly Tag[];
}

// What the overview's bars are drawn from; `OverviewKey` is what the cached layers depend on.
export type OverviewKey = Pick<MinimapInput, 'width' | 'height' | 'ratio' | 'peaks'>;
type OverviewInput = OverviewKey & Pick<MinimapInput, 'rangeStart' | 'rangeEnd'>;

const barWidth = (w: number, count: number) => Math.max(w / count - 0.3, 0.3);

// Whether overview value i lies in the range (drawn white).
const insideRange = (i: number, count: number, input: OverviewInput) => input.rangeStart <= i / count && i / count <= input.rangeEnd;

// The values in the range, [first, after): the range's colour is one run of them. Both lie
// within the values, also for a range past the recording's end (the outside layer's).
function rangeValues(input: OverviewInput): { first: number; after: number } {
  const count = input.peaks.length;
  let first = Math.min(count, Math.max(0, Math.ceil(input.rangeStart * count) - 1));
  while (first < count && !insideRange(first, count, input)) first++;
  let after = first;
  if (first < count) {
    after = Math.min(count, Math.floor(input.rangeEnd * count) + 2);
    while (after > first && !insideRange(after - 1, count, input)) after--;
  }
  return { first, after };
}

export interface ColumnSpan {
  from: number;
  to: number;
}

// For each device column of `columns` (all columns when not given), the greatest |value| among
// the bars of values [from, to) that cover part of it, or -1 where none does; entry k is column
// columns.from + k. The bars are placed as the minimap places them (value i at i / count × width
// CSS px, `barWidth` wide), and a column counts every bar that covers any of it, so a
// full-column bar of that reach has the column's extremes that drawing every bar gives.
export function overviewColumns(
  peaks: ArrayLike<number>,
  width: number,
  ratio: number,
  from = 0,
  to = peaks.length,
  columns: ColumnSpan = { from: 0, to: bufferSize(width, 0, ratio).width },
): Float64Array {
  const left = Math.max(0, columns.from);
  const right = Math.min(bufferSize(width, 0, ratio).width, columns.to);
  const reach = new Float64Array(Math.max(0, right - left)).fill(-1);
  const count = peaks.length;
  if (count === 0 || right <= left || to <= from) return reach;
  const bw = barWidth(width, count);
  // A bar's device-pixel ends, computed as the canvas transform computes them.
  const x0 = (i: number) => (i / count) * width * ratio;
  const x1 = (i: number) => ((i / count) * width + bw) * ratio;
  const step = (width * ratio) / count;
  for (let column = left; column < right; column++) {
    // The bars covering part of the column are [lo, hi): guessed from the spacing, then settled.
    let lo = Math.min(count, Math.max(0, Math.floor((column - bw * ratio) / step)));
    while (lo > 0 && x1(lo - 1) > column) lo--;
    while (lo < count && x1(lo) <= column) lo++;
    let hi = Math.min(count, Math.max(lo, Math.ceil((column + 1) / step)));
    while (hi > lo && x0(hi - 1) >= column + 1) hi--;
    while (hi < count && x0(hi) < column + 1) hi++;
    const end = Math.min(hi, to);
    let most = -1;
    for (let i = Math.max(lo, from); i < end; i++) {
      const v = peaks[i];
      const size = v < 0 ? -v : v;
      if (size > most) most = size;
    }
    reach[column - left] = most;
  }
  return reach;
}

// Values [from, to) in one colour, within device columns `columns`. With more values than device
// columns (a million against a few thousand) each column is one bar of its values' extreme;
// otherwise every bar is drawn, clipped to the columns.
function drawValues(ctx: CanvasRenderingContext2D, input: OverviewInput, from: number, to: number, colour: string, columns: ColumnSpan): void {
  if (to <= from) return;
  const { peaks, width: w, ratio } = input;
  const count = peaks.length;
  const c = input.height / 2;
  const scale = 0.85 * c;
  ctx.fillStyle = colour;
  if (count > bufferSize(w, 0, ratio).width) {
    const reach = overviewColumns(peaks, w, ratio, from, to, columns);
    // In device pixels, every pixel the column's bars touch drawn whole: the many bars that
    // overlap in a column each blend into the pixels they partly cover until those are solid,
    // where one bar of the extreme would leave its end pixels half drawn.
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const left = Math.max(0, columns.from);
    reach.forEach((v, k) => {
      if (!(v > 0)) return;
      const top = c - v * scale;
      const y0 = Math.floor(top * ratio);
      const y1 = Math.ceil((top + 2 * v * scale) * ratio);
      ctx.fillRect(left + k, y0, 1, y1 - y0);
    });
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    return;
  }
  const bw = barWidth(w, count);
  const first = Math.max(from, Math.floor(((columns.from / ratio - bw) / w) * count) - 1);
  const last = Math.min(to, Math.ceil((columns.to / ratio / w) * count) + 1);
  for (let i = first; i < last; i++) {
    const reach = Math.abs(peaks[i]) * scale;
    ctx.fillRect((i / count) * w, c - reach, bw, 2 * reach);
  }
}

// The overview's bars over device columns `columns`, in the order of the values: those before
// the range, the range's, those after it.
function drawOverviewBars(ctx: CanvasRenderingContext2D, input: OverviewInput, columns: ColumnSpan): void {
  const { first, after } = rangeValues(input);
  drawValues(ctx, input, 0, first, colours.overviewOutside, columns);
  drawValues(ctx, input, first, after, colours.overviewInside, columns);
  drawValues(ctx, input, after, input.peaks.length, colours.overviewOutside, columns);
}

// Background and overview bars over the whole minimap: the picture the cached overview reproduces.
export function drawOverview(ctx: CanvasRenderingContext2D, input: OverviewInput): void {
  ctx.setTransform(input.ratio, 0, 0, input.ratio, 0, 0);
  ctx.fillStyle = colours.minimapBackground;
  ctx.fillRect(0, 0, input.width, input.height);
  drawOverviewBars(ctx, input, { from: 0, to: bufferSize(input.width, input.height, input.ratio).width });
}

// The visible window's edges on the minimap, at least 4 px apart and inside it.
export function minimapWindow(view: ViewWindow, w: number): { a: number; b: number } {
  let a = view.start * w;
  let b = view.end * w;
  if (b - a < 4) {
    const m = (a + b) / 2;
    a = Math.max(0, m - 2);
    b = Math.min(w, a + 4);
    if (b === w) a = w - 4;
  }
  return { a, b };
}

// Range marks, the shade outside the window, the markers and the window's frame.
function drawMinimapOverlays(ctx: CanvasRenderingContext2D, input: MinimapInput): void {
  const { width: w, height: h, duration: D } = input;
  ctx.setTransform(input.ratio, 0, 0, input.ratio, 0, 0);
  ctx.fillStyle = colours.rangeMark;
  ctx.fillRect(input.rangeStart * w - 0.5, 0, 1, h);
  ctx.fillRect(input.rangeEnd * w - 0.5, 0, 1, h);

  const { a, b } = minimapWindow(input.view, w);
  ctx.fillStyle = colours.outsideWindow;
  if (a > 0) ctx.fillRect(0, 0, a, h);
  if (b < w) ctx.fillRect(b, 0, w - b, h);

  if (input.tags.length > 0 && D > 0) {
    ctx.strokeStyle = colours.marker;
    ctx.lineWidth = 1;
    for (const tag of input.tags) verticalLine(ctx, (tag.time_seconds / D) * w, 0, h);
  }

  ctx.strokeStyle = colours.windowFrame;
  ctx.lineWidth = 1.5;
  ctx.strokeRect(a + 0.5, 0.5, b - a - 1, h - 1);
}

// The minimap drawn whole; `MinimapOverview` draws the same picture from cached layers.
export function drawMinimap(ctx: CanvasRenderingContext2D, input: MinimapInput): void {
  if (input.width <= 0 || input.height <= 0) return;
  drawOverview(ctx, input);
  drawMinimapOverlays(ctx, input);
}

export interface Layer {
  canvas: CanvasImageSource;
  ctx: CanvasRenderingContext2D;
}
export type LayerFactory = (width: number, height: number) => Layer;

export function canvasLayer(width: number, height: number): Layer {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D context');
  return { canvas, ctx };
}

// The overview drawn once per width, pixel ratio and waveform into two offscreen layers, one
// with every bar in the range's colour and one with every bar in the outside colour. A redraw
// copies each stretch of device pixels from the layer of its colour and draws only the few pixel
// columns at the range's edges, where both colours meet; so the picture is that of drawing the
// whole overview, at the cost of a copy.
export class MinimapOverview {
  private key: OverviewKey | null = null;
  private inside: Layer | null = null;
  private outside: Layer | null = null;
  layersBuilt = 0;

  constructor(private readonly makeLayer: LayerFactory = canvasLayer) {}

  // Draws the layers for `key` unless they are drawn already, so that the minimap's first draw
  // only copies them.
  prepare(key: OverviewKey): void {
    if (key.width > 0 && key.height > 0) this.layers(key);
  }

  private layers(input: OverviewKey): { inside: Layer; outside: Layer } {
    const key = this.key;
    if (
      !key ||
      !this.inside ||
      !this.outside ||
      key.width !== input.width ||
      key.height !== input.height ||
      key.ratio !== input.ratio ||
      key.peaks !== input.peaks
    ) {
      const size = bufferSize(input.width, input.height, input.ratio);
      const everywhere = (rangeStart: number, rangeEnd: number) => {
        const layer = this.makeLayer(size.width, size.height);
        drawOverview(layer.ctx, { ...input, rangeStart, rangeEnd });
        return layer;
      };
      this.inside = everywhere(0, 1);
      this.outside = everywhere(2, 2);
      this.key = { width: input.width, height: input.height, ratio: input.ratio, peaks: input.peaks };
      this.layersBuilt += 1;
    }
    return { inside: this.inside, outside: this.outside };
  }

  draw(ctx: CanvasRenderingContext2D, input: MinimapInput): void {
    if (input.width <= 0 || input.height <= 0) return;
    const count = input.peaks.length;
    const { inside, outside } = this.layers(input);
    const size = bufferSize(input.width, input.height, input.ratio);
    const W = size.width;
    const H = size.height;
    const perValue = (input.width / count) * input.ratio; // device pixels per value
    const bw = barWidth(input.width, count) * input.ratio;
    const { first, after } = rangeValues(input);

    // Pixel columns where bars on both sides of a colour change can meet, with a column to spare.
    const band = (change: number) => {
      const from = Math.floor(change * perValue) - 1;
      const to = Math.ceil((change - 1) * perValue + bw) + 1;
      return { from: Math.max(0, Math.min(W, from)), to: Math.max(0, Math.min(W, to)) };
    };
    const copy = (layer: Layer, from: number, to: number) => {
      if (to > from) ctx.drawImage(layer.canvas, from, 0, to - from, H, from, 0, to - from, H);
    };

    ctx.setTransform(1, 0, 0, 1, 0, 0);
    if (first >= after) {
      copy(outside, 0, W);
    } else {
      let bands = [band(first), band(after)];
      if (bands[0].to >= bands[1].from) bands = [{ from: bands[0].from, to: Math.max(bands[0].to, bands[1].to) }];
      copy(outside, 0, bands[0].from);
      if (bands.length === 2) copy(inside, bands[0].to, bands[1].from);
      const last = bands[bands.length - 1];
      copy(outside, last.to, W);
      for (const { from, to } of bands) this.drawBand(ctx, input, from, to);
    }
    drawMinimapOverlays(ctx, input);
  }

  // Redraws device columns [from, to) as drawing the whole overview would, clipped to them.
  private drawBand(ctx: CanvasRenderingContext2D, input: MinimapInput, from: number, to: number): void {
    if (to <= from) return;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(from, 0, to - from, bufferSize(input.width, input.height, input.ratio).height);
    ctx.clip();
    ctx.fillStyle = colours.minimapBackground;
    ctx.fillRect(from, 0, to - from, bufferSize(input.width, input.height, input.ratio).height);
    ctx.setTransform(input.ratio, 0, 0, input.ratio, 0, 0);
    drawOverviewBars(ctx, input, { from, to });
    ctx.restore();
  }
}
