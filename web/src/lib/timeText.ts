// Time texts of the waveform timeline: the clock form of its fields, ruler and labels, and the
// reading of what the user types into the time fields.

const two = (n: number) => String(n).padStart(2, '0');

// "HH:MM:SS" or "HH:MM:SS.mmm"; hours grow past two digits, negative and non-finite values read 0.
export function formatTime(seconds: number, withMilliseconds = false): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = Math.floor(s % 60);
  const clock = `${two(h)}:${two(m)}:${two(sec)}`;
  if (!withMilliseconds) return clock;
  const ms = Math.round((s - Math.floor(s)) * 1000);
  if (ms >= 1000) return formatTime(Math.floor(s) + 1, true);
  return `${clock}.${String(ms).padStart(3, '0')}`;
}

const digits = /^[0-9]+$/;

// Seconds from "h:m:s", "m:s" or "s" with an optional fraction after "." or ","; null when the
// text is not such a time. No piece is limited to 59, so "0:75" is 75 s.
export function parseTime(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const mark = Math.max(trimmed.lastIndexOf('.'), trimmed.lastIndexOf(','));
  let clockPart = trimmed;
  let fraction = 0;
  if (mark >= 0) {
    const after = trimmed.slice(mark + 1);
    if (!digits.test(after)) return null;
    fraction = Number(`0.${after}`);
    clockPart = trimmed.slice(0, mark);
  }
  if (clockPart === '') return fraction;
  const pieces = clockPart.split(':').map((piece) => piece.trim());
  if (pieces.length > 3 || !pieces.every((piece) => digits.test(piece))) return null;
  const values = pieces.map(Number);
  let clock = 0;
  for (const value of values) clock = clock * 60 + value;
  return clock + fraction;
}

// "m:ss" with unlimited minutes (75:03), for marker labels and tag segments.
export function formatMinSec(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${two(Math.floor(seconds % 60))}`;
}
