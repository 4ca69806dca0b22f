import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import ExportPanel from './ExportPanel.svelte';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { button, click, render, texts, update } from '../test/mount';
import { mono, sessionInfo } from '../test/stores';
import {
  appPhase,
  exportProgress,
  exportProgressed,
  isExporting,
  resetStores,
  session,
  setTracks,
  takeSession,
} from '../lib/stores';

let fake: FakeBridge;
let finishExport: (value: unknown) => void;
beforeEach(() => {
  localStorage.clear();
  fake = installFakeBridge();
  takeSession(sessionInfo());
  setTracks([mono(0, 'Kick'), mono(1, 'Snare')]);
  fake.handlers['dialog|open'] = () => '/out';
  fake.handlers.check_duplicate_names = () => [];
  fake.handlers.update_track_config = () => null;
  fake.handlers.export_tracks = () => new Promise((resolve) => (finishExport = resolve));
  fake.handlers.reveal_in_finder = () => null;
});

const startButton = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('.export-btn')!;
const radios = (root: HTMLElement, group: string) => [...root.querySelectorAll<HTMLInputElement>(`.${group} input[type=radio]`)];
const controls = (root: HTMLElement) => [...root.querySelectorAll<HTMLInputElement | HTMLButtonElement>('input:not([readonly]), button')];

async function pickFolder(root: HTMLElement) {
  click(button(root, 'Browse'));
  await update();
}

describe('ExportPanel form', () => {
  it('starts with the date suffix, the stored format and Start disabled until a folder is picked', async () => {
    localStorage.setItem('veldrane.outputFormat', 'float32');
    const root = render(ExportPanel);
    expect(texts(root, '.suffix-option')).toEqual(['None', 'Date (20261214)', 'Custom']);
    expect(radios(root, 'suffix-option').map((r) => r.checked)).toEqual([false, true, false]);
    expect(radios(root, 'format-option').map((r) => r.checked)).toEqual([false, true, false]);
    expect(texts(root, '.filename-preview code')).toEqual(['Kick_20261214.wav']);
    expect(startButton(root).disabled).toBe(true);
    await pickFolder(root);
    expect(root.querySelector<HTMLInputElement>('.folder-input input')!.value).toBe('/out');
    expect(startButton(root).disabled).toBe(false);
  });

  it('stores a valid format at once and every change after', () => {
    localStorage.setItem('veldrane.outputFormat', 'mp3');
    const root = render(ExportPanel);
    expect(localStorage.getItem('veldrane.outputFormat')).toBe('int24');
    click(radios(root, 'format-option')[2]);
    expect(localStorage.getItem('veldrane.outputFormat')).toBe('int32');
  });

  it('marks the int32 hint as a warning', () => {
    const root = render(ExportPanel);
    expect([...root.querySelectorAll('.format-hint')].map((h) => h.classList.contains('warn'))).toEqual([false, false, true]);
  });

  it('previews a custom suffix trimmed, and none for blanks', () => {
    const root = render(ExportPanel);
    click(radios(root, 'suffix-option')[2]);
    const input = root.querySelector<HTMLInputElement>('.suffix-custom-input')!;
    input.value = '  take 2 ';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(texts(root, '.filename-preview code')).toEqual(['Kick_take 2.wav']);
    input.value = '   ';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(texts(root, '.filename-preview code')).toEqual(['Kick.wav']);
  });

  it('shows YYYYMMDD without a recording date', () => {
    resetStores();
    const root = render(ExportPanel);
    expect(texts(root, '.suffix-option')[1]).toBe('Date (YYYYMMDD)');
  });
});

describe('ExportPanel export', () => {
  it('locks every control from the press until the export ends, and shows progress', async () => {
    const root = render(ExportPanel);
    await pickFolder(root);
    click(startButton(root));
    await update();
    expect(get(isExporting)).toBe(true);
    expect(startButton(root).textContent?.trim()).toBe('Exporting...');
    expect(controls(root).every((c) => c.disabled)).toBe(true);
    expect(root.querySelector('.progress-section')!.classList.contains('absent')).toBe(true);
    exportProgressed({ current_track: '', track_number: 0, total_tracks: 2, frames_written: 1, total_frames: 2, percent: 37.5, bytes_written: 851_753_779, total_bytes: 2_254_857_830 });
    flushSync();
    expect(texts(root, '.progress-text')).toEqual(['37.5% — 812.3 MB / 2.10 GB']);
    expect(root.querySelector<HTMLElement>('.progress-fill')!.style.width).toBe('37.5%');
    expect(root.querySelector('.progress-fill.complete')).toBeNull();
    exportProgressed({ ...get(exportProgress)!, percent: 100 });
    flushSync();
    expect(root.querySelector('.progress-fill.complete')).not.toBeNull();
    finishExport({ files: ['Kick_20261214.wav', 'Snare_20261214.wav'], total_files: 2 });
    await update();
    expect(texts(root, '.done-section h2')).toEqual(['Export Complete']);
    expect(texts(root, '.done-msg')).toEqual(['2 file(s) exported to:']);
    expect(texts(root, '.path')).toEqual(['/out']);
    expect(texts(root, '.file-tag')).toEqual(['Kick_20261214.wav', 'Snare_20261214.wav']);
  });

  it('ignores a second press while the duplicate question is open', async () => {
    fake.handlers.check_duplicate_names = () => ['Kick'];
    let answer: (v: unknown) => void = () => {};
    fake.handlers['dialog|ask'] = () => new Promise((resolve) => (answer = resolve));
    const root = render(ExportPanel);
    await pickFolder(root);
    click(startButton(root));
    await update();
    expect(startButton(root).disabled).toBe(true);
    expect(button(root, 'Back').disabled).toBe(true);
    startButton(root).dispatchEvent(new MouseEvent('click'));
    answer(true);
    await update();
    await update();
    expect(fake.names().filter((n) => n === 'check_duplicate_names')).toHaveLength(1);
    expect(fake.names().filter((n) => n === 'export_tracks')).toHaveLength(1);
  });

  it('shows a failed export and unlocks the form', async () => {
    fake.handlers.export_tracks = () => {
      throw 'Export error: No space left on device (os error 28)';
    };
    const root = render(ExportPanel);
    await pickFolder(root);
    click(startButton(root));
    await update();
    await update();
    expect(texts(root, '.error')).toEqual(['Export failed: Export error: No space left on device (os error 28)']);
    expect(startButton(root).disabled).toBe(false);
  });

  it('offers the folder, the track list and a new session when done', async () => {
    const root = render(ExportPanel);
    await pickFolder(root);
    click(startButton(root));
    await update();
    finishExport({ files: ['Kick.wav'], total_files: 1 });
    await update();
    fake.handlers.reveal_in_finder = () => {
      throw 'IO error: no file manager';
    };
    click(button(root, 'Open in Finder'));
    await update();
    expect(fake.calls.at(-1)).toEqual({ name: 'reveal_in_finder', args: { path: '/out' } });
    expect(texts(root, '.error')).toEqual(['Could not open folder: IO error: no file manager']);
    click(button(root, 'Back to Configure'));
    expect(get(appPhase)).toBe('configure');
    click(button(root, 'New Session'));
    expect(get(appPhase)).toBe('load');
  });
});
