// A text field that an action needs filled: its value, and why the action did nothing when it was
// empty, shown under the field (which it describes), said aloud, and gone once the field is typed in.
import { useId, useState, type ReactElement } from 'react';
import { announce } from './announce';

export interface RequiredField {
  value: string;
  setValue: (value: string) => void;
  /** The value trimmed, or null (with the reason shown and said) when there is nothing in it. */
  filled: () => string | null;
  /** What the `<input>` takes: its value, its change, and its tie to the reason. */
  inputProps: {
    value: string;
    'aria-invalid': boolean;
    'aria-describedby': string | undefined;
    onChange: (e: { target: { value: string } }) => void;
  };
  /** The reason under the field, or null. */
  hint: ReactElement | null;
}

/** `whyEmpty`: the words said when the action finds the field empty. */
export function useRequiredField(initial: string, whyEmpty: string, hintClass: string): RequiredField {
  const [value, setValue] = useState(initial);
  const [empty, setEmpty] = useState<string | null>(null);
  const id = `required-${useId()}`;
  const filled = () => {
    const text = value.trim();
    if (!text) {
      setEmpty(whyEmpty);
      announce(whyEmpty);
      return null;
    }
    setEmpty(null);
    return text;
  };
  return {
    value,
    setValue,
    filled,
    inputProps: {
      value,
      'aria-invalid': empty !== null,
      'aria-describedby': empty !== null ? id : undefined,
      onChange: (e) => {
        setValue(e.target.value);
        setEmpty(null);
      },
    },
    hint:
      empty !== null ? (
        <p id={id} className={hintClass}>
          {empty}
        </p>
      ) : null,
  };
}
