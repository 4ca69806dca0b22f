import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import TrackList from './TrackList.svelte';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { button, click, render, texts, update } from '../test/mount';
import { mono, sessionInfo } from '../test/stores';
import {
  appPhase,
  chooseLanguage,
  exportRange,
  goTo,
  overviewsArrived,
  overviewsFailed,
  overviewsRequested,
  session,
  setExportRange,
  setSnapshots,
  setTracks,
  snapshots,
  takeSession,
  tracks,
} from '../lib/stores';

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  takeSession(sessionInfo({ total_channels: 4, duration_seconds: 3725.9, sample_rate: 44100, sd1_file_count: 3 }));
  setTracks(get(session)!.tracks);
  goTo('configure');
});

const select = (root: HTMLElement) => root.querySelector<HTMLSelectElement>('.snapshot-select')!;
const snap = (name: string) => ({ name, created_at: '', start_frame: 0, end_frame: 100, ref_channel: 0, tracks: [] });

function choose(element: HTMLSelectElement, value: string) {
  element.value = value;
  element.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

describe('TrackList layout', () => {
  it('shows the session line, one row per track and the export count', () => {
    const root = render(TrackList);
    expect(texts(root, '.stat')).toEqual(['4ch', '44.1kHz', '24bit', '1h 2m 5s']);
    expect(texts(root, '.file-count')).toEqual(['SD1: 3 file(s)']);
    expect(root.querySelectorAll('.track-scroll .track-row')).toHaveLength(4);
    expect(texts(root, '.count')).toEqual(['4 tracks to export']);
    expect(button(root, 'Export 4 Track(s)').disabled).toBe(false);
    expect(texts(root, '.track-header span').slice(0, 3)).toEqual(['', 'Ch', 'PREVIEW(10s)']);
  });

  it('names both cards of a two-card session', () => {
    takeSession(sessionInfo({ sd2_folder: '/rec/B', sd1_file_count: 3, sd2_file_count: 2 }));
    const root = render(TrackList);
    expect(texts(root, '.file-count')).toEqual(['SD1: 3 file(s) | SD2: 2 file(s)']);
  });

  it('disables Export with nothing to export and counts a pair once', () => {
    setTracks([{ index: 0, name: 'OH', mode: 'StereoLeft', enabled: true }, { index: 1, name: 'OH', mode: 'StereoRight', enabled: true }, mono(2, 'x', false)]);
    const root = render(TrackList);
    expect(texts(root, '.count')).toEqual(['1 tracks to export']);
    click(button(root, 'Deselect All'));
    expect(texts(root, '.count')).toEqual(['0 tracks to export']);
    expect(button(root, 'Export 0 Track(s)').disabled).toBe(true);
  });

  it('keeps the toolbar room for the largest count the list can reach, hidden from assistive technology', () => {
    setTracks(Array.from({ length: 12 }, (_, i) => mono(i, `T${i}`, i < 3)));
    const root = render(TrackList);
    expect(texts(root, '.count')).toEqual(['3 tracks to export']);
    expect(texts(root, '.toolbar-right .count-room')).toEqual(['12 tracks to export']);
    expect(root.querySelector('.count-room')!.getAttribute('aria-hidden')).toBe('true');
  });

  it('enables Disable Empty only once the overview is there', () => {
    overviewsRequested();
    const root = render(TrackList);
    const disableEmpty = button(root, 'Disable Empty');
    expect([disableEmpty.disabled, disableEmpty.title]).toEqual([true, 'Waiting for waveform analysis…']);
    overviewsArrived([[0], [1], [1], [1]]);
    flushSync();
    expect([disableEmpty.disabled, disableEmpty.title]).toEqual([false, '']);
    click(disableEmpty);
    expect(root.querySelectorAll('.track-row.disabled')).toHaveLength(1);
  });

  it('says so in the tooltip when the overview failed', () => {
    overviewsRequested();
    const root = render(TrackList);
    overviewsFailed('Validation error: No session loaded');
    flushSync();
    const disableEmpty = button(root, 'Disable Empty');
    expect([disableEmpty.disabled, disableEmpty.title]).toEqual([true, 'Waveform analysis failed: Validation error: No session loaded']);
  });

  it.each([
    ['en', 'The two cards differ in length (1m 0s and 3m 0s): they may come from different recordings.'],
    ['ko', '두 카드의 녹음 길이가 다릅니다(1m 0s, 3m 0s). 서로 다른 녹음일 수 있습니다.'],
  ] as const)('warns in %s when the two cards differ in length, until dismissed', (language, text) => {
    chooseLanguage(language);
    takeSession(sessionInfo({ sd2_folder: '/rec/B', sd1_total_frames: 60 * 48000, sd2_total_frames: 180 * 48000, total_frames: 180 * 48000 }));
    const root = render(TrackList);
    expect(texts(root, '.length-banner .mismatch-text')).toEqual([text]);
    click(root.querySelector('.length-banner button'));
    expect(root.querySelector('.length-banner')).toBeNull();
  });

  it('gives no length warning for two cards of one length', () => {
    takeSession(sessionInfo({ sd2_folder: '/rec/B', sd1_total_frames: 480000, sd2_total_frames: 480000 }));
    expect(render(TrackList).querySelector('.length-banner')).toBeNull();
  });

  // Cards of one recording may end a few frames apart; whole seconds apart, the printed lengths differ.
  const second = 48000;
  it.each([
    ['100 frames apart', 180 * second, 180 * second + 100, null],
    ['a frame short of a second apart, across a whole second', 180 * second + 24000, 181 * second + 23999, null],
    ['a frame short of a second apart, the first longer', 181 * second + 47998, 180 * second + 47999, null],
    ['one second apart, across a whole second', 180 * second + 24000, 181 * second + 24000, ['3m 0s', '3m 1s']],
    ['one second apart, the first longer', 181 * second + 47999, 180 * second + 47999, ['3m 1s', '3m 0s']],
    ['one second apart on whole seconds', 59 * second, 60 * second, ['59s', '1m 0s']],
  ] as const)('warns about card lengths %s only when they differ by a second or more', (_name, sd1, sd2, lengths) => {
    takeSession(sessionInfo({ sd2_folder: '/rec/B', sd1_total_frames: sd1, sd2_total_frames: sd2, total_frames: Math.max(sd1, sd2) }));
    const shown = texts(render(TrackList), '.length-banner .mismatch-text');
    expect(shown).toEqual(lengths ? [`The two cards differ in length (${lengths[0]} and ${lengths[1]}): they may come from different recordings.`] : []);
  });

  it('puts every notice in the page between the toolbar and the header, none over the rows', async () => {
    takeSession(sessionInfo({ file_count_mismatch: true, sd2_folder: '/rec/B', sd1_total_frames: 60 * second, sd2_total_frames: 180 * second }));
    const root = render(TrackList);
    click(button(root, 'Save current settings'));
    document.getElementById('name-prompt-input')!.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'Enter' }));
    await update();
    const notices = [...root.querySelectorAll('.mismatch-banner, .length-banner, .snapshot-error')];
    expect(notices).toHaveLength(3);
    const toolbar = root.querySelector('.toolbar')!;
    const header = root.querySelector('.track-header')!;
    for (const notice of notices) {
      expect(toolbar.compareDocumentPosition(notice) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
      expect(notice.compareDocumentPosition(header) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
  });

  it('shows the file-count warning until dismissed', () => {
    takeSession(sessionInfo({ file_count_mismatch: true }));
    const root = render(TrackList);
    expect(texts(root, '.mismatch-text')).toEqual(['WAV file count differs from SE_LOG.BIN record. Files may be missing.']);
    click(root.querySelector('.mismatch-banner button'));
    expect(root.querySelector('.mismatch-banner')).toBeNull();
  });

  it('goes back to loading without calling anything', () => {
    const root = render(TrackList);
    click(button(root, 'Back'));
    expect(get(appPhase)).toBe('load');
    expect(fake.calls).toEqual([]);
  });
});

describe('snapshot selector', () => {
  it('is disabled with one placeholder while there are no snapshots', () => {
    const root = render(TrackList);
    expect(select(root).disabled).toBe(true);
    expect(texts(select(root), 'option')).toEqual(['No saved snapshots']);
    expect(root.querySelector('[aria-label="Rename"]')).toBeNull();
  });

  it('applies a chosen snapshot and offers rename and delete for it', () => {
    setSnapshots([snap('Soundcheck'), snap('Show')]);
    const root = render(TrackList);
    expect(texts(select(root), 'option')).toEqual(['— Select —', 'Soundcheck', 'Show']);
    choose(select(root), 'Show');
    expect(get(exportRange)).toEqual({ start_frame: 0, end_frame: 100 });
    expect(root.querySelector('[aria-label="Rename"]')?.getAttribute('title')).toBe('Rename');
    expect(root.querySelector('.btn-icon--danger')?.getAttribute('aria-label')).toBe('Delete');
    choose(select(root), '');
    expect(root.querySelector('[aria-label="Rename"]')).toBeNull();
  });

  it('asks for a name in the prompt and shows that no range is set', async () => {
    const root = render(TrackList);
    click(button(root, 'Save current settings'));
    const input = document.getElementById('name-prompt-input') as HTMLInputElement;
    expect(document.querySelector('.name-prompt')?.getAttribute('role')).toBe('dialog');
    expect(texts(document, '.name-prompt-label')).toEqual(['Snapshot name']);
    expect(input.value).not.toBe('');
    input.value = '  Encore ';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'Enter' }));
    await update();
    expect(document.querySelector('.name-prompt')).toBeNull();
    expect(texts(root, '.snapshot-error span')).toEqual(['No range is set.']);
  });

  it.each([
    ['Cancel', (input: HTMLInputElement) => click(button(document, 'Cancel'))],
    ['Escape', (input: HTMLInputElement) => input.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'Escape' }))],
    ['a click on the backdrop', () => click(document.querySelector('.name-prompt-overlay'))],
    [
      'a blank name',
      (input: HTMLInputElement) => {
        input.value = '   ';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        click(button(document, 'OK'));
      },
    ],
  ])('closes the prompt without an answer on %s', async (_name, answer) => {
    setExportRange({ start_frame: 0, end_frame: 10 });
    const root = render(TrackList);
    click(button(root, 'Save current settings'));
    answer(document.getElementById('name-prompt-input') as HTMLInputElement);
    await update();
    expect(document.querySelector('.name-prompt')).toBeNull();
    expect(fake.calls).toEqual([]);
    expect(root.querySelector('.snapshot-error')).toBeNull();
  });

  it('keeps the prompt open on a click inside its box', () => {
    const root = render(TrackList);
    click(button(root, 'Save current settings'));
    click(document.querySelector('.name-prompt'));
    expect(document.querySelector('.name-prompt')).not.toBeNull();
  });
});

describe('track rows', () => {
  it('pairs the next row when a row turns stereo, locking the right half', async () => {
    const root = render(TrackList);
    const modeSelect = root.querySelectorAll<HTMLSelectElement>('.mode-select')[1];
    choose(modeSelect, 'StereoLeft');
    await update();
    const right = root.querySelectorAll('.track-row')[2];
    expect(right.classList.contains('stereo-right')).toBe(true);
    expect(right.querySelector<HTMLInputElement>('.checkbox-cell input')!.disabled).toBe(true);
    expect(right.querySelector<HTMLInputElement>('.name-input')!.readOnly).toBe(true);
    expect(right.querySelector<HTMLSelectElement>('.mode-select')!.disabled).toBe(true);
    expect(right.querySelector<HTMLSelectElement>('.mode-select')!.selectedIndex).toBe(-1);
    expect(right.querySelector<HTMLInputElement>('.name-input')!.value).toBe('Ch2');
  });

  it('locks a disabled row but keeps its checkbox', () => {
    setTracks([mono(0, 'off', false)]);
    const root = render(TrackList);
    const row = root.querySelector('.track-row')!;
    expect(row.classList.contains('disabled')).toBe(true);
    expect(row.querySelector<HTMLInputElement>('.seek-slider')!.disabled).toBe(true);
    expect(row.querySelector<HTMLButtonElement>('.preview-btn')!.disabled).toBe(true);
    expect(row.querySelector<HTMLInputElement>('.name-input')!.classList.contains('input-disabled')).toBe(true);
    expect(row.querySelector<HTMLSelectElement>('.mode-select')!.disabled).toBe(true);
    click(row.querySelector('.checkbox-cell input'));
    expect(get(tracks)[0].enabled).toBe(true);
  });

  it('renames on every keystroke and moves between name fields with Enter and the arrows', () => {
    const root = render(TrackList);
    const names = () => [...root.querySelectorAll<HTMLInputElement>('.name-input')];
    names()[0].value = 'Kick In';
    names()[0].dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(get(tracks)[0].name).toBe('Kick In');
    names()[0].focus();
    names()[0].dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'Enter', cancelable: true }));
    expect(document.activeElement).toBe(names()[1]);
    names()[1].dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'ArrowUp', cancelable: true }));
    expect(document.activeElement).toBe(names()[0]);
    names()[0].dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'ArrowUp', cancelable: true }));
    expect(document.activeElement).toBe(names()[0]);
    names()[3].focus();
    names()[3].dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'ArrowDown', cancelable: true }));
    expect(document.activeElement).toBe(names()[3]);
  });

  it('labels the channel and shows the preview position as a time', () => {
    const root = render(TrackList);
    const row = root.querySelectorAll('.track-row')[2];
    expect(texts(row, '.ch-label')).toEqual(['Ch 3']);
    const slider = row.querySelector<HTMLInputElement>('.seek-slider')!;
    slider.value = '50';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(slider.title).toBe('31:02');
    slider.dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: -100, shiftKey: true, cancelable: true }));
    flushSync();
    expect(slider.value).toBe('50.1');
  });
});
