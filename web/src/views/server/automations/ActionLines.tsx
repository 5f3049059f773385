// A stored rule's actions under its summary, a long command cut short until shown whole.
import { useState } from 'react';
import type { AutomationRule } from '../../../ipc';
import { actionLabel } from './ruleForm';

const FULL_COMMAND_LIMIT = 40;

export function ActionLines({ rule }: { rule: AutomationRule }) {
  const [full, setFull] = useState<ReadonlySet<number>>(new Set());
  const flip = (i: number) =>
    setFull((s) => {
      const n = new Set(s);
      if (n.has(i)) n.delete(i);
      else n.add(i);
      return n;
    });
  return (
    <>
      {rule.actions.map((a, i) => {
        const text = a.command ?? '';
        const long = a.kind === 'run_command' && text.length > FULL_COMMAND_LIMIT;
        const shown = long && !full.has(i) ? `${text.slice(0, FULL_COMMAND_LIMIT)}…` : text;
        return (
          <div key={i} className="automations-rule-action">
            <strong>{i === 0 ? 'THEN' : 'AND'}</strong> {a.kind === 'run_command' ? <>run &quot;{shown}&quot;</> : actionLabel(a.kind)}
            {long && (
              <button type="button" className="button small" onClick={() => flip(i)}>
                {full.has(i) ? 'Hide full command' : 'See full command'}
              </button>
            )}
          </div>
        );
      })}
    </>
  );
}
