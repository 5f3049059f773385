import { getViewState, setViewState } from '../../../shell/state/viewState';

// What is typed but not sent yet, by server folder: it outlives a switch of tabs or views.
const INPUT_KEY = 'console.typedCommand';

export function typedCommand(folder: string | null): string {
  return (folder && getViewState<ReadonlyMap<string, string>>(INPUT_KEY)?.get(folder)) || '';
}

export function keepTypedCommand(folder: string | null, text: string): void {
  if (!folder) return;
  const next = new Map(getViewState<ReadonlyMap<string, string>>(INPUT_KEY));
  if (text === '') next.delete(folder);
  else next.set(folder, text);
  setViewState(INPUT_KEY, next);
}
