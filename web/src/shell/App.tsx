import { useEffect } from 'react';
import { HashRouter } from 'react-router';
import { Frame } from './Frame';
import { NoticeStack } from './NoticeStack';
import { startFeedbackNotice } from './notices';
import { CommandPalette } from './palette/CommandPalette';
import { CrashNotice } from './crashNotice';
import { startSelectedServerPolling } from './polling/loop';
import { QuitDialog } from './QuitDialog';
import { startSignInLinks } from './signin';
import { ConnectOverlay } from './signinOverlay';
import { settleActiveGame, showMigrationNotice, startDisplayNameRefresh } from './startup';
import { checkForUpdate } from './startupUpdate';
import { UpdateNotice } from './startupUpdateNotice';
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
