import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import FolderSelect from './FolderSelect.svelte';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { button, click, render, texts, update } from '../test/mount';
import { sessionInfo } from '../test/stores';
import {
  appPhase,
} from '../lib/stores';

let fake: FakeBridge;
let picks: (string | null)[];
beforeEach(() => {
  fake = installFakeBridge();
  picks = [];
  fake.handlers['dialog|open'] = () => picks.shift() ?? null;
  fake.handlers.list_snapshots = () => [];
  fake.handlers.generate_all_waveforms = () => ({ peaks: [], num_points: 200, total_frames: 0 });
});

const loadButton = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('.load-btn')!;
const modeBox = (root: HTMLElement) => root.querySelector<HTMLInputElement>('.mode-toggle input[type=checkbox]')!;
const fields = (root: HTMLElement) => [...root.querySelectorAll<HTMLInputElement>('.folder-input input[type=text]')];

async function browse(root: HTMLElement, row: number, path: string | null) {
  picks.push(path);
  click(root.querySelectorAll('.folder-input button')[row]);
  await update();
}

describe('FolderSelect', () => {
  it('starts empty with Load disabled and the second card\'s row hidden in its place', () => {
    const root = render(FolderSelect);
    expect(texts(root, 'h2')).toEqual(['Load Recording Session']);
    expect(texts(root, '.label')).toEqual(['Recording Folder', 'SD Card 2 (Ch 33-64)']);
    expect(fields(root).map((f) => [f.value, f.readOnly, f.placeholder])).toEqual([
      ['', true, 'Select folder...'],
      ['', true, 'Select folder...'],
    ]);
    expect([...root.querySelectorAll('.folder-row')].map((row) => row.classList.contains('absent'))).toEqual([false, true]);
    expect(loadButton(root).disabled).toBe(true);
    expect(root.querySelector('.error')).toBeNull();
  });

  it('takes the folder from the dialog; a cancelled dialog changes nothing', async () => {
    const root = render(FolderSelect);
    await browse(root, 0, '/rec/A');
    expect(fake.calls[0].args).toEqual({ directory: true, multiple: false, filters: [] });
    await browse(root, 0, null);
    expect(fields(root)[0].value).toBe('/rec/A');
    expect(loadButton(root).disabled).toBe(false);
  });

  it('in 64-channel mode shows the second row and needs both folders', async () => {
    const root = render(FolderSelect);
    await browse(root, 0, '/rec/A');
    click(modeBox(root));
    expect(texts(root, '.label')).toEqual(['SD Card 1 (Ch 1-32)', 'SD Card 2 (Ch 33-64)']);
    expect(loadButton(root).disabled).toBe(true);
    await browse(root, 1, '/rec/B');
    expect(loadButton(root).disabled).toBe(false);
    click(modeBox(root));
    expect(root.querySelectorAll('.folder-row.absent')).toHaveLength(1);
    click(modeBox(root));
    expect(fields(root)[1].value).toBe('/rec/B');
  });

  it('loads, says Loading... meanwhile, and moves on to the configure step', async () => {
    let answer: (v: unknown) => void = () => {};
    fake.handlers.load_session = () => new Promise((resolve) => (answer = resolve));
    const root = render(FolderSelect);
    await browse(root, 0, '/rec/A');
    click(loadButton(root));
    expect(loadButton(root).textContent?.trim()).toBe('Loading...');
    expect(loadButton(root).disabled).toBe(true);
    expect(button(root, 'Browse').disabled).toBe(false);
    expect(modeBox(root).disabled).toBe(false);
    answer(sessionInfo());
    await update();
    expect(fake.calls.find((c) => c.name === 'load_session')?.args).toEqual({ sd1Path: '/rec/A', sd2Path: null });
    expect(get(appPhase)).toBe('configure');
  });

  it('shows a rejection as it came and lets the user try again', async () => {
    fake.handlers.load_session = () => {
      throw 'Validation error: No WAV files found in /rec/A';
    };
    const root = render(FolderSelect);
    await browse(root, 0, '/rec/A');
    click(loadButton(root));
    await update();
    expect(texts(root, '.error')).toEqual(['Validation error: No WAV files found in /rec/A']);
    expect(loadButton(root).disabled).toBe(false);
    expect(get(appPhase)).toBe('load');
  });

  it('turns 64-channel mode on for the first card of a two-card recording loaded alone', async () => {
    fake.handlers.load_session = () => sessionInfo({ recording_mode: 'DualSdCard1' });
    const root = render(FolderSelect);
    await browse(root, 0, '/rec/A');
    click(loadButton(root));
    await update();
    expect(modeBox(root).checked).toBe(true);
    expect(fields(root).map((f) => f.value)).toEqual(['/rec/A', '']);
    expect(texts(root, '.error')).toEqual(['64-channel recording detected. Please also select the SD Card 2 folder.']);
    expect(loadButton(root).disabled).toBe(true);
    expect(get(appPhase)).toBe('load');
  });

  it('refuses swapped cards', async () => {
    fake.handlers.load_session = () => sessionInfo({ recording_mode: 'DualSdCard2' });
    const root = render(FolderSelect);
    await browse(root, 0, '/rec/B');
    click(modeBox(root));
    await browse(root, 1, '/rec/A');
    click(loadButton(root));
    await update();
    expect(fake.calls.find((c) => c.name === 'load_session')?.args).toEqual({ sd1Path: '/rec/B', sd2Path: '/rec/A' });
    expect(texts(root, '.error')[0]).toMatch(/^SD1 and SD2 folders appear to be swapped\./);
  });

  it('clears the message when a new load starts', async () => {
    fake.handlers.load_session = () => {
      throw 'x';
    };
    const root = render(FolderSelect);
    await browse(root, 0, '/rec/A');
    click(loadButton(root));
    await update();
    fake.handlers.load_session = () => new Promise(() => {});
    click(loadButton(root));
    flushSync();
    expect(root.querySelector('.error')).toBeNull();
  });
});
