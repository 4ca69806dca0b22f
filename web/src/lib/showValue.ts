import type { Action } from 'svelte/action';

// Keeps a select showing the value its store holds: set whenever that value changes, after the
// options are in place, and set again once the user's choice has been handled (a task later, when
// every listener has read the choice), so a choice that the store did not take (or took
// differently) is not left on screen.
export const showValue: Action<HTMLSelectElement, string> = (node, initial) => {
  let value = initial;
  const show = () => {
    if (node.value !== value) node.value = value;
  };
  const afterChoice = () => setTimeout(show, 0);
  queueMicrotask(show);
  node.addEventListener('change', afterChoice);
  return {
    update(next: string) {
      value = next;
      show();
    },
    destroy() {
      node.removeEventListener('change', afterChoice);
    },
  };
};
