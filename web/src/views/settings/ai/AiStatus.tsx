// The pieces the AI generator and the log analyzer share: the configured check made when a view
// opens, the line naming the model in use, and the card shown when no model is configured.
import { useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { withKeyringNextStep } from '../keyring';
import { configuredModel } from './aiConfig';
import '../../../ui/card.css';
import './ai.css';

/**
 * The model in use (a name), null when none is configured, undefined while the check runs; or,
 * when the settings could not be read (the keyring locked or missing), why, with the next step.
 */
export function useConfiguredModel(): string | null | undefined | { unread: string } {
  const [model, setModel] = useState<string | null | undefined | { unread: string }>(undefined);
  useEffect(() => {
    let live = true;
    configuredModel().then(
      (m) => live && setModel(m),
      (e: unknown) => live && setModel({ unread: withKeyringNextStep(String(e)) }),
    );
    return () => {
      live = false;
    };
  }, []);
  return model;
}

export function ModelStatusLine({ model }: { model: string }) {
  return (
    <p className="ai-model-line dim">
      Using <strong>{model}</strong>
    </p>
  );
}

/** Sends the user to Settings: no key is saved, or (`unread`) the saved one could not be read. */
export function NotConfiguredCard({ unread }: { unread?: string }) {
  const navigate = useNavigate();
  return (
    <section className="view-card ai-not-configured">
      {unread === undefined ? (
        <p>No AI model configured yet. Add an API key in Settings to use this page.</p>
      ) : (
        // A key the keyring would not give is no "no key".
        <p className="text-danger" role="alert">
          Could not read the AI provider settings: {unread}
        </p>
      )}
      <button type="button" className="button primary" onClick={() => navigate('/settings')}>
        Go to Settings
      </button>
    </section>
  );
}

/** The view's content once a model is configured; the not-configured card otherwise. */
export function WithConfiguredModel({ children }: { children: (model: string) => ReactNode }) {
  const model = useConfiguredModel();
  if (model === undefined) return null;
  if (model === null) return <NotConfiguredCard />;
  if (typeof model !== 'string') return <NotConfiguredCard unread={model.unread} />;
  return <>{children(model)}</>;
}
