import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { recordingContext } from '../test/recordingContext';
import { installFakeBridge, settle, type FakeBridge } from '../test/fakeBridge';
import { drawMiniWaveform, miniWaveformPixelSize } from './miniWaveformDraw';
import { RowPreview } from './rowPreview';
import {
  previewingChannel,
  session,
  startPreviewing,
} from './stores';
import { isSilent, positionAfterWheel, positionTooltip } from './trackRow';

describe('position', () => {
  it.each([
    [0, 125, '0:00'],
    [50, 125, '1:02'],
    [100, 187, '3:07'],
    [33.3, 3600, '19:58'],
  ])('%s%% of %s s reads %s', (position, duration, text) => {
    expect(positionTooltip(position, duration)).toBe(text);
  });

  it('has no tooltip without a session', () => {
    expect(positionTooltip(50, null)).toBe('');
  });

  it.each([
    ['wheel up', 10, { deltaX: 0, deltaY: -120, shiftKey: false }, 11],
    ['wheel down', 10, { deltaX: 0, deltaY: 3, shiftKey: false }, 9],
    ['one step whatever the size', 10, { deltaX: 0, deltaY: -1000, shiftKey: false }, 11],
    ['shift: a tenth', 10, { deltaX: 0, deltaY: -1, shiftKey: true }, 10.1],
    ['shift with horizontal delta, negated', 10, { deltaX: 5, deltaY: 0, shiftKey: true }, 9.9],
    ['horizontal decides when larger', 10, { deltaX: 8, deltaY: -2, shiftKey: false }, 11],
    ['vertical decides on a tie', 10, { deltaX: 3, deltaY: 3, shiftKey: false }, 9],
    ['no movement', 10, { deltaX: 0, deltaY: 0, shiftKey: false }, 10],
    ['held at 100', 100, { deltaX: 0, deltaY: -1, shiftKey: false }, 100],
    ['held at 0', 0.05, { deltaX: 0, deltaY: 1, shiftKey: true }, 0],
  ])('%s', (_name, position, wheel, expected) => {
    expect(positionAfterWheel(position, wheel)).toBe(expected);
  });

  it('adds shift steps without binary residue', () => {
    let p = 0;
    for (let i = 0; i < 123; i++) p = positionAfterWheel(p, { deltaX: 0, deltaY: -1, shiftKey: true });
    expect(p).toBe(12.3);
  });
});

describe('isSilent', () => {
  it.each([
    [null, false],
    [[], false],
    [[0, 0.0009], true],
    [[0, 0.001], false],
    [[0.5], false],
  ])('%j gives %s', (peaks, expected) => {
    expect(isSilent(peaks)).toBe(expected);
  });
});

describe('drawMiniWaveform', () => {
  const base = { width: 100, ratio: 1, peaks: null as number[] | null, loading: false, playheadPercent: 0 };
  const rects = (ctx: ReturnType<typeof recordingContext>) => ctx.calls().filter((c) => c.call === 'fillRect');
  const strokes = (ctx: ReturnType<typeof recordingContext>) => {
    const calls = ctx.calls();
    return calls
      .map((c, i) => (c.call === 'stroke' ? { from: calls[i - 2].args, to: calls[i - 1].args, colour: c.strokeStyle, dash: c.lineDash } : null))
      .filter((s) => s !== null);
  };

  it('sizes the backing store at the device pixel ratio', () => {
    expect(miniWaveformPixelSize(301, 1.5)).toEqual({ width: 451, height: 36 });
  });

  it('draws a bar per value, scaled to 22 px, at least 1 px, clamped at full scale', () => {
    const ctx = recordingContext();
    drawMiniWaveform(ctx, { ...base, peaks: [0.5, 0, 2, -1] });
    expect(ctx.calls()[0]).toMatchObject({ call: 'setTransform', args: [1, 0, 0, 1, 0, 0] });
    expect(rects(ctx).map((r) => r.args)).toEqual([
      [0, 6.5, 24, 11],
      [25, 11.5, 24, 1],
      [50, 1, 24, 22],
      [75, 11.5, 24, 1],
    ]);
    expect(rects(ctx).every((r) => r.fillStyle === 'rgba(255, 255, 255, 0.45)')).toBe(true);
  });

  it('keeps bars at least 1 px wide when values outnumber pixels', () => {
    const ctx = recordingContext();
    drawMiniWaveform(ctx, { ...base, width: 50, peaks: new Array(200).fill(0.5) });
    expect(rects(ctx)[1].args).toEqual([0.25, 6.5, 1, 11]);
  });

  it.each([
    ['loading, no overview', { loading: true }, [{ y: 12, colour: 'rgba(255, 255, 255, 0.12)', dash: [] }]],
    ['failed overview', { loading: false }, []],
    ['silent overview', { peaks: [0, 0.0002] }, [{ y: 12, colour: 'rgba(255, 255, 255, 0.15)', dash: [2, 3] }]],
  ])('%s: the middle line, then the playhead', (_name, input, lines) => {
    const ctx = recordingContext();
    drawMiniWaveform(ctx, { ...base, ...input });
    const drawn = strokes(ctx);
    expect(drawn.slice(0, -1)).toEqual(lines.map((l) => ({ from: [0, l.y], to: [100, l.y], colour: l.colour, dash: l.dash })));
    expect(drawn.at(-1)?.colour).toBe('rgba(224, 120, 48, 0.9)');
    expect(rects(ctx)).toEqual([]);
  });

  it.each([
    [0, 0.5],
    [100, 99.5],
    [-20, 0.5],
    [250, 99.5],
    [50, 50],
  ])('puts the playhead for %s%% at x = %s', (percent, x) => {
    const ctx = recordingContext();
    drawMiniWaveform(ctx, { ...base, playheadPercent: percent });
    expect(strokes(ctx).at(-1)).toMatchObject({ from: [x, 0], to: [x, 24] });
  });

  it('draws nothing at zero width', () => {
    const ctx = recordingContext();
    drawMiniWaveform(ctx, { ...base, width: 0, peaks: [1] });
    expect(ctx.log).toEqual([]);
  });
});

describe('RowPreview', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBridge();
    fake.handlers.preview_track = () => null;
    fake.handlers.stop_preview = () => null;
  });
  afterEach(() => vi.useRealTimers());

  it('plays ten seconds from the position with the track mode, then forgets the playing state', async () => {
    const row = new RowPreview();
    await row.toggle(2, 25, 'StereoRight');
    expect(fake.calls[0]).toEqual({ name: 'preview_track', args: { channelIndex: 2, positionPercent: 25, mode: 'StereoRight' } });
    expect(get(previewingChannel)).toBe(2);
    vi.advanceTimersByTime(9999);
    expect(get(previewingChannel)).toBe(2);
    vi.advanceTimersByTime(1);
    expect(get(previewingChannel)).toBeNull();
  });

  it('stops when playing', async () => {
    const row = new RowPreview();
    await row.toggle(2, 0, 'Mono');
    await row.toggle(2, 0, 'Mono');
    expect(fake.names()).toEqual(['preview_track', 'stop_preview']);
    expect(get(previewingChannel)).toBeNull();
  });

  it('leaves another row\'s later preview alone when its timer fires', async () => {
    const a = new RowPreview();
    const b = new RowPreview();
    await a.toggle(0, 0, 'Mono');
    vi.advanceTimersByTime(4000);
    await b.toggle(1, 0, 'Mono');
    vi.advanceTimersByTime(6000);
    expect(get(previewingChannel)).toBe(1);
    vi.advanceTimersByTime(4000);
    expect(get(previewingChannel)).toBeNull();
  });

  it('leaves a preview of the same channel started by someone else alone', async () => {
    const row = new RowPreview();
    await row.toggle(0, 0, 'Mono');
    startPreviewing(0, {});
    vi.advanceTimersByTime(10000);
    expect(get(previewingChannel)).toBe(0);
  });

  it('shows a rejected preview and stays idle', async () => {
    const alerts = vi.spyOn(window, 'alert').mockImplementation(() => {});
    fake.handlers.preview_track = () => {
      throw 'Audio playback error: Audio thread error: sending on a closed channel';
    };
    await new RowPreview().toggle(0, 0, 'Mono');
    expect(alerts).toHaveBeenCalledWith('Audio playback error: Audio thread error: sending on a closed channel');
    expect(get(previewingChannel)).toBeNull();
    alerts.mockRestore();
  });

  it('keeps the playing state when stopping is rejected', async () => {
    const alerts = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const row = new RowPreview();
    await row.toggle(0, 0, 'Mono');
    fake.handlers.stop_preview = () => {
      throw 'Audio playback error: x';
    };
    await row.toggle(0, 0, 'Mono');
    expect(get(previewingChannel)).toBe(0);
    vi.advanceTimersByTime(20000);
    expect(get(previewingChannel)).toBe(0);
    alerts.mockRestore();
  });
});
