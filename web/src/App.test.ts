import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import App from './App.svelte';
import type { VeldraneBridge } from './lib/bridge';

function bridgeAnswering(version: Promise<unknown>): VeldraneBridge {
  return {
    invoke: (name) => (name === 'app|version' ? version : Promise.reject(`Command ${name} not found`)),
    openChannel: () => 1,
    closeChannel: () => {},
  };
}

let app: Record<string, unknown> | null = null;

afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
  delete window.__veldrane;
});

function mountApp(): HTMLElement {
  const target = document.createElement('div');
  document.body.appendChild(target);
  app = mount(App, { target });
  flushSync();
  return target;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('App header', () => {
  it('shows the title, then the version behind the letter v once the query answers', async () => {
    let answer: (value: unknown) => void = () => {};
    window.__veldrane = bridgeAnswering(new Promise((resolve) => (answer = resolve)));
    const target = mountApp();
    expect(target.querySelector('h1')?.textContent?.trim()).toBe('Veldrane');
    expect(target.querySelector('.version')).toBeNull();
    answer('1.1.1');
    await settle();
    flushSync();
    expect(target.querySelector('.version')?.textContent).toBe('v1.1.1');
  });

  it('shows no version label when the query fails', async () => {
    window.__veldrane = bridgeAnswering(Promise.reject('Command app|version not allowed by ACL'));
    const target = mountApp();
    await settle();
    flushSync();
    expect(target.querySelector('.version')).toBeNull();
  });
});
