// The page's one whole-number field. What is typed is kept as text until the person is done with
// it (leaving the field, or Enter); only then is it checked, and only a number that passes is
// handed on. Text that cannot be saved leaves the saved number as it was and says why; leaving the
// field then shows the saved number again, so the field never shows what is not kept.
import { useId, useState, type InputHTMLAttributes } from 'react';
import { typedWhole, type Typed } from './wholeNumber';

export interface WholeNumberOptions<T extends number | null> {
  /** The number kept now (null: the field's blank, e.g. "no limit"); shown while not edited. */
  saved: T;
  /** Reads the text: the number to keep, or why it is not saved. */
  check: (text: string) => Typed<T>;
  /** Keeps a number that passed and differs from `saved`. */
  onSave: (value: T) => void;
  /**
   * Enter was pressed and the text passed (or was left untouched): for a field in a form whose
   * button Enter presses too. Called once the number is handed to `onSave`.
   */
  onEnter?: () => void;
}

export interface WholeNumberState {
  /** Why the last text given was not saved; null when nothing is refused. */
  problem: string | null;
  /** The id of the element showing `problem` (`FieldProblem` or the `Field` error). */
  problemId: string;
  /** What the input is handed (`WholeNumberInput` spreads them). */
  input: Pick<
    InputHTMLAttributes<HTMLInputElement>,
    'value' | 'onChange' | 'onBlur' | 'onKeyDown' | 'aria-invalid' | 'aria-describedby' | 'type' | 'inputMode'
  >;
}

/** A check for a whole number from `min` to `max` (inclusive), blank refused. */
export const wholeFrom =
  (min: number, max = Number.MAX_SAFE_INTEGER, tooLow?: string) =>
  (text: string): Typed<number> =>
    typedWhole(text, { min, max, tooLow });

export function useWholeNumber<T extends number | null>({ saved, check, onSave, onEnter }: WholeNumberOptions<T>): WholeNumberState {
  // The text being typed; null while the field shows the saved number.
  const [text, setText] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const problemId = useId();

  /** The person is done with the text: keep it if it passes, else say why. Answers whether it passed. */
  const commit = (leaving: boolean): boolean => {
    if (text === null) {
      // Left untouched: the saved number shows, and nothing is refused any more.
      if (leaving) setProblem(null);
      return true;
    }
    const typed = check(text);
    if (typed.problem !== undefined) {
      setProblem(typed.problem);
      if (leaving) setText(null);
      return false;
    }
    setProblem(null);
    setText(null);
    if (typed.value !== saved) onSave(typed.value);
    return true;
  };

  return {
    problem,
    problemId,
    input: {
      // Plain text, so that the field shows exactly what was typed ("1.5", "abc") and the check
      // reads exactly that; a number input would hand unreadable text over as an empty value.
      type: 'text',
      inputMode: 'numeric',
      value: text ?? (saved === null ? '' : String(saved)),
      'aria-invalid': problem !== null,
      'aria-describedby': problem !== null ? problemId : undefined,
      onChange: (e) => {
        setText(e.target.value);
        setProblem(null);
      },
      onBlur: () => commit(true),
      onKeyDown: (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          if (commit(false)) onEnter?.();
        }
      },
    },
  };
}

/** The input of a whole-number field; its refusal is shown by the view with `FieldProblem`. */
export function WholeNumberInput({
  field,
  className,
  ...rest
}: { field: WholeNumberState } & Omit<InputHTMLAttributes<HTMLInputElement>, keyof WholeNumberState['input']>) {
  return <input className={className ? `input ${className}` : 'input'} {...rest} {...field.input} />;
}
