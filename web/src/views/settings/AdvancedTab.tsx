import { useNavigate } from 'react-router';
import { useStore } from '../../ui/store';
import { activeGame, gameLabel } from '../../shell/state/stores';
import { LocalApiSection } from './LocalApiSection';

function GameSection() {
  const navigate = useNavigate();
  const game = useStore(activeGame);
  return (
    <section className="settings-section" aria-labelledby="settings-game" data-place="game">
      <h2 id="settings-game">Game</h2>
      <p className="settings-description">Kettleway is currently managing {gameLabel(game)} servers.</p>
      <div className="settings-row">
        <button type="button" className="button" onClick={() => navigate('/select-game')}>
          Switch game…
        </button>
      </div>
    </section>
  );
}

export function AdvancedTab() {
  return (
    <div className="settings-tab">
      <GameSection />
      <LocalApiSection />
    </div>
  );
}
