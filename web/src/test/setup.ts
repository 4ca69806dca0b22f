import { afterEach } from 'vitest';
import { resetStores } from './stores';

// jsdom lays nothing out, so sizes never change; the components only need the observer to exist.
class StillResizeObserver {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}
globalThis.ResizeObserver ??= StillResizeObserver as unknown as typeof ResizeObserver;

afterEach(() => {
  resetStores();
  delete window.__veldrane;
  document.body.innerHTML = '';
});
