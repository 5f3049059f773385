import { useState, type ComponentType } from 'react';
import { useNavigate } from 'react-router';
import { setActiveGame, setSavedServerFolder } from '../../ipc';
import { BusyButton } from '../../ui/BusyButton';
import { PageHeader } from '../../ui/PageHeader';
import { activeGame, selectedServer, type GameType } from '../../shell/state/stores';
import { MinecraftArt } from './art';
import './select-game.css';

export interface GameEntry {
  id: GameType;
  title: string;
  description: string;
  experimental: boolean;
  art: ComponentType;
}

export const games: readonly GameEntry[] = [
  {
    id: 'minecraft',
    title: 'Minecraft',
    description: 'Self-hosted Minecraft server management - mods, plugins, backups, and remote control.',
    experimental: false,
    art: MinecraftArt,
  },
];

/**
 * Stores the chosen game, makes it the page's, and clears the selected server. Each step waits for
 * the one before; a failure ends the choice and reaches the caller.
 */
export async function chooseGame(game: GameType): Promise<void> {
  await setActiveGame(game);
  activeGame.set(game);
  await setSavedServerFolder('');
  selectedServer.set(null);
}

export function SelectGamePage() {
  const navigate = useNavigate();
  // Shown before any game was known (the first launch), the choice leads on to creating a server.
  const [firstLaunch] = useState(() => activeGame.get() === null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const choose = async (game: GameType) => {
    setBusy(true);
    setError(null);
    try {
      await chooseGame(game);
    } catch (e) {
      setError(String(e));
      setBusy(false);
      return;
    }
    // The card goes with this view, once the next one has loaded: the focus goes ahead to the view's
    // area, where that one comes.
    document.getElementById('content')?.focus({ preventScroll: true });
    navigate(firstLaunch ? '/wizard' : '/all-servers');
  };

  return (
    <section className="view select-game-view">
      <PageHeader title="Select a Game" />
      <div className="game-grid">
        {games.map(({ id, title, description, experimental, art: Art }) => (
          <BusyButton key={id} className="game-card" busy={busy} onClick={() => void choose(id)}>
            <span className="game-card-art">
              <Art />
            </span>
            <span className="game-card-body">
              <span className="game-card-title">
                {title}
                {experimental && <span className="badge">Experimental</span>}
              </span>
              <span className="game-card-description">{description}</span>
            </span>
          </BusyButton>
        ))}
      </div>
      {error !== null && <p className="text-danger">{error}</p>}
    </section>
  );
}
