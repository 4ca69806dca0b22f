import type { TextKey } from './texts';
import type { AppPhase } from './types';

export type StepState = 'active' | 'done' | 'none';

export const phaseOrder: readonly AppPhase[] = ['load', 'configure', 'export'];
export const phaseTextKeys: Record<AppPhase, TextKey> = {
  load: 'app.tabLoad',
  configure: 'app.tabConfigure',
  export: 'app.tabExport',
};

// Steps before the current one are done, the current one is active, later ones are neither.
export function stepState(step: AppPhase, current: AppPhase): StepState {
  const at = phaseOrder.indexOf(step);
  const now = phaseOrder.indexOf(current);
  if (at === now) return 'active';
  return at < now ? 'done' : 'none';
}
