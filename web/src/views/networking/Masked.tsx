import { Eye, EyeOff } from 'lucide-react';
import './parts.css';

/** The text as as many "*" as it has characters, until revealed with the eye button beside it. */
export function Masked({
  text,
  shown,
  onToggle,
  className = '',
}: {
  text: string;
  shown: boolean;
  onToggle: () => void;
  className?: string;
}) {
  return (
    <span className={`masked ${className}`}>
      <code className="masked-text">{shown ? text : '*'.repeat([...text].length)}</code>
      <button
        type="button"
        className="icon-button masked-eye"
        title={shown ? 'Hide' : 'Show'}
        aria-label={shown ? 'Hide' : 'Show'}
        onClick={onToggle}
      >
        {shown ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
      </button>
    </span>
  );
}
