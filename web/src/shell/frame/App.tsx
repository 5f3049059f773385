import { useEffect } from 'react';
import { HashRouter } from 'react-router';
import { Frame } from './Frame';
import { NoticeStack } from '../notices/NoticeStack';
import { startFeedbackNotice } from '../notices/notices';
import { CommandPalette } from '../palette/CommandPalette';
import { CrashNotice } from '../notices/crashNotice';
import { startKeyringNotices } from '../notices/keyringNotice';
import { startSelectedServerPolling } from '../polling/loop';
import { QuitDialog } from '../quit/QuitDialog';
import { startSignInLinks } from '../signin/signin';
import { ConnectOverlay } from '../signin/signinOverlay';
import { settleActiveGame, showMigrationNotice, startDisplayNameRefresh } from '../startup/startup';
import { checkForUpdate } from '../startup/startupUpdate';
import { UpdateNotice } from '../startup/startupUpdateNotice';
import './theme';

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
  return (
    <HashRouter>
      <ConnectOverlay />
      <NoticeStack />
      <UpdateNotice />
      <CommandPalette />
      <Frame />
      <CrashNotice />
      <QuitDialog />
    </HashRouter>
  );
}
