// The crash notice: raised by the polling loop when a server stopped without being asked to. It
// names the server and the most telling diagnostic code of its logs, and offers the log analyzer,
// the log file and a crash report, each for that server, and dismissal. It stays up when another
// server is selected, and goes when its own server runs again.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { openPath, reportCrash, scanServerLogs, setSavedServerFolder, type DiagnosticFinding } from '../../ipc';
import { logFailure } from '../../platform/log';
import { HELP_EMAIL } from '../../ui/product';
import { createStore, useStore } from '../../ui/store';
import { selectedServer, serverDisplayName } from '../state/stores';
import { setViewState } from '../state/viewState';
import './crashNotice.css';

export interface CrashNoticeValue {
  /** The last console lines before the crash, joined with line feeds. */
  excerpt: string;
  /** The crashed server's folder. */
  folder: string;
  /** The diagnostic code shown; null until the lookup has answered (or when it found nothing). */
  topCode: string | null;
}

/** None, or the one notice shown. Every change makes a new value. */
export const crashNotice = createStore<CrashNoticeValue | null>(null);

export function raiseCrashNotice(excerpt: string, folder: string): void {
  crashNotice.set({ excerpt, folder, topCode: null });
}

export function setCrashCode(code: string | null): void {
  const shown = crashNotice.get();
  if (shown) crashNotice.set({ ...shown, topCode: code });
}

/** Takes the notice away; given a folder, only a notice about that server. */
export function dismissCrashNotice(folder?: string): void {
  const shown = crashNotice.get();
  if (shown && (folder === undefined || shown.folder === folder)) crashNotice.set(null);
}

/** The code of the first solution among the findings, else of the first finding; null for none. */
export function topCodeOf(findings: readonly DiagnosticFinding[]): string | null {
  return (findings.find((f) => f.is_solution) ?? findings[0])?.code ?? null;
}

/** The server's current log file. */
export function logFileOf(folder: string): string {
  return `${folder.replace(/\/+$/, '')}/logs/latest.log`;
}

type ReportState = 'idle' | 'sending' | 'sent' | 'error';

export function CrashNotice() {
  const notice = useStore(crashNotice);
  const folder = notice?.folder ?? null;
  const navigate = useNavigate();
  const [report, setReport] = useState<{ state: ReportState; error: string | null; folder: string | null }>({
    state: 'idle',
    error: null,
    folder,
  });
  const [selectError, setSelectError] = useState<{ folder: string; text: string } | null>(null);
  // A notice for another folder starts with a fresh report button.
  const current = report.folder === folder ? report : { state: 'idle' as const, error: null, folder };
  if (current !== report) setReport(current);

  useEffect(() => {
    if (folder === null || crashNotice.get()?.topCode != null) return;
    let live = true;
    scanServerLogs(folder).then((findings) => {
      if (live && crashNotice.get()?.folder === folder) setCrashCode(topCodeOf(findings));
    }, logFailure('scanning the logs for the crash code'));
    return () => {
      live = false;
    };
  }, [folder]);

  if (!notice) return null;
  const { excerpt, topCode } = notice;

  // The analyzer shows the selected server's diagnostics: the crashed server is selected first.
  const analyze = async () => {
    const at = notice.folder;
    setSelectError(null);
    if (selectedServer.get() !== at) {
      try {
        await setSavedServerFolder(at);
      } catch (e) {
        setSelectError({ folder: at, text: `Couldn't select ${serverDisplayName(at)}: ${String(e)}` });
        return;
      }
      selectedServer.set(at);
    }
    setViewState('logAnalyzer.filePath', '(captured automatically from a crash)');
    setViewState('logAnalyzer.contents', excerpt);
    setViewState('logAnalyzer.result', null);
    dismissCrashNotice(at);
    navigate('/server?tab=diagnostics');
  };

  const openLog = async () => {
    try {
      await openPath(logFileOf(notice.folder));
    } catch {
      await openPath(notice.folder).catch(logFailure('opening the server folder'));
    }
  };

  const send = async () => {
    const at = notice.folder;
    setReport({ state: 'sending', error: null, folder: at });
    try {
      await reportCrash('server', topCode ?? 'Server crashed', excerpt, topCode);
      setReport((r) => (r.folder === at ? { state: 'sent', error: null, folder: at } : r));
    } catch (e) {
      setReport((r) => (r.folder === at ? { state: 'error', error: String(e), folder: at } : r));
    }
  };

  const reportLabel = current.state === 'sending' ? 'Sending...' : current.state === 'sent' ? 'Report Sent' : 'Send Report';

  return (
    <div className="crash-notice" role="alert">
      <div className="crash-notice-row">
        <p className="crash-notice-text">
          <strong className="crash-notice-server">{serverDisplayName(notice.folder)}</strong>: An error occurred. Server has stopped.
          {topCode !== null && (
            <>
              {' '}
              (<strong>{topCode}</strong>)
            </>
          )}{' '}
          <a href={`mailto:${HELP_EMAIL}`}>{HELP_EMAIL}</a>
        </p>
        <div className="crash-notice-actions">
          <button type="button" className="button primary" onClick={() => void analyze()}>
            Analyze with AI
          </button>
          <button type="button" className="button" onClick={() => void openLog()}>
            Open Log File
          </button>
          <button
            type="button"
            className="button"
            disabled={current.state === 'sending' || current.state === 'sent'}
            onClick={() => void send()}
          >
            {reportLabel}
          </button>
          <button type="button" className="button" onClick={() => dismissCrashNotice()}>
            Dismiss
          </button>
        </div>
      </div>
      {current.state === 'error' && <p className="crash-notice-error text-danger">{current.error}</p>}
      {selectError?.folder === folder && <p className="crash-notice-error text-danger">{selectError.text}</p>}
    </div>
  );
}
