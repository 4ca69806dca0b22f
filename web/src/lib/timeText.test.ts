import { describe, expect, it } from 'vitest';
import { formatMinSec, formatTime, parseTime } from './timeText';

describe('formatTime', () => {
  it.each([
    [0, false, '00:00:00'],
    [3661.5, false, '01:01:01'],
    [3661.5, true, '01:01:01.500'],
    [59.9996, true, '00:01:00.000'],
    [-3, true, '00:00:00.000'],
    [Number.NaN, false, '00:00:00'],
    [Number.POSITIVE_INFINITY, true, '00:00:00.000'],
    [360000 + 0.0004, true, '100:00:00.000'],
    [1.25, true, '00:00:01.250'],
  ])('%s s (ms %s) reads %s', (seconds, ms, expected) => {
    expect(formatTime(seconds, ms)).toBe(expected);
  });
});

describe('parseTime', () => {
  it.each([
    ['1:30', 90],
    ['90', 90],
    ['1,5', 1.5],
    ['.5', 0.5],
    ['0:75', 75],
    ['  01:02:03.250  ', 3723.25],
    ['1 : 2', 62],
    ['1.2.5', null],
    ['1:2:3:4', null],
    ['1.', null],
    ['1.5a', null],
    ['abc', null],
    ['', null],
    ['   ', null],
    ['1::2', null],
    ['-1', null],
  ])('%j gives %s', (text, expected) => {
    expect(parseTime(text)).toBe(expected);
  });

  it('reads back what formatTime writes', () => {
    for (const seconds of [0, 0.001, 59.999, 3599.5, 7322.042]) expect(parseTime(formatTime(seconds, true))).toBeCloseTo(seconds, 6);
  });
});

describe('formatMinSec', () => {
  it.each([
    [0, '0:00'],
    [65.9, '1:05'],
    [4503, '75:03'],
  ])('%s s reads %s', (seconds, expected) => {
    expect(formatMinSec(seconds)).toBe(expected);
  });
});
