// Texts for durations and byte counts shown in the views.

// "1h 2m 5s", "2m 5s" or "5s"; no leading zeros.
export function formatDuration(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = Math.floor(seconds % 60);
  if (h > 0) return `${h}h ${m}m ${s}s`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

// Fixed-point rounding to `digits` decimals with a tie going up, on the decimal value the user
// reads (toFixed rounds the binary value, which turns some ties down).
function fixed(value: number, digits: number): string {
  const scale = 10 ** digits;
  const rounded = Math.floor(value * scale + 0.5 + 1e-9) / scale;
  return rounded.toFixed(digits);
}

const KiB = 1024;
const MiB = 1024 * 1024;
const GiB = 1024 * 1024 * 1024;

// "812.3 MB", "1024.0 KB", "2.10 GB".
export function formatBytes(bytes: number): string {
  if (bytes < MiB) return `${fixed(bytes / KiB, 1)} KB`;
  if (bytes < GiB) return `${fixed(bytes / MiB, 1)} MB`;
  return `${fixed(bytes / GiB, 2)} GB`;
}

// A sample rate in kHz in its shortest decimal form: 48000 gives "48", 44100 gives "44.1".
export function kilohertz(sampleRate: number): string {
  return String(sampleRate / 1000);
}
