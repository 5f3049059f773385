import { Component, useState, type ErrorInfo, type ReactNode } from 'react';
import { reportCrash } from '../ipc';
import { HELP_EMAIL } from '../ui/product';
import './crashPanel.css';
import { BusyButton } from '../ui/BusyButton';

interface Failure {
  message: string;
  stack: string;
}

function describe(error: unknown): Failure {
  if (error instanceof Error) return { message: error.message, stack: error.stack ?? '' };
  return { message: String(error), stack: '' };
}

function CrashPanel({ failure }: { failure: Failure }) {
  const [state, setState] = useState<'idle' | 'sending' | 'sent'>('idle');
  const [error, setError] = useState<string | null>(null);
  const send = async () => {
    setState('sending');
    setError(null);
    try {
      await reportCrash('app', failure.message, failure.stack);
      setState('sent');
    } catch (e) {
      setError(String(e));
      setState('idle');
    }
  };
  return (
    <section className="view crash-panel" role="alert">
      <h1>Something went wrong rendering this page</h1>
      <pre className="crash-detail">{failure.stack ? `${failure.message}\n${failure.stack}` : failure.message}</pre>
      <BusyButton className="button primary" busy={state !== 'idle'} onClick={send}>
        {state === 'sending' ? 'Sending...' : state === 'sent' ? 'Report Sent' : 'Send Crash Report'}
      </BusyButton>
      {error !== null && <p className="text-danger">{error}</p>}
      <p className="dim">
        Or contact <a href={`mailto:${HELP_EMAIL}`}>{HELP_EMAIL}</a> directly.
      </p>
    </section>
  );
}

/** Contains a view that fails to render; the rest of the frame stays usable. */
export class RouteErrorBoundary extends Component<{ children?: ReactNode }, { failure: Failure | null }> {
  state: { failure: Failure | null } = { failure: null };

  static getDerivedStateFromError(error: unknown) {
    return { failure: describe(error) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('view failed to render:', error, info.componentStack);
  }

  render() {
    return this.state.failure ? <CrashPanel failure={this.state.failure} /> : this.props.children;
  }
}
