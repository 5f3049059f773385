import { expect, it } from 'vitest';
import { summaryLine, uploadBaseMs, uploadTiming } from './upload';

it.each([
  [0, 400],
  [1024, 640],
  [1024 * 1023, 2800],
  [1024 * 1024 * 1024, 3400],
])('a file of %s bytes fills in %s ms before its variation', (bytes, ms) => expect(uploadBaseMs(bytes)).toBeCloseTo(ms, 0));

it('varies the duration by 0.8 to 1.2 and delays by 0 to 200 ms', () => {
  expect(uploadTiming(1024, () => 0)).toEqual({ durationMs: 512, delayMs: 0 });
  expect(uploadTiming(1024, () => 0.999999)).toEqual({ durationMs: 768, delayMs: 200 });
});

it('sums the files up', () => {
  const text = (n: number) => `${n} B`;
  expect(summaryLine([{ size_bytes: 3 }], text)).toBe('1 file found · 3 B total');
  expect(summaryLine([{ size_bytes: 3 }, { size_bytes: 4 }], text)).toBe('2 files found · 7 B total');
});
