// The text of a number field that sets a whole number the core keeps (an interval in hours, a
// count): the number, or why the text cannot be saved, for the view to show beside the field.

export type Typed<T> = { value: T; problem?: undefined } | { problem: string };

export const NOT_WHOLE = 'Not saved: enter a whole number.';

/**
 * The whole number from `min` to `max` in `text`; else why it is not saved (`tooLow` for one under
 * `min`). `badInput` is the field's own `validity.badInput`: a number field hands the page text it
 * cannot read ("-", "1e") as an empty value, which must not pass for a cleared field.
 */
export function typedWhole(
  text: string,
  { min, max, badInput = false, tooLow }: { min: number; max: number; badInput?: boolean; tooLow?: string },
): Typed<number> {
  const n = Number(text);
  if (badInput || text.trim() === '' || !Number.isInteger(n)) return { problem: NOT_WHOLE };
  if (n < min) return { problem: tooLow ?? `Not saved: enter ${min} or more.` };
  if (n > max) return { problem: `Not saved: enter ${max.toLocaleString('en-US')} or less.` };
  return { value: n };
}
