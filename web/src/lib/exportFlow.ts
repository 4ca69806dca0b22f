import { get } from 'svelte/store';
import { ask, checkDuplicateNames, exportTracks, updateTrackConfig } from './commands';
import { text } from './i18n';
import { exportedNames } from './pairing';
import { exportEnded, exportProgressed, exportRange, exportStarted, tracks } from './stores';
import type { OutputFormat, TrackConfig } from './types';

export type SuffixMode = 'none' | 'date' | 'custom';

export const outputFormats: readonly OutputFormat[] = ['int24', 'float32', 'int32'];
export const outputFormatKey = 'veldrane.outputFormat';

// The remembered output format, or "int24" when nothing valid is stored or storage is missing.
export function storedOutputFormat(storage: Pick<Storage, 'getItem'> | null): OutputFormat {
  try {
    const value = storage?.getItem(outputFormatKey);
    return outputFormats.includes(value as OutputFormat) ? (value as OutputFormat) : 'int24';
  } catch {
    return 'int24';
  }
}

export function rememberOutputFormat(storage: Pick<Storage, 'setItem'> | null, format: OutputFormat): void {
  try {
    storage?.setItem(outputFormatKey, format);
  } catch {
    // A full or refused storage only forgets the choice.
  }
}

// The suffix the files get: null for none, the recording date (possibly empty) for "date", the
// trimmed custom text for "custom" (null when nothing is left).
export function fileSuffix(mode: SuffixMode, recordingDate: string | null, custom: string): string | null {
  if (mode === 'none') return null;
  if (mode === 'date') return recordingDate ?? '';
  const trimmed = custom.trim();
  return trimmed === '' ? null : trimmed;
}

// The name the first exported track's file will have, with the substitutions the back end makes
// so that the preview shows exactly what is written.
export function fileNamePreview(list: readonly TrackConfig[], suffix: string | null): string {
  const first = list.find((t) => t.enabled && t.mode !== 'StereoRight');
  const name = first ? first.name : 'TrackName';
  const base = suffix ? `${name}_${suffix}` : name;
  return `${base.replace(/[/\\\0]/g, '_')}.wav`;
}

export interface ExportForm {
  outputFolder: string;
  suffix: string | null;
  format: OutputFormat;
}

export type ExportOutcome =
  | { kind: 'done'; files: string[] }
  | { kind: 'failed'; message: string }
  | { kind: 'cancelled' };

// Start Export: the duplicate question, the track list sent once more, then the export with
// its progress in `exportProgress`.
export async function runExport(form: ExportForm): Promise<ExportOutcome> {
  const range = get(exportRange);
  if (range && range.end_frame <= range.start_frame) {
    return { kind: 'failed', message: text('export.emptyRange') };
  }
  const list = get(tracks);
  let existing: string[];
  try {
    existing = await checkDuplicateNames(form.outputFolder, exportedNames(list), form.suffix);
  } catch (error) {
    return { kind: 'failed', message: text('export.exportFailed', { error: String(error) }) };
  }
  if (existing.length > 0) {
    const overwrite = await ask(text('export.overwriteConfirm', { files: existing.join(', ') }), {
      title: text('export.overwriteTitle'),
      kind: 'warning',
    });
    if (!overwrite) return { kind: 'cancelled' };
  }
  try {
    await updateTrackConfig(get(tracks));
  } catch (error) {
    return { kind: 'failed', message: text('export.exportFailed', { error: String(error) }) };
  }
  exportStarted();
  try {
    const result = await exportTracks(
      form.outputFolder,
      exportProgressed,
      range?.start_frame ?? null,
      range?.end_frame ?? null,
      form.suffix,
      form.format,
    );
    return { kind: 'done', files: result.files };
  } catch (error) {
    return { kind: 'failed', message: text('export.exportFailed', { error: String(error) }) };
  } finally {
    exportEnded();
  }
}
