// The Server page's Diagnostics tab: the Auto Debugger, which scans the server's logs for known
// error patterns on demand, and below it the place of the AI log analyzer.
import { Lightbulb, ScanSearch, Wrench } from 'lucide-react';
import { useState } from 'react';
import { scanServerLogs } from '../../../ipc';
import { useStore } from '../../../ui/store';
import { selectedServer } from '../../../shell/state/stores';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import '../cards.css';
import './diagnostics.css';

export interface DiagnosticFinding {
  file: string;
  code: string;
  explanation: string;
  line: string;
  context: string[];
  is_solution: boolean;
}

function Findings({ findings }: { findings: readonly DiagnosticFinding[] }) {
  if (findings.length === 0) return <p className="diag-none">No significant errors found.</p>;
  const solutions = findings.filter((f) => f.is_solution);
  const details = findings.filter((f) => !f.is_solution);
  return (
    <div className="diag-grid">
      <section className="view-card" aria-label="What to do">
        <header className="view-card-header">
          <span className="eyebrow">
            <Lightbulb size={14} aria-hidden="true" />
            What to do
          </span>
        </header>
        <div className="diag-solutions">
          {solutions.map((f, i) => (
            <p key={i} className="diag-solution">
              <strong>{f.code}</strong>: {f.explanation}
            </p>
          ))}
        </div>
      </section>
      {details.length > 0 && (
        <section className="view-card" aria-label="Technical details">
          <header className="view-card-header">
            <span className="eyebrow">
              <Wrench size={14} aria-hidden="true" />
              Technical details
            </span>
          </header>
          <div className="diag-details">
            {details.map((f, i) => (
              <div key={i} className="diag-detail">
                <div className="diag-source">
                  {f.file} · {f.code}
                </div>
                <p className="diag-explanation">{f.explanation}</p>
                <pre className="diag-context">{(f.context ?? []).join('\n')}</pre>
              </div>
            ))}
          </div>
        </section>
      )}
    </div>
  );
}

function AutoDebugger() {
  const folder = useStore(selectedServer);
  const [findings, setFindings] = useState<readonly DiagnosticFinding[] | null>(null);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const scan = async (at: string) => {
    setScanning(true);
    setError(null);
    try {
      const answer = await scanServerLogs<DiagnosticFinding[]>(at);
      setFindings(Array.isArray(answer) ? answer : []);
    } catch (e) {
      setError(String(e));
    }
    setScanning(false);
  };

  return (
    <div className="diag-panel">
      <p className="dim diag-intro">
        Scans logs and crash reports for known error patterns. No AI - just a fixed list of significant markers, with benign
        noise filtered out.
      </p>
      {!folder ? (
        <NoServerPlaceholder />
      ) : (
        <>
          <button type="button" className="button primary" disabled={scanning} onClick={() => void scan(folder)}>
            <ScanSearch size={15} aria-hidden="true" />
            {scanning ? 'Scanning...' : 'Scan for Errors'}
          </button>
          {error !== null && (
            <p className="text-danger diag-error" role="alert">
              {error}
            </p>
          )}
          {findings !== null && <Findings findings={findings} />}
        </>
      )}
    </div>
  );
}

/** Where the AI assistant's log analyzer goes; its area adds the panel. */
function LogAnalyzerPlace() {
  return null;
}

export function DiagnosticsTab() {
  return (
    <div className="diagnostics-tab">
      <h2 className="diag-heading diag-heading-first">Auto Debugger</h2>
      <AutoDebugger />
      <h2 className="diag-heading diag-heading-analyzer">AI Log Analyzer</h2>
      <LogAnalyzerPlace />
    </div>
  );
}
