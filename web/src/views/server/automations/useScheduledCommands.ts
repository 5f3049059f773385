// The scheduled console commands of one server: the list as stored, and its changes, each shown at
// once and then stored.
import { useEffect, useState } from 'react';
import {
  addScheduledCommand,
  getScheduledCommands,
  removeScheduledCommand,
  setScheduledCommandEnabled,
  type ScheduledCommand,
} from '../../../ipc';

export function useScheduledCommands(folder: string) {
  const [list, setList] = useState<ScheduledCommand[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getScheduledCommands(folder).then(
      (l) => live && setList(l),
      (e: unknown) => live && setLoadError(String(e)),
    );
    return () => {
      live = false;
    };
  }, [folder]);

  const add = async (command: string, hours: number) => {
    const made = await addScheduledCommand(folder, command, hours);
    setList((l) => [...l, made]);
  };
  const setEnabled = (id: string, enabled: boolean) => {
    setList((l) => l.map((x) => (x.id === id ? { ...x, enabled } : x)));
    return setScheduledCommandEnabled(folder, id, enabled);
  };
  const remove = (id: string) => {
    setList((l) => l.filter((x) => x.id !== id));
    return removeScheduledCommand(folder, id);
  };

  return { list, loadError, add, setEnabled, remove };
}
