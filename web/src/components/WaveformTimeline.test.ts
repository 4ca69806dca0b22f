import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import WaveformTimeline from './WaveformTimeline.svelte';
import { answerWaveformRanges, installFakeBridge, settle, type FakeBridge } from '../test/fakeBridge';
import { button, click, render, texts, update } from '../test/mount';
import { recordingContext } from '../test/recordingContext';
import { sessionInfo } from '../test/stores';
import {
  exportRange,
  previewingChannel,
  session,
  setExportRange,
  setNamePromptOpen,
  setRefChannel,
  setTracks,
  setWaveform,
  takeSession,
  tracks,
  waveformData,
} from '../lib/stores';
import type { WaveformResult } from '../lib/types';

const total = 480000; // ten seconds at 48 kHz
const width = 1000;
// The main canvas's laid-out height: 220 px in a window of the opening size.
let height = 220;
const contexts = new Map<HTMLCanvasElement, ReturnType<typeof recordingContext>>();
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function waveform(): WaveformResult {
  return { peaks: Array.from({ length: 2000 }, (_, i) => (i % 2 ? 0.5 : -0.5)), total_frames: total, sample_rate: 48000, duration_seconds: 10 };
}

let fake: FakeBridge;
let alerts: string[];
beforeEach(() => {
  fake = installFakeBridge();
  alerts = [];
  vi.spyOn(window, 'alert').mockImplementation((text) => void alerts.push(String(text)));
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    if (!contexts.has(this)) contexts.set(this, recordingContext());
    return contexts.get(this)! as never;
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'clientWidth', 'get').mockReturnValue(width);
  height = 220;
  vi.spyOn(HTMLCanvasElement.prototype, 'clientHeight', 'get').mockImplementation(() => height);
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width, height: 220, right: width, bottom: 220, x: 0, y: 0, toJSON: () => ({}) });
  takeSession(sessionInfo({ total_frames: total, duration_seconds: 10 }));
  setTracks(get(session)!.tracks);
  fake.handlers.ensure_peak_cache_for_channel = () => null;
  fake.handlers.generate_waveform = () => waveform();
  answerWaveformRanges(fake);
});
afterEach(() => {
  contexts.clear();
  vi.restoreAllMocks();
});

const mainCanvas = (root: HTMLElement) => root.querySelector<HTMLCanvasElement>('.waveform-canvas')!;
const fields = (root: HTMLElement) => [...root.querySelectorAll<HTMLInputElement>('.time-input')];
const mouse = (target: EventTarget, type: string, x: number, init: MouseEventInit = {}) => {
  target.dispatchEvent(new MouseEvent(type, { clientX: x, bubbles: true, cancelable: true, ...init }));
  flushSync();
};
const key = (k: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) => {
  const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  flushSync();
  return event;
};
function type(field: HTMLInputElement, text: string) {
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

async function shown(): Promise<HTMLElement> {
  setWaveform(waveform());
  setExportRange({ start_frame: 0, end_frame: total });
  const root = render(WaveformTimeline);
  await update();
  return root;
}

describe('generation', () => {
  it("gives the reference selector the chosen track's whole text as its tooltip, following the name", () => {
    setRefChannel(1);
    const root = render(WaveformTimeline);
    const select = root.querySelector<HTMLSelectElement>('.ref-select')!;
    expect(select.title).toBe('Ch 2: Ch2');
    setTracks(get(tracks).map((track) => (track.index === 1 ? { ...track, name: 'Lead vocal, stage left, wireless handheld' } : track)));
    flushSync();
    expect(select.title).toBe('Ch 2: Lead vocal, stage left, wireless handheld');
  });

  it('shows the placeholder, then the cache progress, then the waveform with the whole range', async () => {
    let finishCache: (value: null) => void = () => {};
    fake.handlers.ensure_peak_cache_for_channel = () => new Promise((resolve) => (finishCache = resolve));
    setRefChannel(2);
    const root = render(WaveformTimeline);
    expect(texts(root, '.waveform-placeholder')[0]).toMatch(/^Select a reference channel/);
    expect(texts(root, '.ref-select option')).toEqual(['Ch 1: Ch1', 'Ch 2: Ch2', 'Ch 3: Ch3', 'Ch 4: Ch4']);
    click(button(root, 'Generate Waveform'));
    expect(button(root, 'Generating...').disabled).toBe(true);
    expect(texts(root, '.peak-overlay-label')).toEqual(['Checking waveform cache...']);
    const progress = fake.channelOf(fake.calls[0].args);
    fake.push(progress, { index: 0, message: { channel_index: 2, stage: 'computing', frames_done: 1, total_frames: 4, percent: 42.25, cache_hit: false } });
    flushSync();
    expect(texts(root, '.peak-overlay-label')).toEqual(['Analyzing waveform... 42.3%']);
    expect(root.querySelector<HTMLElement>('.peak-overlay-fill')!.style.width).toBe('42.25%');
    fake.push(progress, { index: 1, message: { channel_index: 2, stage: 'complete', frames_done: 4, total_frames: 4, percent: 100, cache_hit: true } });
    flushSync();
    expect(texts(root, '.peak-overlay-label')).toEqual(['Waveform cache loaded']);
    finishCache(null);
    await update();
    await wait(30);
    flushSync();
    expect(fake.calls[1]).toEqual({ name: 'generate_waveform', args: { channelIndex: 2, numPoints: 500000 } });
    expect(root.querySelector('.peak-overlay')).toBeNull();
    expect(button(root, 'Refresh').disabled).toBe(false);
    expect(get(exportRange)).toEqual({ start_frame: 0, end_frame: total });
    expect(fields(root).map((f) => f.value)).toEqual(['00:00:00.000', '00:00:10.000']);
    expect(texts(root, '.duration-label')).toEqual(['Duration: 00:00:10.000']);
    // The first detail follows: the view plus margins at three points per device pixel.
    expect(fake.calls[2]).toEqual({ name: 'generate_waveform_range', args: { channelIndex: 2, startFrame: 0, endFrame: total, numPoints: 3000 } });
    // The main canvas was drawn, the minimap is not shown at full view.
    const drawn = contexts.get(mainCanvas(root))!.calls();
    expect(drawn.some((c) => c.call === 'fillRect' && c.fillStyle === '#154870')).toBe(true);
    expect(root.querySelector('.minimap-canvas')).toBeNull();
  });

  it('keeps the range a generation finds set', async () => {
    setExportRange({ start_frame: 48000, end_frame: 96000 });
    const root = render(WaveformTimeline);
    click(button(root, 'Generate Waveform'));
    await update();
    await update();
    expect(get(exportRange)).toEqual({ start_frame: 48000, end_frame: 96000 });
    expect(fields(root).map((f) => f.value)).toEqual(['00:00:01.000', '00:00:02.000']);
  });

  it('alerts a failed generation and keeps what was shown', async () => {
    fake.handlers.generate_waveform = () => {
      throw 'Validation error: Channel index 9 out of range';
    };
    const root = await shown();
    click(button(root, 'Refresh'));
    await update();
    await update();
    expect(alerts).toEqual(['Waveform generation failed: Validation error: Channel index 9 out of range']);
    expect(button(root, 'Refresh').disabled).toBe(false);
    expect(get(waveformData)!.total_frames).toBe(total);
  });

});

describe('range', () => {
  it('limits a stored range past the recording and writes it back', async () => {
    setWaveform(waveform());
    setExportRange({ start_frame: 400000, end_frame: 900000 });
    const root = render(WaveformTimeline);
    await update();
    expect(get(exportRange)).toEqual({ start_frame: 400000, end_frame: total });
    expect(fields(root).map((f) => f.value)).toEqual(['00:00:08.333', '00:00:10.000']);
  });

  it('takes typed times one frame apart and leaves text that does not read', async () => {
    const root = await shown();
    const [start, end] = fields(root);
    type(start, '2.5');
    expect(get(exportRange)).toEqual({ start_frame: 120000, end_frame: total });
    expect(start.value).toBe('00:00:02.500');
    type(end, '1');
    expect(get(exportRange)).toEqual({ start_frame: 120000, end_frame: 120001 });
    type(start, '1:2:3:4');
    expect(start.value).toBe('1:2:3:4');
    expect(get(exportRange)).toEqual({ start_frame: 120000, end_frame: 120001 });
  });

  it('takes a typed time on Enter, but not on the Enter that ends a composition', async () => {
    const root = await shown();
    const [start] = fields(root);
    start.focus();
    start.value = '2';
    start.dispatchEvent(new Event('input', { bubbles: true }));
    start.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
    start.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, isComposing: true }));
    start.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true }));
    // The field keeps the focus: its change event does not commit either.
    start.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(get(exportRange)).toEqual({ start_frame: 0, end_frame: total });
    start.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    flushSync();
    expect(get(exportRange)).toEqual({ start_frame: 96000, end_frame: total });
    expect(start.value).toBe('00:00:02.000');
  });

  it('drags the start handle on frames, never past the end handle', async () => {
    const root = await shown();
    const canvas = mainCanvas(root);
    mouse(canvas, 'mousedown', 3);
    mouse(window, 'mousemove', 250.3);
    expect(get(exportRange)).toEqual({ start_frame: 120144, end_frame: total });
    mouse(window, 'mousemove', 2000);
    expect(get(exportRange)).toEqual({ start_frame: total - 1, end_frame: total });
    mouse(window, 'mouseup', 2000);
    // The arrow keys now move the selected start handle.
    key('ArrowLeft', { shiftKey: true });
    expect(get(exportRange)).toEqual({ start_frame: total - 101, end_frame: total });
  });

  it('puts the playhead on a marker for a click within 6 px, not for a drag', async () => {
    takeSession(sessionInfo({ total_frames: total, duration_seconds: 10, tags: [{ sample_position: 240000, time_seconds: 5 }] }));
    const root = await shown();
    const canvas = mainCanvas(root);
    mouse(canvas, 'mousedown', 504);
    mouse(window, 'mouseup', 504);
    await wait(30);
    expect(button(root, '▶ Play').disabled).toBe(false);
    fake.handlers.preview_at_frame_streaming = () => null;
    click(button(root, '▶ Play'));
    await update();
    expect(fake.calls.filter((c) => c.name === 'preview_at_frame_streaming')).toEqual([
      { name: 'preview_at_frame_streaming', args: { channelIndex: 0, startFrame: 240000, mode: 'Mono' } },
    ]);
  });

  it('snaps the handles to the edges the back end finds, and leaves them for no answer', async () => {
    const root = await shown();
    const answers: (number | null)[] = [96000, 384000, null];
    fake.handlers.find_signal_edge = () => answers.shift();
    click(button(root, '⇥ Snap'));
    await update();
    const searches = () => fake.calls.filter((c) => c.name === 'find_signal_edge');
    expect(searches().at(-1)).toEqual({
      name: 'find_signal_edge',
      args: { channelIndex: 0, fromFrame: 0, direction: 'onset', threshold: 0.01, searchWindowFrames: total },
    });
    click(button(root, 'Snap ⇤'));
    await update();
    expect(searches().at(-1)!.args).toMatchObject({ fromFrame: total, direction: 'backward' });
    expect(get(exportRange)).toEqual({ start_frame: 96000, end_frame: 384000 });
    click(button(root, '⇥ Snap'));
    await update();
    expect(get(exportRange)).toEqual({ start_frame: 96000, end_frame: 384000 });
    expect(alerts).toEqual([]);
    fake.handlers.find_signal_edge = () => {
      throw 'Validation error: No session loaded';
    };
    click(button(root, 'Snap ⇤'));
    await update();
    expect(alerts).toEqual(['Validation error: No session loaded']);
  });

  it('offers segments between markers and picks one', async () => {
    takeSession(sessionInfo({ total_frames: total, duration_seconds: 10, tags: [{ sample_position: 96000, time_seconds: 2 }] }));
    const root = await shown();
    expect(texts(root, '.tag-segment-select option')).toEqual(['Tag Segments', 'Start → Tag 1 (0:00~0:02)', 'Tag 1 → End (0:02~0:10)']);
    const select = root.querySelector<HTMLSelectElement>('.tag-segment-select')!;
    select.value = '1';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(get(exportRange)).toEqual({ start_frame: 96000, end_frame: total });
    expect(select.value).toBe('');
    expect(button(root, 'Reset Zoom').disabled).toBe(false);
  });

  it('has no segment selector without markers', async () => {
    const root = await shown();
    expect(root.querySelector('.tag-segment-select')).toBeNull();
    expect(button(root, 'Fit Selection').disabled).toBe(true);
    expect(button(root, 'Scroll to Start').disabled).toBe(true);
  });
});

describe('window and keys', () => {
  it('zooms with "+", shows the minimap and fetches a finer detail once', async () => {
    const root = await shown();
    await wait(30);
    const before = fake.names().filter((n) => n === 'generate_waveform_range').length;
    for (let i = 0; i < 8; i++) key('+');
    await wait(30);
    await update();
    expect(root.querySelector('.minimap-canvas')).not.toBeNull();
    expect(button(root, 'Reset Zoom').disabled).toBe(false);
    const fetches = fake.calls.filter((c) => c.name === 'generate_waveform_range').slice(before);
    expect(fetches).toHaveLength(1);
    // Zoom 25.6 around the centre: the view is 18,750 frames, fetched with half of it each side.
    const { startFrame, endFrame } = fetches[0].args as { startFrame: number; endFrame: number };
    expect(endFrame - startFrame).toBeCloseTo(37500, -2);
    expect((startFrame + endFrame) / 2).toBeCloseTo(total / 2, -2);
    click(button(root, 'Reset Zoom'));
    await wait(30);
    expect(root.querySelector('.minimap-canvas')).toBeNull();
  });

  it('plays with Space while a button has the focus, and a canvas press takes the focus away', async () => {
    fake.handlers.preview_at_frame_streaming = () => null;
    const root = await shown();
    mouse(mainCanvas(root), 'mousedown', 250);
    mouse(window, 'mouseup', 250);
    const resetButton = button(root, 'Reset Range');
    resetButton.focus();
    expect(key(' ', {}, resetButton).defaultPrevented).toBe(true);
    await update();
    expect(fake.names()).toContain('preview_at_frame_streaming');
    resetButton.focus();
    mouse(mainCanvas(root), 'mousedown', 300);
    expect(document.activeElement).toBe(document.body);
  });

  it('leaves every key to the field, select or check box it is typed into, and every key to the open name prompt', async () => {
    fake.handlers.preview_at_frame_streaming = () => null;
    const root = await shown();
    // A playhead, so that a Space taken by the timeline would play.
    mouse(mainCanvas(root), 'mousedown', 250);
    mouse(window, 'mouseup', 250);
    const start = fields(root)[0];
    const select = root.querySelector<HTMLSelectElement>('.ref-select')!;
    const checkbox = document.body.appendChild(Object.assign(document.createElement('input'), { type: 'checkbox' }));
    for (const [target, k] of [
      [start, '+'],
      [select, 'ArrowRight'],
      [select, '+'],
      [checkbox, ' '],
      [checkbox, 'ArrowLeft'],
    ] as const) {
      expect(key(k, {}, target).defaultPrevented).toBe(false);
    }
    await update();
    expect(fake.names()).not.toContain('preview_at_frame_streaming');
    checkbox.remove();
    setNamePromptOpen(true);
    expect(key('+').defaultPrevented).toBe(false);
    setNamePromptOpen(false);
    expect(key('+').defaultPrevented).toBe(true);
    expect(key('+', { ctrlKey: true }).defaultPrevented).toBe(false);
  });

  it('draws the first wheel zoom after Generate in the next display frame', async () => {
    const root = render(WaveformTimeline);
    click(button(root, 'Generate Waveform'));
    await update();
    await update();
    await wait(40);
    const ctx = contexts.get(mainCanvas(root))!;
    const before = ctx.log.length;
    mainCanvas(root).dispatchEvent(new WheelEvent('wheel', { deltaY: -100, clientX: 500, bubbles: true, cancelable: true }));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const drawn = ctx.calls().slice(0).filter((c, i) => i >= 0 && c.call === 'fillText' && c.args[0] === '1.3x');
    expect(ctx.log.length).toBeGreaterThan(before);
    expect(drawn.length).toBeGreaterThan(0);
  });

  it('draws the main canvas at the height it is laid out at, which a short window makes smaller', async () => {
    height = 150;
    const root = render(WaveformTimeline);
    click(button(root, 'Generate Waveform'));
    await update();
    await update();
    await wait(40);
    const canvas = mainCanvas(root);
    expect(canvas.height).toBe(150 * (window.devicePixelRatio || 1));
    const background = contexts.get(canvas)!.calls().filter((c) => c.call === 'fillRect' && c.fillStyle === '#154870');
    expect(background.at(-1)!.args).toEqual([0, 0, width, 150]);
  });

  it('draws the minimap\'s overview after Generate, so the first zoom that shows the minimap only copies it', async () => {
    const root = render(WaveformTimeline);
    click(button(root, 'Generate Waveform'));
    await update();
    await update();
    await wait(150);
    // The minimap's two layers: canvases of their own, outside the page.
    const layers = () => [...contexts.entries()].filter(([canvas]) => !canvas.isConnected).map(([, ctx]) => ctx);
    expect(root.querySelector('.minimap-canvas')).toBeNull();
    expect(layers()).toHaveLength(2);
    for (const layer of layers()) expect(layer.calls().filter((c) => c.call === 'fillRect').length).toBeGreaterThan(100);
    const drawnBefore = layers().map((layer) => layer.log.length);

    mainCanvas(root).dispatchEvent(new WheelEvent('wheel', { deltaY: -100, clientX: 500, bubbles: true, cancelable: true }));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const minimap = root.querySelector<HTMLCanvasElement>('.minimap-canvas');
    expect(minimap).not.toBeNull();
    expect(layers().map((layer) => layer.log.length)).toEqual(drawnBefore);
    expect(contexts.get(minimap!)!.calls().filter((c) => c.call === 'drawImage').length).toBeGreaterThan(0);
  });

  it('takes a right-button press as any press, and keeps the page\'s menu off the canvases', async () => {
    const root = await shown();
    expect(button(root, '▶ Play').disabled).toBe(true);
    mouse(mainCanvas(root), 'mousedown', 250, { button: 2 });
    mouse(window, 'mouseup', 250, { button: 2 });
    expect(button(root, '▶ Play').disabled).toBe(false);
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    mainCanvas(root).dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
  });

  it('ignores keys before a waveform exists', () => {
    render(WaveformTimeline);
    expect(key('+').defaultPrevented).toBe(false);
  });
});

describe('playback', () => {
  it('moves the playhead on the main canvas alone while playing', async () => {
    fake.handlers.preview_at_frame_streaming = () => null;
    const root = await shown();
    for (let i = 0; i < 4; i++) key('+');
    mouse(mainCanvas(root), 'mousedown', 500);
    mouse(window, 'mouseup', 500);
    await wait(40);
    const minimap = contexts.get(root.querySelector<HTMLCanvasElement>('.minimap-canvas')!)!;
    const main = contexts.get(mainCanvas(root))!;
    const [minimapBefore, mainBefore] = [minimap.log.length, main.log.length];
    click(button(root, '▶ Play'));
    await update();
    await wait(120);
    expect(main.log.length).toBeGreaterThan(mainBefore);
    expect(minimap.log.length).toBe(minimapBefore);
  });

  it('plays from the playhead, stops with the button, and alerts a rejected call', async () => {
    const root = await shown();
    expect(button(root, '▶ Play').disabled).toBe(true);
    mouse(mainCanvas(root), 'mousedown', 250);
    mouse(window, 'mouseup', 250);
    fake.handlers.preview_at_frame_streaming = () => {
      throw 'Audio playback error: no device';
    };
    click(button(root, '▶ Play'));
    await update();
    expect(alerts).toEqual(['Audio playback error: no device']);
    expect(get(previewingChannel)).toBeNull();
    fake.handlers.preview_at_frame_streaming = () => null;
    fake.handlers.stop_preview = () => null;
    key(' ');
    await update();
    expect(fake.calls.filter((c) => c.name === 'preview_at_frame_streaming').at(-1)!.args).toMatchObject({ startFrame: 120000 });
    expect(get(previewingChannel)).toBe(0);
    await wait(40);
    click(button(root, '■ Stop'));
    await update();
    expect(fake.names().filter((n) => n === 'stop_preview')).toHaveLength(1);
    expect(get(previewingChannel)).toBeNull();
  });
});
