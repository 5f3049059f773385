// A rule's actions under its summary: a long command cut short until shown whole (`whole` shows
// every command whole at once), a webhook with the host it sends to.
import { useState } from 'react';
import type { AutomationAction } from '../../../ipc';
import { actionLabel, webhookHost } from './ruleForm';

const FULL_COMMAND_LIMIT = 40;

function webhookLine(a: AutomationAction): string {
  const host = webhookHost(a.webhook_url);
  return host === null ? `${actionLabel(a.kind)} (no address set)` : `${actionLabel(a.kind)} to ${host}`;
}

export function ActionLines({ rule, whole = false }: { rule: { actions: readonly AutomationAction[] }; whole?: boolean }) {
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
        const long = !whole && a.kind === 'run_command' && text.length > FULL_COMMAND_LIMIT;
        const shown = long && !full.has(i) ? `${text.slice(0, FULL_COMMAND_LIMIT)}…` : text;
        return (
          <div key={i} className="automations-rule-action">
            <strong>{i === 0 ? 'THEN' : 'AND'}</strong>{' '}
            {a.kind === 'run_command' ? <>run &quot;{shown}&quot;</> : a.kind === 'run_webhook' ? webhookLine(a) : actionLabel(a.kind)}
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
