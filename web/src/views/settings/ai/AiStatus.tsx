// The pieces the AI generator and the log analyzer share: the configured check made when a view
// opens, the line naming the model in use, and the card shown when no model is configured.
import { useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { logFailure } from '../../../platform/log';
import { configuredModel } from './aiConfig';
import '../../../ui/card.css';
import './ai.css';

/** The model in use (a name), null when none is configured, undefined while the check runs. */
export function useConfiguredModel(): string | null | undefined {
  const [model, setModel] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    configuredModel().then(
      (m) => live && setModel(m),
      (e: unknown) => {
        logFailure('reading the AI provider settings')(e);
        if (live) setModel(null);
      },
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

export function NotConfiguredCard() {
  const navigate = useNavigate();
  return (
    <section className="view-card ai-not-configured">
      <p>No AI model configured yet. Add an API key in Settings to use this page.</p>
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
  return <>{children(model)}</>;
}
