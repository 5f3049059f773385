// The crash notices: one raised by the polling loop for each server that stopped without being
// asked to. Each names its server and the most telling diagnostic code of its logs, and offers the
// log analyzer, the log file and a crash report, each for that server, and dismissal. A notice
// stays up when another server is selected or crashes, and goes when its own server runs again.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { openPath, reportCrash, scanServerLogs, setSavedServerFolder, type DiagnosticFinding } from '../../ipc';
import { logFailure } from '../../platform/log';
import { HELP_EMAIL } from '../../ui/product';
import { createStore } from '../../ui/store';
import { selectedServer, serverDisplayName } from '../state/stores';
import { setViewState } from '../state/viewState';
import { nextNoticeOrder } from './notices';
import { BusyButton } from '../../ui/BusyButton';
import './crashNotice.css';

export interface CrashNoticeValue {
  /** The last console lines before the crash, joined with line feeds. */
  excerpt: string;
  /** The crashed server's folder. */
  folder: string;
  /** The diagnostic code shown; null until the lookup has answered (or when it found nothing). */
  topCode: string | null;
  /** When it came, in the notices' strip's order of arrival. */
  order: number;
}

/**
 * The crash notices shown, at most one per server, oldest first. A second crash of a server
 * replaces its own notice and never another server's. Every change makes a new list and a new value
 * for the notice it changes.
 */
export const crashNotices = createStore<readonly CrashNoticeValue[]>([]);

/** The notice shown for this server, or null. */
export function crashNoticeOf(folder: string): CrashNoticeValue | null {
  return crashNotices.get().find((n) => n.folder === folder) ?? null;
}

export function raiseCrashNotice(excerpt: string, folder: string): void {
  crashNotices.set([
    ...crashNotices.get().filter((n) => n.folder !== folder),
    { excerpt, folder, topCode: null, order: nextNoticeOrder() },
  ]);
}

export function setCrashCode(folder: string, code: string | null): void {
  const list = crashNotices.get();
  if (!list.some((n) => n.folder === folder)) return;
  crashNotices.set(list.map((n) => (n.folder === folder ? { ...n, topCode: code } : n)));
}

/**
 * Takes this server's notice away; given `shown`, only when the notice is still that one (a crash
 * raised since then stays).
 */
export function dismissCrashNotice(folder: string, shown?: CrashNoticeValue | null): void {
  const list = crashNotices.get();
  const current = list.find((n) => n.folder === folder);
  if (!current || (shown !== undefined && current !== shown)) return;
  crashNotices.set(list.filter((n) => n !== current));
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

/** The box of one crashed server's notice. */
export function CrashNotice({ notice }: { notice: CrashNoticeValue }) {
  const { folder, excerpt, topCode } = notice;
  const navigate = useNavigate();
  // The report belongs to this server's notice: a later crash of the same server keeps it.
  const [report, setReport] = useState<{ state: ReportState; error: string | null }>({ state: 'idle', error: null });
  const [selectError, setSelectError] = useState<string | null>(null);

  useEffect(() => {
    if (crashNoticeOf(folder)?.topCode != null) return;
    let live = true;
    scanServerLogs(folder).then((findings) => {
      if (live && crashNoticeOf(folder) !== null) setCrashCode(folder, topCodeOf(findings));
    }, logFailure('scanning the logs for the crash code'));
    return () => {
      live = false;
    };
  }, [folder]);

  // The analyzer shows the selected server's diagnostics: the crashed server is selected first.
  const analyze = async () => {
    setSelectError(null);
    if (selectedServer.get() !== folder) {
      try {
        await setSavedServerFolder(folder);
      } catch (e) {
        setSelectError(`Couldn't select ${serverDisplayName(folder)}: ${String(e)}`);
        return;
      }
      selectedServer.set(folder);
    }
    setViewState('logAnalyzer.filePath', '(captured automatically from a crash)');
    setViewState('logAnalyzer.contents', excerpt);
    setViewState('logAnalyzer.result', null);
    setViewState('logAnalyzer.error', null);
    dismissCrashNotice(folder);
    navigate('/server?tab=diagnostics');
  };

  // The log file, else the folder it lies in; when neither opens, the notice says why.
  const [openError, setOpenError] = useState<string | null>(null);
  const openLog = async () => {
    setOpenError(null);
    try {
      await openPath(logFileOf(folder));
    } catch (e) {
      try {
        await openPath(folder);
      } catch (again) {
        logFailure('opening the server folder')(again);
        // Said by the notice itself: it is an alert, whose new lines are read as they come.
        setOpenError(`Couldn't open the log file: ${String(e)}`);
      }
    }
  };

  const send = async () => {
    setReport({ state: 'sending', error: null });
    try {
      await reportCrash('server', topCode ?? 'Server crashed', excerpt, topCode);
      setReport({ state: 'sent', error: null });
    } catch (e) {
      setReport({ state: 'error', error: String(e) });
    }
  };

  const reportLabel = report.state === 'sending' ? 'Sending...' : report.state === 'sent' ? 'Report Sent' : 'Send Report';

  return (
    <div className="crash-notice" role="alert">
      <div className="crash-notice-row">
        <p className="crash-notice-text">
          <strong className="crash-notice-server">{serverDisplayName(folder)}</strong>: An error occurred. Server has stopped.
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
          <BusyButton className="button" busy={report.state === 'sending' || report.state === 'sent'} onClick={() => void send()}>
            {reportLabel}
          </BusyButton>
          <button type="button" className="button" onClick={() => dismissCrashNotice(folder)}>
            Dismiss
          </button>
        </div>
      </div>
      {report.state === 'error' && <p className="crash-notice-error text-danger">{report.error}</p>}
      {selectError !== null && <p className="crash-notice-error text-danger">{selectError}</p>}
      {openError !== null && <p className="crash-notice-error text-danger">{openError}</p>}
    </div>
  );
}
