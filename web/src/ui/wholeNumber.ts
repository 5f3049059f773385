// The text of a number field that sets a whole number the core keeps (an interval in hours, a
// count): the number, or why the text cannot be saved, for the view to show beside the field.

export type Typed<T> = { value: T; problem?: undefined } | { problem: string };

export const NOT_WHOLE = 'Not saved: enter a whole number.';

/**
 * The whole number from `min` to `max` in `text` (digits, with a minus sign for one below zero);
 * else why it is not saved (`tooLow` for one under `min`).
 */
export function typedWhole(text: string, { min, max, tooLow }: { min: number; max: number; tooLow?: string }): Typed<number> {
  const t = text.trim();
  // Only digits: Number() would also read "1e3", "0x10" and "1.0" as whole numbers.
  if (!/^-?\d+$/.test(t)) return { problem: NOT_WHOLE };
  const n = Number(t);
  if (n < min) return { problem: tooLow ?? `Not saved: enter ${min} or more.` };
  if (n > max) return { problem: `Not saved: enter ${max.toLocaleString('en-US')} or less.` };
  return { value: n };
}
