import { derived, get, type Readable } from 'svelte/store';
import { strings } from './stores';
import type { TextKey, TextTable } from './texts';
import type { Locale } from './types';

export type PlaceholderValue = string | number | boolean | null;
export type Placeholders = Record<string, PlaceholderValue>;
export type Translate = (key: TextKey, values?: Placeholders) => string;

function asText(value: PlaceholderValue): string {
  // String() gives the shortest decimal form of a number, "true" and "null".
  return String(value);
}

// The table's text for `key` (the key itself when the table lacks it) with every "{name}"
// replaced, in the order the values are given. Replacement is literal: a value holding "$&" or
// "$'" is inserted as it stands.
export function translate(table: TextTable, key: TextKey, values?: Placeholders): string {
  let text: string = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      text = text.split(`{${name}}`).join(asText(value));
    }
  }
  return text;
}

// The one lookup of the interface: `$t('folder.title')` in markup, following the language.
export const t: Readable<Translate> = derived(strings, (table) => (key: TextKey, values?: Placeholders) => translate(table, key, values));

// The same lookup from plain modules, in the language of the moment.
export const text: Translate = (key, values) => get(t)(key, values);

// Korean when the web view's language tag begins with "ko" as it reports it; English otherwise.
export function chooseLocale(languageTag: string | undefined | null): Locale {
  return typeof languageTag === 'string' && languageTag.startsWith('ko') ? 'ko' : 'en';
}
