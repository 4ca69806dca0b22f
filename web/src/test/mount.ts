import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach } from 'vitest';
import { settle } from './fakeBridge';

const mounted: Record<string, unknown>[] = [];

afterEach(() => {
  while (mounted.length) unmount(mounted.pop()!);
});

// Mounts a component into a fresh element of the document; unmounted after the test.
export function render<P extends Record<string, unknown>>(component: Component<P>, props?: P): HTMLElement {
  const target = document.createElement('div');
  document.body.appendChild(target);
  mounted.push(mount(component, { target, props: props ?? ({} as P) }));
  flushSync();
  return target;
}

// Lets pending answers arrive, then brings the DOM up to date.
export async function update(): Promise<void> {
  await settle();
  flushSync();
}

export function click(element: Element | null): void {
  if (!element) throw new Error('nothing to click');
  (element as HTMLElement).click();
  flushSync();
}

export function texts(root: ParentNode, selector: string): string[] {
  return [...root.querySelectorAll(selector)].map((e) => (e.textContent ?? '').trim());
}

export function button(root: ParentNode, text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find((b) => (b.textContent ?? '').trim() === text);
  if (!found) throw new Error(`no button "${text}" in ${texts(root, 'button').join(' | ')}`);
  return found;
}
