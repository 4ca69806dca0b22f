import { describe, expect, it } from 'vitest';
import { formatBytes, formatDuration, kilohertz } from './format';

describe('formatDuration', () => {
  it.each([
    [0, '0s'],
    [59.99, '59s'],
    [60, '1m 0s'],
    [125, '2m 5s'],
    [3600, '1h 0m 0s'],
    [3725.9, '1h 2m 5s'],
    [36000 * 3 + 61, '30h 1m 1s'],
  ])('%s s gives %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0.0 KB'],
    [1023, '1.0 KB'],
    [52, '0.1 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [851_753_779, '812.3 MB'],
    [1_073_741_823, '1024.0 MB'],
    [1_073_741_824, '1.00 GB'],
    [2_254_857_830, '2.10 GB'],
    // Ties go up on the decimal value: 1.25 MB and 1.005 GB.
    [1_310_720, '1.3 MB'],
    [1_079_110_534, '1.01 GB'],
  ])('%s bytes gives %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('kilohertz', () => {
  it.each([
    [48000, '48'],
    [44100, '44.1'],
    [96000, '96'],
    [88200, '88.2'],
  ])('%s Hz gives %s', (rate, text) => {
    expect(kilohertz(rate)).toBe(text);
  });
});
