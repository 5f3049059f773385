// The AI Log Analyzer of the Diagnostics tab: a log file chosen by the user, its end explained by
// the configured model.
import { FileText } from 'lucide-react';
import { analyzeLog, pickLogFile } from '../../../ipc';
import { useKeptState } from '../../../shell/state/viewState';
import { useAction } from '../../../ui/useAction';
import { ModelStatusLine, WithConfiguredModel } from '../../settings/public';

function Analyzer({ model }: { model: string }) {
  const [path, setPath] = useKeptState<string | null>('logAnalyzer.filePath', null);
  const [contents, setContents] = useKeptState<string | null>('logAnalyzer.contents', null);
  const [result, setResult] = useKeptState<string | null>('logAnalyzer.result', null);
  const choose = useAction(async () => {
    setResult(null);
    analyze.setError(null);
    const picked = await pickLogFile();
    if (picked === null) return;
    setPath(picked.path);
    setContents(picked.contents);
  });
  const analyze = useAction(async (text: string) => setResult(await analyzeLog(text)));
  const error = choose.error ?? analyze.error;

  return (
    <div className="diag-panel log-analyzer">
      <ModelStatusLine model={model} />
      <div className="log-analyzer-row">
        <button type="button" className="button primary" onClick={() => void choose.run()}>
          <FileText size={15} aria-hidden="true" />
          Choose Log File
        </button>
        <span className="dim log-analyzer-path">{path ?? 'No file selected'}</span>
        <button
          type="button"
          className="button"
          disabled={contents === null || analyze.busy}
          onClick={() => contents !== null && void analyze.run(contents)}
        >
          {analyze.busy ? 'Analyzing...' : 'Analyze'}
        </button>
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
