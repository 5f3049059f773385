// The scheduled restart of one server: its settings as stored, and their save.
import { useEffect, useState } from 'react';
import { getRestartSettings, setRestartSettings, type RestartSettings } from '../../../ipc';

export function useRestartSettings(folder: string) {
  const [settings, setSettings] = useState<RestartSettings>({ enabled: false, interval_hours: 24, last_restart_unix: null });
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getRestartSettings(folder).then(
      (s) => {
        if (!live) return;
        setSettings(s);
      },
      (e: unknown) => live && setLoadError(String(e)),
    );
    return () => {
      live = false;
    };
  }, [folder]);

  /** Shows the settings at once and stores them. */
  const save = (enabled: boolean, interval: number) => {
    setSettings((s) => ({ ...s, enabled, interval_hours: interval }));
    return setRestartSettings(folder, enabled, interval);
  };

  return { settings, loadError, save };
}
