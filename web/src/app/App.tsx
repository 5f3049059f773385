import { useEffect } from 'react';
import { HashRouter } from 'react-router';
import { Frame } from './Frame';
import { startFeedbackNotice } from '../shell/notices/notices';
import { CommandPalette } from '../shell/palette/CommandPalette';
import { startKeyringNotices } from '../shell/notices/keyringNotice';
import { startRestoreRollbackNotices } from '../shell/notices/restoreNotice';
import { startSelectedServerPolling } from '../shell/polling/loop';
import { QuitDialog } from '../shell/quit/QuitDialog';
import { startSignInLinks } from '../shell/signin/signin';
import { ConnectOverlay } from '../shell/signin/signinOverlay';
import { settleActiveGame, showMigrationNotice, startDisplayNameRefresh } from '../shell/startup/startup';
import { checkForUpdate } from '../shell/startup/startupUpdate';
import '../shell/theme/theme';
import { startFocusRing } from '../shell/theme/focusRing';

export function App() {
  useEffect(() => {
    let live = true;
    void settleActiveGame(() => live);
    void checkForUpdate(() => live);
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => startFeedbackNotice(), []);
  useEffect(() => {
    let live = true;
    void showMigrationNotice(() => live);
    const stopSignInLinks = startSignInLinks();
    const stopDisplayName = startDisplayNameRefresh();
    return () => {
      live = false;
      stopSignInLinks();
      stopDisplayName();
    };
  }, []);
  useEffect(() => startSelectedServerPolling(), []);
  useEffect(() => startKeyringNotices(), []);
  useEffect(() => startRestoreRollbackNotices(), []);
  useEffect(() => startFocusRing(), []);
  return (
    <HashRouter>
      <ConnectOverlay />
      <CommandPalette />
      <Frame />
      <QuitDialog />
    </HashRouter>
  );
}
