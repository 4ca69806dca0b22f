import { describe, expect, it } from 'vitest';
import { chooseLocale, translate } from './i18n';
import { en, ko, type TextKey, type TextTable } from './texts';

const keys = Object.keys(en) as TextKey[];

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('text tables', () => {
  it('hold the same keys in both languages, every text non-empty', () => {
    expect(Object.keys(ko).sort()).toEqual(Object.keys(en).sort());
    expect(keys).toHaveLength(136);
    for (const table of [en, ko]) for (const text of Object.values(table)) expect(text.trim()).not.toBe('');
  });

  it('give each Korean text the placeholders of its English text', () => {
    for (const key of keys) expect(placeholders(ko[key]), key).toEqual(placeholders(en[key]));
  });

  it('keep in English only the texts that stay English, and translate the rest', () => {
    const same = keys.filter((key) => en[key] === ko[key]).sort();
    expect(same).toEqual(
      [
        'app.title',
        'folder.sd1Label',
        'folder.sd2Label',
        'tracks.colCh',
        'export.bitDepthFloat32',
        'waveform.snapStart',
        'waveform.snapEnd',
      ].sort(),
    );
  });

  it('write the overwrite question as three parts with an empty line between them', () => {
    expect(translate(en, 'export.overwriteConfirm', { files: 'Kick, Snare' })).toBe(
      'The following files already exist and will be overwritten:\n\nKick, Snare\n\nContinue?',
    );
    expect(ko['export.overwriteConfirm'].split('\n\n')).toHaveLength(3);
  });
});

describe('translate', () => {
  it.each([
    ['tracks.exportButton', { count: 3 }, 'Export 3 Track(s)'],
    ['update.downloading', { percent: 42 }, 'Downloading... 42%'],
    ['tracks.sdInfoWithSd2', { sd1: 3, sd2: 2 }, 'SD1: 3 file(s) | SD2: 2 file(s)'],
    ['export.completeMsg', undefined, '{count} file(s) exported to:'],
    ['export.completeMsg', { other: 1 }, '{count} file(s) exported to:'],
    ['no.such.key', { count: 1 }, 'no.such.key'],
    ['export.exportFailed', { error: 'a $& b $\' c $1' }, "Export failed: a $& b $' c $1"],
    ['export.exportFailed', { error: null }, 'Export failed: null'],
    ['export.exportFailed', { error: true }, 'Export failed: true'],
    ['export.exportFailed', { error: 0.1 + 0.2 }, 'Export failed: 0.30000000000000004'],
  ])('%s with %j', (key, values, expected) => {
    // A key that is no key fails the type check; at run time it shows as itself.
    expect(translate(en, key as TextKey, values)).toBe(expected);
  });

  it('replaces every occurrence of a placeholder', () => {
    expect(translate({ ...en, 'tracks.back': '{a}-{a}' } as TextTable, 'tracks.back', { a: 'x' })).toBe('x-x');
  });

  it('looks up Korean texts', () => {
    expect(translate(ko, 'tracks.exportButton', { count: 3 })).toBe('3개 트랙 내보내기');
  });
});

describe('chooseLocale', () => {
  it.each([
    ['ko-KR', 'ko'],
    ['ko', 'ko'],
    ['en-US', 'en'],
    ['de-DE', 'en'],
    ['KO-KR', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ])('%s gives %s', (tag, expected) => {
    expect(chooseLocale(tag)).toBe(expected);
  });
});
