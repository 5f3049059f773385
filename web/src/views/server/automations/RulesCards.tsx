// The Automations tab's "Create rule" and "Rules" cards: the rule editor, and the rules with their
// switch, pause mark, actions, edit and removal.
import { useRef, useState } from 'react';
import { samePlace, useFocusAfter, useFocusHandOff } from '../../../ui/BusyButton';
import { Card } from '../../../ui/Card';
import { useAction } from '../../../ui/useAction';
import { ActionLines } from './ActionLines';
import { RuleForm } from './RuleForm';
import { DEFAULT_FORM, actionLabel, describeRule, formOf, type RuleFormState } from './ruleForm';
import type { AutomationRule } from '../../../ipc';
import { useAutomationRules } from './useAutomationRules';
import { ErrorLine } from './ErrorLine';
import { announce } from '../../../ui/announce';

/** Runs a change of the rules and says how it went: `done` once made, else why not. */
async function said(work: () => Promise<unknown>, done: string): Promise<void> {
  try {
    await work();
  } catch (e) {
    announce(String(e));
    throw e;
  }
  announce(done);
}

/** A rule as its line reads: its trigger, then its actions. */
function ruleName(rule: AutomationRule): string {
  const actions = rule.actions.map((a) => (a.kind === 'run_command' ? (a.command ?? '') : actionLabel(a.kind)));
  return `IF ${describeRule(rule)} THEN ${actions.join(', ')}`;
}

export function RulesCards({ folder }: { folder: string }) {
  const rules = useAutomationRules(folder);
  const [create, setCreate] = useState<RuleFormState>(DEFAULT_FORM);
  const [editing, setEditing] = useState<string | null>(null);
  const [edit, setEdit] = useState<RuleFormState>(DEFAULT_FORM);
  const submitCreate = useAction(async () => {
    await said(() => rules.create(create), 'Rule created.');
    setCreate(DEFAULT_FORM);
  });
  const submitEdit = useAction(async (id: string) => {
    await said(() => rules.update(id, edit), 'Rule saved.');
    handOff(inRule(id, '.automations-edit'));
    setEditing(null);
    setEdit(DEFAULT_FORM);
  });
  // A rule's switch and Remove share one failure line under the list.
  const change = useAction((work: () => Promise<unknown>) => work());
  // Created, the rule leaves the form empty and its button disabled: the focus goes to the form's
  // first control, for the next. An editor that opens or closes takes the place of the rule's line,
  // and the focus goes to what stands there; a removed rule's, to the next rule's Remove.
  const createBox = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  useFocusAfter(submitCreate.busy, () => createBox.current?.querySelector<HTMLElement>('[aria-label="Trigger"]') ?? null);
  const handOff = useFocusHandOff();
  const inRule = (id: string, selector: string) => () =>
    Array.from(list.current?.children ?? [])
      .find((li) => (li as HTMLElement).dataset.rule === id)
      ?.querySelector<HTMLElement>(selector) ?? null;

  const startEdit = (id: string, form: RuleFormState) => {
    handOff(inRule(id, '[aria-label="Trigger"]'));
    setEditing(id);
    setEdit(form);
    submitEdit.setError(null);
    change.setError(null);
    announce('Editing rule.');
  };
  const stopEdit = () => {
    if (editing !== null) handOff(inRule(editing, '.automations-edit'));
    setEditing(null);
    setEdit(DEFAULT_FORM);
  };
  const cancelEdit = () => {
    stopEdit();
    announce('Rule left unchanged.');
  };

  return (
    <>
      <Card title="Create rule">
        <div ref={createBox} data-place="rules">
          <RuleForm
            state={create}
            onChange={setCreate}
            submitLabel="Create rule"
            onSubmit={() => void submitCreate.run()}
            saving={submitCreate.busy}
            error={submitCreate.error}
          />
        </div>
      </Card>
      <Card title="Rules">
        {rules.rules.length === 0 ? (
          <p className="automations-empty">No automation rules yet.</p>
        ) : (
          <ul ref={list} className="automations-list">
            {rules.rules.map((rule) => (
              <li key={rule.id} data-rule={rule.id} className="automations-rule">
                {editing === rule.id ? (
                  <>
                    <h3>Editing rule</h3>
                    <RuleForm
                      state={edit}
                      onChange={setEdit}
                      submitLabel="Save changes"
                      onSubmit={() => void submitEdit.run(rule.id)}
                      onCancel={cancelEdit}
                      saving={submitEdit.busy}
                      error={submitEdit.error ?? change.error}
                    />
                  </>
                ) : (
                  <>
                    <div className="automations-line">
                      <input
                        type="checkbox"
                        aria-label={`Enabled: ${ruleName(rule)}`}
                        checked={rule.enabled}
                        onChange={(e) => {
                          const on = e.target.checked;
                          void change.run(() => said(() => rules.setEnabled(rule, on), on ? 'Rule switched on.' : 'Rule switched off.'));
                        }}
                      />
                      <span className="automations-summary">IF {describeRule(rule)}</span>
                      {rules.isPaused(rule.id) && <span className="automations-paused">paused</span>}
                      <button type="button" className="button small automations-edit" onClick={() => startEdit(rule.id, formOf(rule))}>
                        Edit
                      </button>
                      <button
                        type="button"
                        className="button small automations-remove"
                        onClick={() => {
                          handOff(
                            samePlace(
                              list.current,
                              '.automations-remove',
                              () => createBox.current?.querySelector<HTMLElement>('[aria-label="Trigger"]') ?? null,
                            ),
                          );
                          if (editing === rule.id) stopEdit();
                          void change.run(() => said(() => rules.remove(rule), 'Rule removed.'));
                        }}
                      >
                        Remove
                      </button>
                    </div>
                    <ActionLines rule={rule} />
                  </>
                )}
              </li>
            ))}
          </ul>
        )}
        {editing === null && <ErrorLine text={change.error} />}
      </Card>
    </>
  );
}
