import { writable, type Readable } from 'svelte/store';
import { failureMessage, isErrorOfKind } from './errors';
import { translate, type Placeholders } from './i18n';
import type { TextKey, TextTable } from './texts';
import type { AvailableUpdate, DownloadEvent } from './commands';

// The update indicator's one piece of state.
export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'available'; update: AvailableUpdate }
  | { kind: 'downloading'; percent: number | null }
  | { kind: 'installing' }
  | { kind: 'ready' }
  | { kind: 'network-error' }
  | { kind: 'error'; message: string };

// The check waits this long after the indicator appears, so start-up is not slowed by it.
export const CHECK_DELAY_MS = 1500;
export const MESSAGE_LIMIT = 60;

const graphemes =
  typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

// At most `limit` UTF-16 code units of `message`, cut between characters: a surrogate pair or a
// character built of several code points is kept whole or left out whole.
export function cutMessage(message: string, limit = MESSAGE_LIMIT): string {
  if (message.length <= limit) return message;
  let cut = 0;
  if (graphemes) {
    for (const { segment } of graphemes.segment(message)) {
      if (cut + segment.length > limit) break;
      cut += segment.length;
    }
  } else {
    const code = message.charCodeAt(limit - 1);
    cut = code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit;
  }
  return message.slice(0, cut);
}

// The whole percent of `downloaded` of `total` (above 0), a half rounded up, never above 100.
// Counted in integers so that an exact half is never lost to floating-point error.
export function downloadPercent(downloaded: number, total: number): number {
  return Math.min(100, Math.floor((200 * downloaded + total) / (2 * total)));
}

export interface UpdaterPlatform {
  // False in a build without an update endpoint: the indicator then never checks.
  readonly checksConfigured: boolean;
  check(): Promise<AvailableUpdate | null>;
  downloadAndInstall(update: AvailableUpdate, onEvent: (event: DownloadEvent) => void): Promise<unknown>;
  restart(): Promise<unknown>;
}

// Runs the indicator's state machine: one delayed check per start, the download and install
// on request, the restart. Its state is a store.
export class UpdateController implements Readable<UpdateState> {
  private current: UpdateState = { kind: 'idle' };
  private disposed = false;
  private readonly store = writable<UpdateState>(this.current);
  readonly subscribe = this.store.subscribe;

  constructor(private readonly platform: UpdaterPlatform) {}

  get state(): UpdateState {
    return this.current;
  }

  // Starts the delayed check; the returned function cancels it and ends the controller.
  start(): () => void {
    const timer = this.platform.checksConfigured ? setTimeout(() => void this.check(), CHECK_DELAY_MS) : undefined;
    return () => {
      clearTimeout(timer);
      this.disposed = true;
    };
  }

  async check(): Promise<void> {
    this.set({ kind: 'checking' });
    try {
      const update = await this.platform.check();
      this.set(update ? { kind: 'available', update } : { kind: 'idle' });
    } catch (failure) {
      const message = failureMessage(failure);
      this.set(isErrorOfKind(message, 'network') ? { kind: 'network-error' } : { kind: 'error', message });
    }
  }

  // The "available" button: downloads and installs the release found. Does nothing in any
  // other state, so a second click while downloading is ignored.
  async install(): Promise<void> {
    if (this.current.kind !== 'available') return;
    const { update } = this.current;
    let downloaded = 0;
    let total = 0;
    this.set({ kind: 'downloading', percent: 0 });
    try {
      await this.platform.downloadAndInstall(update, (event) => {
        switch (event.event) {
          case 'Started':
            total = event.data.contentLength ?? 0;
            break;
          case 'Progress':
            downloaded += event.data.chunkLength;
            this.set({ kind: 'downloading', percent: total > 0 ? downloadPercent(downloaded, total) : null });
            break;
          case 'Finished':
            this.set({ kind: 'installing' });
            break;
        }
      });
      this.set({ kind: 'ready' });
    } catch (failure) {
      this.set({ kind: 'error', message: failureMessage(failure) });
    }
  }

  // The "ready" button. A restart would end a running export midway, so it waits until the
  // export is over; a restart that fails shows its message.
  async restart(exporting: boolean): Promise<void> {
    if (this.current.kind !== 'ready' || exporting) return;
    try {
      await this.platform.restart();
    } catch (failure) {
      this.set({ kind: 'error', message: failureMessage(failure) });
    }
  }

  private set(state: UpdateState): void {
    if (this.disposed) return;
    this.current = state;
    this.store.set(state);
  }
}

// What the indicator shows for a state: nothing, a status text, the offer button, or the
// restart prompt with its button.
export type UpdateView =
  | { kind: 'none' }
  | { kind: 'status'; tone: 'neutral' | 'progress' | 'error'; text: string; tooltip: string | null }
  | { kind: 'offer'; text: string; tooltip: string }
  | { kind: 'ready'; text: string; button: string; disabled: boolean; buttonTooltip: string | null };

export function describeUpdate(state: UpdateState, table: TextTable, exporting: boolean): UpdateView {
  const t = (key: TextKey, values?: Placeholders) => translate(table, key, values);
  switch (state.kind) {
    case 'idle':
      return { kind: 'none' };
    case 'checking':
      return { kind: 'status', tone: 'neutral', text: t('update.checking'), tooltip: null };
    case 'network-error':
      return { kind: 'status', tone: 'neutral', text: t('update.networkError'), tooltip: null };
    case 'available': {
      const text = t('update.available', { version: state.update.version });
      return { kind: 'offer', text: `⬇ ${text}`, tooltip: text };
    }
    case 'downloading':
      return {
        kind: 'status',
        tone: 'progress',
        text:
          state.percent === null
            ? t('update.downloadingIndeterminate')
            : t('update.downloading', { percent: state.percent }),
        tooltip: null,
      };
    case 'installing':
      return { kind: 'status', tone: 'progress', text: t('update.installing'), tooltip: null };
    case 'ready':
      return {
        kind: 'ready',
        text: t('update.restartPrompt'),
        button: t('update.restart'),
        disabled: exporting,
        buttonTooltip: exporting ? t('export.exporting') : null,
      };
    case 'error':
      return {
        kind: 'status',
        tone: 'error',
        text: t('update.error', { message: cutMessage(state.message) }),
        tooltip: state.message,
      };
  }
}
