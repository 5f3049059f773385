// The AI Log Analyzer of the Diagnostics tab: a log file chosen by the user, its end explained by
// the configured model.
import { FileText } from 'lucide-react';
import { analyzeLog, pickLogFile } from '../../../ipc';
import { getViewState, useKeptState } from '../../../shell/state/viewState';
import { useAction } from '../../../ui/useAction';
import { ModelStatusLine, WithConfiguredModel } from '../../settings/public';
import { BusyButton } from '../../../ui/BusyButton';

function Analyzer({ model }: { model: string }) {
  const [path, setPath] = useKeptState<string | null>('logAnalyzer.filePath', null);
  const [contents, setContents] = useKeptState<string | null>('logAnalyzer.contents', null);
  const [result, setResult] = useKeptState<string | null>('logAnalyzer.result', null);
  // Kept with the text it belongs to: a crash that brings its excerpt here clears it.
  const [failure, setFailure] = useKeptState<string | null>('logAnalyzer.error', null);
  const choose = useAction(async () => {
    setResult(null);
    setFailure(null);
    const picked = await pickLogFile();
    if (picked === null) return;
    setPath(picked.path);
    setContents(picked.contents);
  });
  // An answer for a text no longer in the analyzer (another crash brought its own meanwhile) is dropped.
  const analyze = useAction(async (text: string) => {
    setFailure(null);
    const current = () => getViewState<string | null>('logAnalyzer.contents') === text;
    try {
      const answer = await analyzeLog(text);
      if (current()) setResult(answer);
    } catch (e) {
      if (current()) setFailure(String(e));
    }
  });
  const error = choose.error ?? failure;

  return (
    <div className="diag-panel log-analyzer">
      <ModelStatusLine model={model} />
      <div className="log-analyzer-row">
        <button type="button" className="button primary" onClick={() => void choose.run()}>
          <FileText size={15} aria-hidden="true" />
          Choose Log File
        </button>
        <span className="dim log-analyzer-path">{path ?? 'No file selected'}</span>
        <BusyButton
          className="button"
          busy={analyze.busy}
          disabled={contents === null}
          onClick={() => contents !== null && void analyze.run(contents)}
        >
          {analyze.busy ? 'Analyzing...' : 'Analyze'}
        </BusyButton>
      </div>
      {error !== null && (
        <p className="text-danger diag-error" role="alert">
          {error}
        </p>
      )}
      {result !== null && <pre className="diag-context log-analyzer-result">{result}</pre>}
    </div>
  );
}

export function LogAnalyzer() {
  return <WithConfiguredModel>{(model) => <Analyzer model={model} />}</WithConfiguredModel>;
}
