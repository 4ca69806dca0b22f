// Key handling shared by the text fields.

// Whether a key press belongs to an input method's composition (a Korean syllable being
// built): Enter then only commits the syllable. WebKit reports some of these presses with key
// code 229 only, so both signs count.
export function isComposing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

// Enter without Shift that is not part of a composition.
export function isPlainEnter(event: KeyboardEvent): boolean {
  return event.key === 'Enter' && !event.shiftKey && !isComposing(event);
}
