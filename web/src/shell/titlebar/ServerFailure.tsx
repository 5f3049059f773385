import { X } from 'lucide-react';
import { isPortFailure, setServerError } from '../state/serverErrors';

interface ServerFailureProps {
  /** Where it is said: the title bar's line or a server's card. */
  className: string;
  folder: string;
  text: string;
  /** Opens the server's port editor, offered with a failure that a change of its port answers. */
  onChangePort: () => void;
  /** The power button whose press the failure answered: the focus goes there on Dismiss. */
  power: () => HTMLElement | null;
}

/** A server's failure of its controls, whole, with the port editor offered where a new port answers it, and Dismiss. */
export function ServerFailure({ className, folder, text, onChangePort, power }: ServerFailureProps) {
  const dismiss = () => {
    power()?.focus();
    setServerError(folder, null);
  };
  return (
    <p className={`server-failure ${className}`}>
      {text}
      {isPortFailure(text) && (
        <>
          {' '}
          <button type="button" className="button small" onClick={onChangePort}>
            Change port
          </button>
        </>
      )}
      <button type="button" className="icon-button small server-failure-dismiss" aria-label="Dismiss" title="Dismiss" onClick={dismiss}>
        <X size={14} aria-hidden="true" />
      </button>
    </p>
  );
}
