// The rule editor's smaller parts: a command's warnings, and its whole-number fields.
import { useWholeNumber, wholeFrom, WholeNumberInput } from '../../../ui/WholeNumberField';
import { commandWarnings } from './ruleForm';

export function Warnings({ command }: { command: string }) {
  const list = commandWarnings(command);
  if (list.length === 0) return null;
  return (
    <ul className="automations-warnings">
      {list.map((w) => (
        <li key={w}>⚠ {w}</li>
      ))}
    </ul>
  );
}

/**
 * A whole number of the form, kept as the text the form sends: it takes a new value only when the
 * text passes (from `min`, at most `max`; blank when `blank` names what blank means), and says
 * why beside itself otherwise.
 */
export function FormNumber(props: {
  /** The field's name; absent inside a `Field`, whose label names it. */
  label?: string;
  value: string;
  min: number;
  max?: number;
  blank?: string;
  onChange: (value: string) => void;
  /** Enter with a number that passed: the rule's button is pressed. */
  onEnter: () => void;
}) {
  const { min, max, blank } = props;
  const field = useWholeNumber<number | null>({
    saved: props.value.trim() === '' ? null : Number(props.value),
    check: (text) => (blank !== undefined && text.trim() === '' ? { value: null } : wholeFrom(min, max)(text)),
    onSave: (v) => props.onChange(v === null ? '' : String(v)),
    onEnter: props.onEnter,
  });
  return (
    <>
      <WholeNumberInput field={field} className="automations-number" aria-label={props.label} placeholder={blank} />
      {field.problem && (
        <span id={field.problemId} className="field-error" role="alert">
          {field.problem}
        </span>
      )}
    </>
  );
}
