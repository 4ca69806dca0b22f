import { describe, expect, it } from 'vitest';
import App from './App.svelte';
import { installFakeBridge } from './test/fakeBridge';
import { render, texts, update } from './test/mount';
import {
  chooseLanguage,
  goTo,
  locale,
} from './lib/stores';
import { flushSync } from 'svelte';

describe('App header', () => {
  it('shows the title, then the version behind the letter v once the query answers', async () => {
    const fake = installFakeBridge();
    let answer: (value: unknown) => void = () => {};
    fake.handlers['app|version'] = () => new Promise((resolve) => (answer = resolve));
    const target = render(App);
    expect(target.querySelector('h1')?.textContent?.trim()).toBe('Veldrane');
    expect(target.querySelector('.version')).toBeNull();
    answer('1.1.1');
    await update();
    expect(target.querySelector('.version')?.textContent).toBe('v1.1.1');
  });

  it('shows no version label when the query fails', async () => {
    const fake = installFakeBridge();
    fake.handlers['app|version'] = () => {
      throw 'Command app|version not allowed by ACL';
    };
    const target = render(App);
    await update();
    expect(target.querySelector('.version')).toBeNull();
  });
});

describe('phase indicator', () => {
  it.each([
    ['load', ['active', '', ''], 0],
    ['configure', ['done', 'active', ''], 1],
    ['export', ['done', 'done', 'active'], 2],
  ] as const)('in %s', (phase, states, checks) => {
    installFakeBridge().handlers['app|version'] = () => '1.1.1';
    goTo(phase);
    const target = render(App);
    const steps = [...target.querySelectorAll('.phase-step')];
    expect(steps.map((s) => (s.classList.contains('active') ? 'active' : s.classList.contains('done') ? 'done' : ''))).toEqual(states);
    expect(target.querySelectorAll('.phase-step .phase-check')).toHaveLength(checks);
    expect(texts(target, '.phase-separator')).toEqual(['›', '›']);
  });

  it('shows only the current view', () => {
    installFakeBridge().handlers['app|version'] = () => '1.1.1';
    const target = render(App);
    expect(target.querySelector('.folder-select')).not.toBeNull();
    goTo('export');
    flushSync();
    expect(target.querySelector('.folder-select')).toBeNull();
    expect(target.querySelector('.export-panel')).not.toBeNull();
  });

  it('speaks Korean when the locale is Korean, the title staying Veldrane', () => {
    installFakeBridge().handlers['app|version'] = () => '1.1.1';
    chooseLanguage('ko');
    const target = render(App);
    expect(texts(target, '.phase-step')).toEqual(['1. 불러오기', '2. 설정', '3. 내보내기']);
    expect(target.querySelector('h1')?.textContent?.trim()).toBe('Veldrane');
  });
});
