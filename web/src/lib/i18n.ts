import type { Locale } from './types';
import type { TextTable } from './texts';

export type PlaceholderValue = string | number | boolean | null;

function asText(value: PlaceholderValue): string {
  // String() gives the shortest decimal form of a number, "true" and "null".
  return String(value);
}

// The table's text for `key` (the key itself when the table lacks it) with every "{name}"
// replaced, in the order the values are given. Replacement is literal: a value holding "$&" or
// "$'" is inserted as it stands.
export function translate(table: TextTable, key: string, values?: Record<string, PlaceholderValue>): string {
  let text = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      text = text.split(`{${name}}`).join(asText(value));
    }
  }
  return text;
}

// Korean when the web view's language tag begins with "ko" as it reports it; English otherwise.
export function chooseLocale(languageTag: string | undefined | null): Locale {
  return typeof languageTag === 'string' && languageTag.startsWith('ko') ? 'ko' : 'en';
}
