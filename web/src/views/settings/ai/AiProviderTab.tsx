// Settings, tab "AI Provider": which provider the AI features call, its API key, and for
// OpenRouter the model.
import { useEffect, useRef, useState } from 'react';
import {
  clearApiKey,
  clearOpenrouterKey,
  getAiProvider,
  getApiKey,
  getOpenrouterKey,
  getOpenrouterModel,
  saveApiKey,
  saveOpenrouterKey,
  setAiProvider,
} from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { announce } from '../../../ui/announce';
import { useFilled } from '../../../ui/useFilled';
import { useRequiredField } from '../../../ui/useRequiredField';
import { withKeyringNextStep } from '../keyring';
import { ModelRow } from './ModelRow';
import './ai.css';
import { ActionForm } from '../../../ui/ActionForm';
import { useFocusHandOff } from '../../../ui/BusyButton';

type Provider = 'anthropic' | 'openrouter';

interface KeyRowProps {
  label: string;
  name: string;
  placeholder: string;
  saved: boolean;
  /** Why the saved key could not be read (the keyring locked or missing); null once read. */
  unread: string | null;
  save: (key: string) => Promise<unknown>;
  clear: () => Promise<unknown>;
  onChanged: (saved: boolean, notice: Notice) => void;
}

/** What the tab last said: a success, or a failure shown as an error. */
export interface Notice {
  text: string;
  failed?: boolean;
}

const failure = (what: string, e: unknown): Notice => ({ text: `${what}: ${withKeyringNextStep(String(e))}`, failed: true });

function KeyRow({ label, name, placeholder, saved, unread, save, clear, onChanged }: KeyRowProps) {
  const field = useRequiredField('', `The ${name} API key field is empty: paste your key first.`, 'settings-error ai-hint');
  // Removed, the key takes its Remove Key away: the focus goes to the field, for a new one.
  const input = useRef<HTMLInputElement>(null);
  const handOff = useFocusHandOff();
  const saveKey = async () => {
    const key = field.filled();
    if (key === null) return;
    try {
      await save(key);
      field.setValue('');
      onChanged(true, { text: `${name} API key saved.` });
    } catch (e) {
      onChanged(saved, failure(`Failed to save ${name} API key`, e));
    }
  };
  const removeKey = async () => {
    try {
      await clear();
      onChanged(false, { text: `${name} API key removed.` });
    } catch (e) {
      onChanged(saved, failure(`Failed to remove ${name} API key`, e));
    }
  };
  return (
    <div className="ai-row">
      <h3>{label}</h3>
      {saved ? (
        <p className="dim">A key is currently saved.</p>
      ) : unread !== null ? (
        // A key the keyring would not give is no "no key".
        <p className="settings-error" role="alert">
          {unread}
        </p>
      ) : (
        <p className="dim">No key saved yet.</p>
      )}
      <ActionForm className="ai-key-controls" onSubmit={() => void saveKey()}>
        <input
          ref={input}
          className="input"
          type="password"
          aria-label={label}
          data-place="ai-key"
          placeholder={placeholder}
          {...field.inputProps}
        />
        <button type="submit" className="button primary">
          Save Key
        </button>
        {saved && (
          <button
            type="button"
            className="button"
            onClick={() => {
              handOff(() => input.current);
              void removeKey();
            }}
          >
            Remove Key
          </button>
        )}
      </ActionForm>
      {field.hint}
    </div>
  );
}

export function AiProviderTab() {
  // What the person saves or chooses wins over the first reads when these come back later.
  const [provider, setProvider, fillProvider] = useFilled<Provider>('anthropic');
  const [anthropicSaved, setAnthropicSaved, fillAnthropicSaved] = useFilled(false);
  const [openRouterSaved, setOpenRouterSaved, fillOpenRouterSaved] = useFilled(false);
  // Why each saved key could not be read, until a save or a removal tells what the keyring holds.
  const [anthropicUnread, setAnthropicUnread] = useState<string | null>(null);
  const [openRouterUnread, setOpenRouterUnread] = useState<string | null>(null);
  const [model, setModel] = useState<string | null>(null);
  const [notice, showNotice] = useState<Notice | null>(null);
  // A success is said in the page's live region; a failure shows as an alert.
  const setNotice = (n: Notice) => {
    showNotice(n);
    if (!n.failed) announce(n.text);
  };

  useEffect(() => {
    let live = true;
    getAiProvider().then(
      (p) => live && fillProvider(p === 'openrouter' ? 'openrouter' : 'anthropic'),
      logFailure('reading the AI provider'),
    );
    const unread = (name: string, tell: (why: string) => void) => (e: unknown) => {
      if (live) tell(failure(`Could not read the ${name} API key`, e).text);
    };
    getApiKey().then((k) => live && fillAnthropicSaved(k !== null), unread('Anthropic', setAnthropicUnread));
    getOpenrouterKey().then((k) => live && fillOpenRouterSaved(k !== null), unread('OpenRouter', setOpenRouterUnread));
    getOpenrouterModel().then((m) => live && setModel(m), logFailure('reading the OpenRouter model'));
    return () => {
      live = false;
    };
  }, [fillProvider, fillAnthropicSaved, fillOpenRouterSaved]);

  const choose = (p: Provider) => {
    setProvider(p);
    setAiProvider(p).catch(logFailure('storing the AI provider'));
  };

  return (
    <div className="settings-tab ai-provider">
      <div className="ai-heading">
        <h2>Provider</h2>
        <p className="dim">Choose which provider Kettleway's AI features call.</p>
      </div>
      <div className="ai-radios" role="radiogroup" aria-label="Provider">
        <label>
          <input type="radio" name="ai-provider" checked={provider === 'anthropic'} onChange={() => choose('anthropic')} /> Anthropic
          (direct)
        </label>
        <label>
          <input type="radio" name="ai-provider" checked={provider === 'openrouter'} onChange={() => choose('openrouter')} /> OpenRouter
        </label>
      </div>
      {provider === 'anthropic' ? (
        <KeyRow
          label="Anthropic API Key"
          name="Anthropic"
          placeholder="sk-ant-..."
          saved={anthropicSaved}
          unread={anthropicUnread}
          save={saveApiKey}
          clear={clearApiKey}
          onChanged={(saved, n) => {
            setAnthropicSaved(saved);
            if (!n.failed) setAnthropicUnread(null);
            setNotice(n);
          }}
        />
      ) : (
        <>
          <KeyRow
            label="OpenRouter API Key"
            name="OpenRouter"
            placeholder="sk-or-..."
            saved={openRouterSaved}
            unread={openRouterUnread}
            save={saveOpenrouterKey}
            clear={clearOpenrouterKey}
            onChanged={(saved, n) => {
              setOpenRouterSaved(saved);
              if (!n.failed) setOpenRouterUnread(null);
              setNotice(n);
            }}
          />
          {model !== null && <ModelRow model={model} onModel={setModel} onNotice={setNotice} />}
        </>
      )}
      {notice !== null &&
        (notice.failed ? (
          <p className="ai-notice settings-error" role="alert">
            {notice.text}
          </p>
        ) : (
          <p className="ai-notice">{notice.text}</p>
        ))}
    </div>
  );
}
