import { derived, get, writable, type Readable } from 'svelte/store';
import { openDialog, revealInFinder } from './commands';
import { fileNamePreview, fileSuffix, rememberOutputFormat, runExport, storedOutputFormat, type SuffixMode } from './exportFlow';
import { text } from './i18n';
import { isExporting, session, tracks } from './stores';
import type { OutputFormat } from './types';

export interface ExportFormState {
  outputFolder: string;
  message: string;
  done: boolean;
  writtenFiles: string[];
  suffixMode: SuffixMode;
  customSuffix: string;
  format: OutputFormat;
  // From the press of Start to the end of its sequence: the duplicate check and the question
  // come before `isExporting`, and a second press then must not start a second export.
  busy: boolean;
}

export interface ExportFormView extends ExportFormState {
  suffix: string | null;
  preview: string;
  locked: boolean;
}

export interface ExportForm extends Readable<ExportFormView> {
  browse(): Promise<void>;
  chooseSuffixMode(mode: SuffixMode): void;
  setCustomSuffix(value: string): void;
  chooseFormat(format: OutputFormat): void;
  start(): Promise<void>;
  openFolder(): Promise<void>;
}

function localStorageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// The export view's state, created afresh for each showing, with the user's actions on it. Only
// the output format outlives the view, in the web view's local storage.
export function createExportForm(storage: Storage | null = localStorageOrNull()): ExportForm {
  const format = storedOutputFormat(storage);
  rememberOutputFormat(storage, format);
  const state = writable<ExportFormState>({
    outputFolder: '',
    message: '',
    done: false,
    writtenFiles: [],
    suffixMode: 'date',
    customSuffix: '',
    format,
    busy: false,
  });
  const change = (part: Partial<ExportFormState>) => state.update((s) => ({ ...s, ...part }));
  const view = derived([state, session, tracks, isExporting], ([s, $session, $tracks, $isExporting]) => {
    const suffix = fileSuffix(s.suffixMode, $session?.recording_date ?? '', s.customSuffix);
    return { ...s, suffix, preview: fileNamePreview($tracks, suffix), locked: s.busy || $isExporting };
  });

  return {
    subscribe: view.subscribe,
    async browse() {
      const picked = await openDialog({ directory: true, multiple: false });
      if (picked !== null) change({ outputFolder: picked });
    },
    chooseSuffixMode: (suffixMode) => change({ suffixMode }),
    setCustomSuffix: (customSuffix) => change({ customSuffix }),
    chooseFormat(chosen) {
      change({ format: chosen });
      rememberOutputFormat(storage, chosen);
    },
    async start() {
      const { outputFolder, busy, format: chosen, suffix } = get(view);
      if (outputFolder === '' || busy) return;
      change({ busy: true, message: '', done: false });
      try {
        const outcome = await runExport({ outputFolder, suffix, format: chosen });
        if (outcome.kind === 'done') change({ writtenFiles: outcome.files, done: true });
        else if (outcome.kind === 'failed') change({ message: outcome.message });
      } finally {
        change({ busy: false });
      }
    },
    async openFolder() {
      try {
        await revealInFinder(get(state).outputFolder);
      } catch (error) {
        change({ message: text('export.openFailed', { error: String(error) }) });
      }
    },
  };
}
