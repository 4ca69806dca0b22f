import { derived, get, writable, type Readable } from 'svelte/store';
import { openDialog } from './commands';
import { loadAndTake, sd2Argument } from './loadFlow';

export interface LoadViewState {
  sd1Path: string;
  sd2Path: string;
  mode64: boolean;
  loading: boolean;
  message: string;
}

export interface LoadForm extends Readable<LoadViewState & { canLoad: boolean }> {
  setMode64(on: boolean): void;
  browse(slot: 'sd1' | 'sd2'): Promise<void>;
  load(): Promise<void>;
}

// The load view's state, created afresh for each showing, with the user's actions on it.
export function createLoadForm(): LoadForm {
  const state = writable<LoadViewState>({ sd1Path: '', sd2Path: '', mode64: false, loading: false, message: '' });
  const change = (part: Partial<LoadViewState>) => state.update((s) => ({ ...s, ...part }));
  const view = derived(state, (s) => ({ ...s, canLoad: !s.loading && s.sd1Path !== '' && !(s.mode64 && s.sd2Path === '') }));

  return {
    subscribe: view.subscribe,
    setMode64: (on) => change({ mode64: on }),
    async browse(slot) {
      const picked = await openDialog({ directory: true, multiple: false });
      if (picked !== null) change(slot === 'sd1' ? { sd1Path: picked } : { sd2Path: picked });
    },
    async load() {
      const { sd1Path } = get(state);
      if (sd1Path === '') return;
      change({ loading: true, message: '' });
      const outcome = await loadAndTake(sd1Path, sd2Argument(get(state)), () => get(state));
      if (outcome.kind === 'failed') change({ message: outcome.message });
      if (outcome.kind === 'refused') change({ mode64: true, message: outcome.message });
      change({ loading: false });
    },
  };
}
