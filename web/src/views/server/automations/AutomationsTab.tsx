// The Server page's Automations tab: scheduled restarts, scheduled console commands, the rule
// editor and list, the automation engine's recent runs, and fleet rules across servers.
import { useEffect, useState } from 'react';
import {
  addAutomationRule,
  addScheduledCommand,
  createFleetAutomationRule,
  deleteFleetAutomationRule,
  getKnownServers,
  getRestartSettings,
  getSavedServerFolder,
  getScheduledCommands,
  getServerInfo,
  listFleetAutomationRules,
  removeAutomationRule,
  removeScheduledCommand,
  restartServer,
  setAutomationRuleEnabled,
  setRestartSettings,
  setScheduledCommandEnabled,
  updateAutomationRule,
  type AutomationRule,
  type FleetAutomationRule,
  type RestartSettings,
  type ScheduledCommand,
} from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { activityFeed, activityFor } from '../../../shell/polling/activityFeed';
import { automationEngine } from '../../../shell/polling/automationEngine';
import { serverDisplayName } from '../../../shell/state/stores';
import { Card } from '../../../ui/Card';
import { PlatformIcon } from '../../../ui/PlatformIcon';
import { useStore } from '../../../ui/store';
import { RuleForm } from './RuleForm';
import { DEFAULT_FORM, actionLabel, describeRule, formOf, intervalHint, ruleArguments, type RuleFormState } from './ruleForm';
import '../../../ui/card.css';
import './automations.css';

const INTRO =
  "Visual IF/THEN rules for this server - e.g. give a new player a starter kit, or stop the server and back it up once it's sat empty for a while. Checked by the same log watcher that already drives Notifications and Discord pings, so there's nothing extra to run.";

const errText = (e: unknown) => String(e);

function RestartCard({ folder }: { folder: string }) {
  const [settings, setSettings] = useState<RestartSettings>({ enabled: false, interval_hours: 24, last_restart_unix: null });
  const [hours, setHours] = useState('24');
  const [error, setError] = useState<string | null>(null);
  const [restarting, setRestarting] = useState(false);

  useEffect(() => {
    let live = true;
    getRestartSettings(folder).then((s) => {
      if (!live) return;
      setSettings(s);
      setHours(String(s.interval_hours));
    }, (e: unknown) => live && setError(errText(e)));
    return () => {
      live = false;
    };
  }, [folder]);

  const save = (enabled: boolean, interval: number) => {
    setSettings((s) => ({ ...s, enabled, interval_hours: interval }));
    setRestartSettings(folder, enabled, interval).catch((e: unknown) => setError(errText(e)));
  };

  return (
    <Card title="Scheduled Restarts">
      <label className="automations-check">
        <input type="checkbox" checked={settings.enabled} onChange={(e) => save(e.target.checked, settings.interval_hours)} />
        Automatically restart the server on a schedule
      </label>
      <div className="automations-line">
        Every
        <input className="input automations-number" type="number" min={1} aria-label="Restart interval in hours"
          disabled={!settings.enabled} value={hours}
          onChange={(e) => {
            setHours(e.target.value);
            const n = Number(e.target.value);
            if (e.target.value.trim() !== '' && Number.isFinite(n) && n > 0) save(settings.enabled, n);
          }}
          onBlur={() => setHours(String(settings.interval_hours))} />
        hours (checked while Kettleway is running).
      </div>
      <p className="automations-note">
        {settings.last_restart_unix
          ? `Last restart: ${new Date(settings.last_restart_unix * 1000).toLocaleString()}`
          : 'No scheduled restart has run yet.'}
      </p>
      <button type="button" className="button" disabled={restarting}
        onClick={() => {
          setRestarting(true);
          setError(null);
          restartServer(folder)
            .catch((e: unknown) => setError(errText(e)))
            .finally(() => setRestarting(false));
        }}>
        {restarting ? 'Restarting...' : 'Restart Now'}
      </button>
      {error && <p className="automations-error" role="alert">{error}</p>}
    </Card>
  );
}

function ScheduledCommandsCard({ folder }: { folder: string }) {
  const [list, setList] = useState<ScheduledCommand[]>([]);
  const [command, setCommand] = useState('');
  const [hours, setHours] = useState('1');
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getScheduledCommands(folder).then((l) => live && setList(l), (e: unknown) => live && setError(errText(e)));
    return () => {
      live = false;
    };
  }, [folder]);

  const add = async () => {
    setAdding(true);
    setError(null);
    try {
      const n = Number(hours);
      const made = await addScheduledCommand(folder, command.trim(), Number.isFinite(n) && n > 0 ? Math.floor(n) : 1);
      setList((l) => [...l, made]);
      setCommand('');
      setHours('1');
    } catch (e) {
      setError(errText(e));
    } finally {
      setAdding(false);
    }
  };

  return (
    <Card title="Scheduled Commands">
      <p className="automations-note">
        Run any console command on a repeating interval (e.g. <code>save-all</code> hourly). Checked every 15 minutes while the server
        is running.
      </p>
      {list.length === 0 ? (
        <p className="automations-empty">No scheduled commands yet.</p>
      ) : (
        <ul className="automations-list">
          {list.map((c) => (
            <li key={c.id} className="automations-line">
              <input type="checkbox" aria-label={`Enable ${c.command}`} checked={c.enabled}
                onChange={(e) => {
                  const enabled = e.target.checked;
                  setList((l) => l.map((x) => (x.id === c.id ? { ...x, enabled } : x)));
                  setScheduledCommandEnabled(folder, c.id, enabled).catch((err: unknown) => setError(errText(err)));
                }} />
              <code>{c.command}</code>
              <span className="automations-dim">every {c.interval_hours}h</span>
              <button type="button" className="button small"
                onClick={() => {
                  setList((l) => l.filter((x) => x.id !== c.id));
                  removeScheduledCommand(folder, c.id).catch((err: unknown) => setError(errText(err)));
                }}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="automations-line">
        <input className="input" aria-label="Scheduled command" placeholder="Command (e.g. save-all, or stop to shut the server down)"
          value={command} onChange={(e) => setCommand(e.target.value)} />
        every
        <input className="input automations-number" type="number" min={1} aria-label="Interval in hours" value={hours}
          onChange={(e) => setHours(e.target.value)} />
        hours
        <button type="button" className="button" disabled={adding || command.trim() === ''} onClick={() => void add()}>
          Add
        </button>
      </div>
      {error && <p className="automations-error" role="alert">{error}</p>}
    </Card>
  );
}

const FULL_COMMAND_LIMIT = 40;

function ActionLines({ rule }: { rule: AutomationRule }) {
  const [full, setFull] = useState<Set<number>>(new Set());
  return (
    <>
      {rule.actions.map((a, i) => {
        const text = a.command ?? '';
        const long = a.kind === 'run_command' && text.length > FULL_COMMAND_LIMIT;
        const shown = long && !full.has(i) ? `${text.slice(0, FULL_COMMAND_LIMIT)}…` : text;
        return (
          <div key={i} className="automations-rule-action">
            <strong>{i === 0 ? 'THEN' : 'AND'}</strong>{' '}
            {a.kind === 'run_command' ? <>run &quot;{shown}&quot;</> : actionLabel(a.kind)}
            {long && (
              <button type="button" className="button small"
                onClick={() => setFull((s) => { const n = new Set(s); if (n.has(i)) n.delete(i); else n.add(i); return n; })}>
                {full.has(i) ? 'Hide full command' : 'See full command'}
              </button>
            )}
          </div>
        );
      })}
    </>
  );
}

function RulesCards({ folder }: { folder: string }) {
  const [rules, setRules] = useState<readonly AutomationRule[]>(() => automationEngine.rulesOf(folder));
  const [create, setCreate] = useState<RuleFormState>(DEFAULT_FORM);
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [edit, setEdit] = useState<RuleFormState>(DEFAULT_FORM);
  const [saving, setSaving] = useState(false);
  const [editError, setEditError] = useState<string | null>(null);

  const reload = async () => {
    try {
      await automationEngine.loadAutomationRules(folder);
    } catch (e) {
      logFailure('reading the automation rules')(e);
    }
    setRules(automationEngine.rulesOf(folder));
  };

  useEffect(() => {
    void reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folder]);

  const submitCreate = async () => {
    setCreating(true);
    setCreateError(null);
    try {
      const a = ruleArguments(create);
      await addAutomationRule(folder, a.trigger, a.emptyMinutes, a.actions, a.firstJoinOnly, a.scheduleMinutes, a.cpuThreshold,
        a.memoryThresholdMb, a.condition, a.cooldownMinutes, a.circuitBreakerMaxPerHour);
      await reload();
      setCreate(DEFAULT_FORM);
    } catch (e) {
      setCreateError(errText(e));
    } finally {
      setCreating(false);
    }
  };

  const submitEdit = async (id: string) => {
    setSaving(true);
    setEditError(null);
    try {
      const a = ruleArguments(edit);
      await updateAutomationRule(folder, id, a.trigger, a.emptyMinutes, a.actions, a.firstJoinOnly, a.scheduleMinutes,
        a.cpuThreshold, a.memoryThresholdMb, a.condition, a.cooldownMinutes, a.circuitBreakerMaxPerHour);
      await reload();
      setEditing(null);
      setEdit(DEFAULT_FORM);
    } catch (e) {
      setEditError(errText(e));
    } finally {
      setSaving(false);
    }
  };

  const toggle = async (rule: AutomationRule, enabled: boolean) => {
    setRules((l) => l.map((r) => (r.id === rule.id ? { ...r, enabled } : r)));
    // Switching a rule on also lifts a pause of its circuit breaker.
    if (enabled) automationEngine.resumeRule(folder, rule.id);
    try {
      await setAutomationRuleEnabled(folder, rule.id, enabled);
    } catch (e) {
      setEditError(errText(e));
    }
    await reload();
  };

  const remove = async (rule: AutomationRule) => {
    if (editing === rule.id) setEditing(null);
    setRules((l) => l.filter((r) => r.id !== rule.id));
    try {
      await removeAutomationRule(folder, rule.id);
    } catch (e) {
      setEditError(errText(e));
    }
    await reload();
  };

  return (
    <>
      <Card title="Create rule">
        <RuleForm state={create} onChange={setCreate} submitLabel="Create rule" onSubmit={() => void submitCreate()}
          saving={creating} error={createError} />
      </Card>
      <Card title="Rules">
        {rules.length === 0 ? (
          <p className="automations-empty">No automation rules yet.</p>
        ) : (
          <ul className="automations-list">
            {rules.map((rule) => (
              <li key={rule.id} className="automations-rule">
                {editing === rule.id ? (
                  <>
                    <h3>Editing rule</h3>
                    <RuleForm state={edit} onChange={setEdit} submitLabel="Save changes" onSubmit={() => void submitEdit(rule.id)}
                      onCancel={() => { setEditing(null); setEdit(DEFAULT_FORM); }} saving={saving} error={editError} />
                  </>
                ) : (
                  <>
                    <div className="automations-line">
                      <input type="checkbox" aria-label="Rule enabled" checked={rule.enabled}
                        onChange={(e) => void toggle(rule, e.target.checked)} />
                      <span className="automations-summary">IF {describeRule(rule)}</span>
                      {automationEngine.isPaused(folder, rule.id) && <span className="automations-paused">paused</span>}
                      <button type="button" className="button small"
                        onClick={() => { setEditing(rule.id); setEdit(formOf(rule)); setEditError(null); }}>
                        Edit
                      </button>
                      <button type="button" className="button small" onClick={() => void remove(rule)}>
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
        {editing === null && editError && <p className="automations-error" role="alert">{editError}</p>}
      </Card>
    </>
  );
}

function RecentRunsCard({ folder }: { folder: string }) {
  useStore(activityFeed);
  const runs = activityFor(folder).filter((e) => e.type === 'automation').slice(0, 20);
  return (
    <Card title="Recent runs">
      {runs.length === 0 ? (
        <p className="automations-empty">Nothing&apos;s run yet. Executed actions (and their result or error) show up here.</p>
      ) : (
        <ul className="automations-list">
          {runs.map((e) => (
            <li key={e.id} className="automations-run">
              <span className="automations-dim">{new Date(e.timestamp).toLocaleTimeString()}</span> {e.message}
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

const FLEET_ACTIONS: readonly (readonly [string, string])[] = [
  ['restart_server', 'Restart the server'],
  ['stop_server', 'Stop the server'],
  ['run_backup', 'Run a backup'],
  ['run_command', 'Run console command'],
];

function FleetCard() {
  const [servers, setServers] = useState<{ folder: string; platform: string }[]>([]);
  const [fleet, setFleet] = useState<FleetAutomationRule[]>([]);
  const [name, setName] = useState('');
  const [ticked, setTicked] = useState<string[]>([]);
  const [minutes, setMinutes] = useState('1440');
  const [kind, setKind] = useState('restart_server');
  const [command, setCommand] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [failures, setFailures] = useState<string[]>([]);

  const load = async () => {
    try {
      const known = await getKnownServers();
      const withPlatforms = await Promise.all(
        known.map(async (folder) => ({ folder, platform: await getServerInfo(folder).then((i) => i.platform, () => '') })),
      );
      setServers(withPlatforms);
    } catch (e) {
      logFailure('reading the known servers')(e);
    }
    try {
      setFleet(await listFleetAutomationRules());
    } catch (e) {
      setError(errText(e));
    }
  };

  useEffect(() => {
    void load();
  }, []);

  const create = async () => {
    const m = Number(minutes);
    if (!Number.isFinite(m) || m <= 0) return;
    setBusy(true);
    setError(null);
    setFailures([]);
    try {
      const c = command.trim();
      const [, failed] = await createFleetAutomationRule(name.trim(), ticked, 'scheduled', null,
        [{ kind, command: kind === 'run_command' ? c : null, webhook_url: null }], false, m, null, null, null, null, 3);
      setFailures(failed);
      setName('');
      setTicked([]);
      await load();
    } catch (e) {
      setError(errText(e));
    } finally {
      setBusy(false);
    }
  };

  const disabled = busy || name.trim() === '' || ticked.length === 0 || (kind === 'run_command' && command.trim() === '');

  return (
    <Card title="Fleet Automations">
      <p className="automations-note">
        Creates a scheduled rule on every server you pick below, each as its own independent copy - editing or removing one later
        only affects that server, not the others.
      </p>
      {fleet.length > 0 && (
        <ul className="automations-list">
          {fleet.map((f) => (
            <li key={f.id} className="automations-line">
              <strong>{f.name}</strong>
              <span className="automations-dim">
                {f.applied_to.length} {f.applied_to.length === 1 ? 'server' : 'servers'}
              </span>
              <button type="button" className="button small"
                onClick={() => deleteFleetAutomationRule(f.id).then(() => load(), logFailure('removing a fleet rule'))}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
      <label className="automations-field">
        Rule name
        <input className="input" placeholder="Nightly restart" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <div className="automations-field">
        Apply to
        {servers.length === 0 ? (
          <p className="automations-empty">No known servers.</p>
        ) : (
          servers.map((s) => (
            <label key={s.folder} className="automations-check">
              <input type="checkbox" checked={ticked.includes(s.folder)}
                onChange={(e) =>
                  setTicked((t) => (e.target.checked ? [...t, s.folder] : t.filter((x) => x !== s.folder)))
                } />
              <PlatformIcon platform={s.platform} />
              {serverDisplayName(s.folder)}
            </label>
          ))
        )}
      </div>
      <div className="automations-line">
        Every
        <input className="input automations-number" type="number" min={1} aria-label="Fleet interval in minutes" value={minutes}
          onChange={(e) => setMinutes(e.target.value)} />
        minutes <span className="automations-dim">{intervalHint(minutes)}</span>
      </div>
      <div className="automations-line">
        Then
        <select className="input" aria-label="Fleet action" value={kind} onChange={(e) => setKind(e.target.value)}>
          {FLEET_ACTIONS.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </select>
        {kind === 'run_command' && (
          <input className="input" aria-label="Fleet command" placeholder="save-all" value={command}
            onChange={(e) => setCommand(e.target.value)} />
        )}
      </div>
      <button type="button" className="button primary" disabled={disabled} onClick={() => void create()}>
        {busy ? 'Creating...' : 'Create Fleet Rule'}
      </button>
      {failures.length > 0 && (
        <div className="automations-error" role="alert">
          Created, but failed on {failures.length} server(s):
          <ul>
            {failures.map((f) => (
              <li key={f}>{f}</li>
            ))}
          </ul>
        </div>
      )}
      {error && <p className="automations-error" role="alert">{error}</p>}
    </Card>
  );
}

export function AutomationsTab() {
  const [folder, setFolder] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getSavedServerFolder().then((f) => live && setFolder(f), logFailure('reading the selected server'));
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="automations-tab">
      <p className="automations-intro">{INTRO}</p>
      {folder && <RestartCard folder={folder} />}
      {folder && <ScheduledCommandsCard folder={folder} />}
      <div className="automations-grid">
        {folder && <RulesCards folder={folder} />}
        {folder && <RecentRunsCard folder={folder} />}
        <FleetCard />
      </div>
    </div>
  );
}
