import { Check, Copy } from 'lucide-react';
import { useEffect, useState } from 'react';
import { logFailure } from '../../platform/log';

/** Puts `value` on the clipboard; a check mark stands in for the icon for 1.5 s after. */
export function CopyButton({ value, label = 'Copy' }: { value: string; label?: string }) {
  const [done, setDone] = useState(false);
  useEffect(() => {
    if (!done) return;
    const t = setTimeout(() => setDone(false), 1500);
    return () => clearTimeout(t);
  }, [done]);
  return (
    <button
      type="button"
      className="icon-button"
      title={label}
      aria-label={label}
      onClick={() => navigator.clipboard.writeText(value).then(() => setDone(true), logFailure('copying to the clipboard'))}
    >
      {done ? <Check size={15} aria-hidden="true" /> : <Copy size={15} aria-hidden="true" />}
    </button>
  );
}
