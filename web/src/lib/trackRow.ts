// Rules of one track row: its preview position, the slider's tooltip and the silence test its
// mini waveform and "Disable Empty" share.

export const silenceThreshold = 0.001;

// An overview is silent when it holds values and every one is below the threshold.
export function isSilent(peaks: readonly number[] | null | undefined): boolean {
  return !!peaks && peaks.length > 0 && peaks.every((value) => value < silenceThreshold);
}

// "3:07" for the time at `positionPercent` of the recording; empty without a session.
export function positionTooltip(positionPercent: number, durationSeconds: number | null): string {
  if (durationSeconds === null) return '';
  const s = Math.floor((positionPercent / 100) * durationSeconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  shiftKey: boolean;
}

// The position after one wheel event over the slider: one step (1, or 0.1 with Shift) in the
// deciding direction whatever the event's size, within 0..100.
export function positionAfterWheel(position: number, wheel: WheelInput): number {
  const vertical = -wheel.deltaY;
  const horizontal = wheel.shiftKey ? -wheel.deltaX : wheel.deltaX;
  const deciding = Math.abs(horizontal) > Math.abs(vertical) ? horizontal : vertical;
  if (deciding === 0) return position;
  const step = wheel.shiftKey ? 0.1 : 1;
  const next = position + Math.sign(deciding) * step;
  // Shift steps add tenths; keep the value free of binary residue (12.299999999).
  return Math.min(100, Math.max(0, Math.round(next * 1e6) / 1e6));
}
