// What a recipe or a template would set up on a server before it is applied: its scheduled console
// commands and its automation rules, every command and webhook host in full. Applying brings them
// switched off; the user turns on what they want in the Automations tab.
import type { TemplateFields } from '../../../ipc';
import { ActionLines } from './ActionLines';
import { describeRule } from './ruleForm';
import './automations.css';

export function BroughtAutomation({ fields, source }: { fields: TemplateFields; source: 'recipe' | 'template' }) {
  const commands = fields.scheduled_commands ?? [];
  const rules = fields.automation_rules ?? [];
  if (commands.length === 0 && rules.length === 0) return null;
  return (
    <div className="automations-brought" role="group" aria-label={`Automation in this ${source}`}>
      <p>
        <strong>{`This ${source} also sets up automation:`}</strong>
      </p>
      {commands.length > 0 && (
        <>
          <h3>Scheduled commands</h3>
          <ul className="automations-list">
            {commands.map((c, i) => (
              <li key={i} className="automations-line">
                <code>{c.command}</code>
                <span className="automations-dim">every {c.interval_hours}h</span>
              </li>
            ))}
          </ul>
        </>
      )}
      {rules.length > 0 && (
        <>
          <h3>Automation rules</h3>
          <ul className="automations-list">
            {rules.map((rule, i) => (
              <li key={i} className="automations-rule">
                <span className="automations-summary">IF {describeRule(rule) || rule.trigger}</span>
                <ActionLines rule={rule} whole />
              </li>
            ))}
          </ul>
        </>
      )}
      <p className="automations-note">
        They arrive switched off: nothing of this runs until you turn it on in the server&apos;s Automations tab.
      </p>
    </div>
  );
}
