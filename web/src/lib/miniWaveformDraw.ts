import { isSilent } from './trackRow';

export const miniWaveformHeight = 24;

// The part of a 2D context the drawing uses, so tests can record the calls.
export type Context2D = Pick<
  CanvasRenderingContext2D,
  | 'setTransform'
  | 'clearRect'
  | 'fillRect'
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'stroke'
  | 'setLineDash'
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
>;

export interface MiniWaveformInput {
  width: number; // CSS pixels, whole
  ratio: number; // device pixel ratio
  peaks: readonly number[] | null;
  loading: boolean;
  playheadPercent: number;
}

// The canvas's backing size in device pixels for a width in CSS pixels.
export function miniWaveformPixelSize(width: number, ratio: number): { width: number; height: number } {
  return { width: Math.floor(width * ratio), height: Math.floor(miniWaveformHeight * ratio) };
}

function horizontalLine(ctx: Context2D, width: number, y: number, colour: string, dash: number[]): void {
  ctx.setLineDash(dash);
  ctx.strokeStyle = colour;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(0, y);
  ctx.lineTo(width, y);
  ctx.stroke();
  ctx.setLineDash([]);
}

// Draws one row's overview: a bar per value, a faint line while loading, a dashed line when the
// channel is silent, and the orange preview position.
export function drawMiniWaveform(ctx: Context2D, input: MiniWaveformInput): void {
  const { width, ratio, peaks, loading } = input;
  if (width <= 0) return;
  const height = miniWaveformHeight;
  const middle = height / 2;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);

  if (!peaks) {
    if (loading) horizontalLine(ctx, width, middle, 'rgba(255, 255, 255, 0.12)', []);
  } else if (isSilent(peaks)) {
    horizontalLine(ctx, width, middle, 'rgba(255, 255, 255, 0.15)', [2, 3]);
  } else if (peaks.length > 0) {
    const step = width / peaks.length;
    const barWidth = Math.max(step - 1, 1);
    ctx.fillStyle = 'rgba(255, 255, 255, 0.45)';
    for (let i = 0; i < peaks.length; i++) {
      const v = Math.min(1, Math.max(0, peaks[i]));
      const h = Math.max(v * (height - 2), 1);
      ctx.fillRect(i * step, middle - h / 2, barWidth, h);
    }
  }

  const percent = Math.min(100, Math.max(0, input.playheadPercent));
  const x = Math.min(width - 0.5, Math.max(0.5, (percent / 100) * width));
  ctx.strokeStyle = 'rgba(224, 120, 48, 0.9)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(x, 0);
  ctx.lineTo(x, height);
  ctx.stroke();
}
