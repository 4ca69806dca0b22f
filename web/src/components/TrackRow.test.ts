import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import TrackRow from './TrackRow.svelte';
import NamePrompt from './NamePrompt.svelte';
import { render } from '../test/mount';
import { mono } from '../test/stores';
import type { TrackConfig } from '../lib/types';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// Two rows in one container, as the track list lays them out.
function rows(onUpdate: (track: TrackConfig) => void = () => {}) {
  const first = render(TrackRow, { track: mono(0, 'Kick'), onUpdate }).querySelector('.track-row')!;
  const second = render(TrackRow, { track: mono(1, 'Snare'), onUpdate }).querySelector('.track-row')!;
  first.after(second);
  return [first, second].map((row) => row.querySelector<HTMLInputElement>('.name-input')!);
}

// Enter typed while a Korean syllable is being composed, as WebKit sends it.
function composingEnter(field: HTMLInputElement): KeyboardEvent {
  field.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true, data: '' }));
  field.dispatchEvent(new CompositionEvent('compositionupdate', { bubbles: true, data: '한' }));
  const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, isComposing: true });
  field.dispatchEvent(enter);
  field.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: '한' }));
  flushSync();
  return enter;
}

describe('a track row', () => {
  it('names every control for assistive technology and tests', () => {
    render(TrackRow, { track: mono(2, 'Bass'), onUpdate: () => {} });
    const labels = [...document.querySelectorAll('.track-row [aria-label]')].map((e) => e.getAttribute('aria-label'));
    expect(labels).toEqual(['Export Ch 3', 'Preview position of Ch 3', 'Preview Ch 3', 'Name of Ch 3', 'Mode of Ch 3']);
  });

  it('keeps showing the mode its track holds when a choice is not taken', async () => {
    render(TrackRow, { track: mono(0, 'Kick'), onUpdate: () => {} });
    const select = document.querySelector<HTMLSelectElement>('.mode-select')!;
    await settle();
    expect(select.value).toBe('Mono');
    select.value = 'StereoLeft';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    flushSync();
    expect(select.value).toBe('Mono');
  });

  it('moves to the next name on Enter, but not on the Enter that ends a composition', () => {
    const [first, second] = rows();
    first.focus();
    expect(composingEnter(first).defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(first);
    first.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(document.activeElement).toBe(second);
  });
});

describe('the name prompt', () => {
  it('answers on Enter, but not on the Enter that ends a composition', () => {
    const answers: (string | null)[] = [];
    render(NamePrompt, { label: 'Snapshot name', initial: '', onAnswer: (name: string | null) => answers.push(name) });
    const input = document.querySelector<HTMLInputElement>('.name-prompt-input')!;
    input.value = '공연';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    composingEnter(input);
    expect(answers).toEqual([]);
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(answers).toEqual(['공연']);
  });
});
