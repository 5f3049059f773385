// The selected server's backups and schedule, as the Backups view reads them.
import { useCallback, useEffect, useState } from 'react';
import { getBackupSettings, listBackups, type BackupEntry, type BackupSettings } from '../../ipc';

export function useBackups(folder: string) {
  const [backups, setBackups] = useState<BackupEntry[]>([]);
  const [settings, setSettings] = useState<BackupSettings | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);

  const reload = useCallback(async () => {
    try {
      const [list, s] = await Promise.all([listBackups(folder), getBackupSettings(folder)]);
      setBackups(list);
      setSettings(s);
      setLoadError(null);
    } catch (e) {
      setLoadError(String(e));
    }
  }, [folder]);

  useEffect(() => {
    void reload();
  }, [reload]);

  return { backups, setBackups, settings, setSettings, loadError, reload };
}
