import type { ReactNode, TextareaHTMLAttributes } from 'react';
import './field.css';

export interface FieldProps {
  /** The label above the control; it also names the control. */
  label: ReactNode;
  /** The control: an `input`, `select` or `TextArea` with the class "input". */
  children: ReactNode;
  /** A failure or refusal of what was typed, shown under the control. */
  error?: string | null;
  /** Classes beside "field", for the form's own layout. */
  className?: string;
}

/** A labelled control of a form: the label above, the control, and its error under it. */
export function Field({ label, children, error, className }: FieldProps) {
  return (
    <label className={className ? `field ${className}` : 'field'}>
      <span className="field-label">{label}</span>
      {children}
      {error && (
        <span className="field-error" role="alert">
          {error}
        </span>
      )}
    </label>
  );
}

/**
 * Why the text of a field laid out in a line of its own (not a `Field`) is not kept, shown under
 * that line; the field points at it with `aria-describedby={id}` and `aria-invalid`.
 */
export function FieldProblem({ id, text }: { id: string; text: string | null }) {
  return text ? (
    <p id={id} className="field-error" role="alert">
      {text}
    </p>
  ) : null;
}

/** A text area in the look of the page's inputs (the native one is light in the dark theme). */
export function TextArea({ className, ...rest }: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return <textarea className={className ? `input text-area ${className}` : 'input text-area'} {...rest} />;
}
