// What the wizard asks once when it opens: the machine's memory, the saved server templates, the
// default parent folder; and the creation progress the core reports while the wizard is shown.
import { useEffect, useState } from 'react';
import {
  documentsFolder,
  getTotalSystemMemoryMb,
  joinPath,
  listConfigTemplates,
  onDownloadProgress,
  type DownloadProgress,
  type ServerTemplate,
} from '../../ipc';
import { logFailure } from '../../platform/log';

export interface WizardSetup {
  totalMb: number | null;
  templates: ServerTemplate[];
  defaultParent: string | null;
  progress: DownloadProgress | null;
  clearProgress: () => void;
}

export function useWizardSetup(): WizardSetup {
  const [totalMb, setTotalMb] = useState<number | null>(null);
  const [templates, setTemplates] = useState<ServerTemplate[]>([]);
  const [defaultParent, setDefaultParent] = useState<string | null>(null);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);

  useEffect(() => {
    let live = true;
    getTotalSystemMemoryMb().then((mb) => live && setTotalMb(mb), logFailure('reading the machine memory'));
    listConfigTemplates().then((list) => live && setTemplates(list), logFailure('listing the server templates'));
    documentsFolder()
      .then((docs) => joinPath(docs, 'Kettleway', 'Servers'))
      .then((folder) => live && setDefaultParent(folder), logFailure('finding the default server folder'));
    let unlisten: (() => void) | null = null;
    onDownloadProgress((p) => live && setProgress(p)).then((stop) => {
      if (live) unlisten = stop;
      else stop();
    }, logFailure('listening to the creation progress'));
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  return { totalMb, templates, defaultParent, progress, clearProgress: () => setProgress(null) };
}
