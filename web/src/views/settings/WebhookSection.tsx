// Settings → Notifications: the selected server's webhook address and format, saved and tested.
import { useEffect, useId, useState } from 'react';
import {
  getDiscordWebhookUrl,
  getSavedServerFolder,
  getWebhookFormat,
  sendDiscordTestMessage,
  setDiscordWebhookUrl,
  setWebhookFormat,
} from '../../ipc';
import { logFailure } from '../../platform/log';
import { BusyButton } from '../../ui/BusyButton';
import { FieldProblem } from '../../ui/Field';
import { announce } from '../../ui/announce';
import { ActionForm } from '../../ui/ActionForm';

type Format = 'discord' | 'slack' | 'generic';

const PLACEHOLDERS: Record<Format, string> = {
  discord: 'https://discord.com/api/webhooks/…',
  slack: 'https://hooks.slack.com/services/…',
  generic: 'https://example.com/webhook',
};

const HINTS: Record<Format, string> = {
  slack: `Sends {"text": "..."} - Slack's incoming-webhook format.`,
  generic: `Sends {"message": "..."} - plain JSON for any endpoint.`,
  discord: `Sends {"content": "..."} - Discord's format (Channel Settings → Integrations → Webhooks → New Webhook → Copy URL).`,
};

/** Send Test posts to the saved address: one typed and not saved yet is not what it would test. */
export const SAVE_FIRST = 'Save the webhook URL first: Send Test posts to the saved address.';

function asFormat(value: string): Format {
  return value === 'slack' || value === 'generic' ? value : 'discord';
}

export function WebhookSection() {
  const [folder, setFolder] = useState<string | null>(null);
  const [format, setFormat] = useState<Format>('discord');
  const [url, setUrl] = useState('');
  // The address as saved, which Send Test posts to.
  const [savedUrl, setSavedUrl] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  // Why the address typed was not saved (the core's check, the one Send Test makes), beside the field.
  const [urlProblem, setUrlProblem] = useState<string | null>(null);
  const id = useId();
  // The fields take input once the saved values are in, so that nothing typed or chosen before is
  // overwritten by them.
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    let live = true;
    (async () => {
      const f = await getSavedServerFolder();
      if (!live || !f) return;
      setFolder(f);
      const [saved, fmt] = await Promise.all([getDiscordWebhookUrl(f), getWebhookFormat(f)]);
      if (!live) return;
      setUrl(saved ?? '');
      setSavedUrl(saved ?? '');
      setFormat(asFormat(fmt));
      setLoaded(true);
    })().catch(logFailure('loading the webhook settings'));
    return () => {
      live = false;
    };
  }, []);

  const chooseFormat = (value: Format) => {
    if (!folder || !loaded) return;
    setFormat(value);
    setWebhookFormat(folder, value).catch(logFailure('saving the webhook format'));
  };

  const act = async (work: () => Promise<unknown>, done: string) => {
    setBusy(true);
    setResult(null);
    // Shown beside the buttons, and said: the answer of a press is heard where the press was made.
    const say = (text: string) => {
      setResult(text);
      announce(text);
    };
    try {
      await work();
      say(done);
    } catch (e) {
      say(String(e));
    } finally {
      setBusy(false);
    }
  };

  const save = async () => {
    if (!folder) return;
    const trimmed = url.trim();
    setBusy(true);
    setResult(null);
    try {
      await setDiscordWebhookUrl(folder, trimmed === '' ? null : trimmed);
      setUrlProblem(null);
      setSavedUrl(trimmed);
      setResult('Saved.');
      announce('Saved.');
    } catch (e) {
      setUrlProblem(String(e));
    } finally {
      setBusy(false);
    }
  };
  const test = () => {
    if (!folder) return;
    if (url.trim() !== savedUrl) {
      setResult(SAVE_FIRST);
      announce(SAVE_FIRST);
      return;
    }
    void act(() => sendDiscordTestMessage(folder), 'Test message sent - check your Discord channel.');
  };

  return (
    <section className="settings-section" aria-labelledby="settings-webhook">
      <h2 id="settings-webhook">Webhook Notifications</h2>
      <p className="settings-description">Get a message when this server crashes or comes back online.</p>
      <ActionForm className="settings-row" onSubmit={() => void save()}>
        <select
          className="input settings-webhook-format"
          aria-label="Webhook format"
          value={format}
          disabled={!loaded}
          onChange={(e) => chooseFormat(asFormat(e.target.value))}
        >
          <option value="discord">Discord</option>
          <option value="slack">Slack</option>
          <option value="generic">Generic</option>
        </select>
        <input
          className="input settings-webhook-url"
          aria-label="Webhook URL"
          type="url"
          value={url}
          disabled={!loaded}
          placeholder={PLACEHOLDERS[format]}
          aria-invalid={urlProblem !== null}
          aria-describedby={`${id}-url`}
          onChange={(e) => {
            setUrl(e.target.value);
            setUrlProblem(null);
          }}
        />
        <BusyButton type="submit" className="button" busy={busy} disabled={!loaded}>
          Save
        </BusyButton>
        {/* With nothing saved and nothing typed, the test's answer says that no address is configured yet. */}
        <BusyButton className="button" busy={busy} disabled={!loaded} onClick={test}>
          Send Test
        </BusyButton>
      </ActionForm>
      <FieldProblem id={`${id}-url`} text={urlProblem} />
      <p className="settings-note settings-dim">{HINTS[format]}</p>
      {result && <p className="settings-note webhook-result">{result}</p>}
    </section>
  );
}
