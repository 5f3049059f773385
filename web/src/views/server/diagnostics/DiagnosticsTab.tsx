// The Server page's Diagnostics tab: the Auto Debugger, which scans the server's logs for known
// error patterns on demand, and below it the AI log analyzer.
import { Lightbulb, ScanSearch, Wrench } from 'lucide-react';
import { useState } from 'react';
import { scanServerLogs, type DiagnosticFinding } from '../../../ipc';
import { selectedServer } from '../../../shell/state/stores';
import { Card } from '../../../ui/Card';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import { useStore } from '../../../ui/store';
import { announce } from '../../../ui/announce';
import { useAction } from '../../../ui/useAction';
import { LogAnalyzer } from './LogAnalyzer';
import { BusyButton } from '../../../ui/BusyButton';
import './diagnostics.css';

const NO_FINDINGS = 'No significant errors found.';

/** What a scan found, said: what to do first, else the markers themselves. */
function findingsSaid(findings: readonly DiagnosticFinding[]): string {
  if (findings.length === 0) return NO_FINDINGS;
  const solutions = findings.filter((f) => f.is_solution);
  return (solutions.length > 0 ? solutions : findings).map((f) => `${f.code}: ${f.explanation}`).join(' ');
}

function Findings({ findings }: { findings: readonly DiagnosticFinding[] }) {
  if (findings.length === 0) return <p className="diag-none">{NO_FINDINGS}</p>;
  const solutions = findings.filter((f) => f.is_solution);
  const details = findings.filter((f) => !f.is_solution);
  return (
    <div className="diag-grid">
      <Card
        label="What to do"
        title={
          <span className="eyebrow">
            <Lightbulb size={14} aria-hidden="true" />
            What to do
          </span>
        }
      >
        <div className="diag-solutions">
          {solutions.map((f, i) => (
            <p key={i} className="diag-solution">
              <strong>{f.code}</strong>: {f.explanation}
            </p>
          ))}
        </div>
      </Card>
      {details.length > 0 && (
        <Card
          label="Technical details"
          title={
            <span className="eyebrow">
              <Wrench size={14} aria-hidden="true" />
              Technical details
            </span>
          }
        >
          <div className="diag-details">
            {details.map((f, i) => (
              <div key={i} className="diag-detail">
                <div className="diag-source">
                  {f.file} · {f.code}
                </div>
                <p className="diag-explanation">{f.explanation}</p>
                <pre className="diag-context">{f.context.join('\n')}</pre>
              </div>
            ))}
          </div>
        </Card>
      )}
    </div>
  );
}

function AutoDebugger() {
  const folder = useStore(selectedServer);
  const [findings, setFindings] = useState<readonly DiagnosticFinding[] | null>(null);
  const scan = useAction(async (at: string) => {
    const found = await scanServerLogs(at);
    setFindings(found);
    announce(findingsSaid(found));
  });
  const { busy: scanning, error } = scan;

  return (
    <div className="diag-panel">
      <p className="dim diag-intro">
        Scans logs and crash reports for known error patterns. No AI - just a fixed list of significant markers, with benign noise filtered
        out.
      </p>
      {!folder ? (
        <NoServerPlaceholder />
      ) : (
        <>
          <BusyButton className="button primary" data-place="auto-debugger" busy={scanning} onClick={() => void scan.run(folder)}>
            <ScanSearch size={15} aria-hidden="true" />
            {scanning ? 'Scanning...' : 'Scan for Errors'}
          </BusyButton>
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

export function DiagnosticsTab() {
  return (
    <div className="diagnostics-tab">
      <h2 className="diag-heading diag-heading-first">Auto Debugger</h2>
      <AutoDebugger />
      <h2 className="diag-heading diag-heading-analyzer">AI Log Analyzer</h2>
      <div data-place="log-analyzer">
        <LogAnalyzer />
      </div>
    </div>
  );
}
