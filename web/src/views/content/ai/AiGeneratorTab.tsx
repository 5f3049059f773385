// Content, tab "AI Generator": a server.properties file or a starter plugin written by the model
// for the server selected when the tab opened, previewed, and saved only where the user confirms.
// Each mode is its own component; what they know of the server comes from one data hook.
import { Link } from 'react-router';
import { useKeptState } from '../../../shell/state/viewState';
import { MinecraftOnlyNotice } from '../../../ui/MinecraftOnly';
import { ModelStatusLine, WithConfiguredModel } from '../../settings/public';
import { ConfigMode } from './ConfigMode';
import { PluginMode } from './PluginMode';
import { useGeneratorContext } from './useGeneratorContext';
import './generator.css';

function Generator({ model }: { model: string }) {
  const { folder, info, game } = useGeneratorContext();
  const [mode, setMode] = useKeptState<'config' | 'plugin'>('toolGenerator.mode', 'config');

  if (folder === undefined) return null;
  if (game === 'rust') return <MinecraftOnlyNotice feature="AI Tool/Config Generator" />;
  return (
    <div className="generator">
      <ModelStatusLine model={model} />
      <p className="dim gen-context">
        {folder ? (
          <>Server context: {info ? info.platform : 'detecting...'}</>
        ) : (
          <>
            No server folder selected. Pick one on the <Link to="/server">Server page</Link> for platform-aware, verified generation.
          </>
        )}
      </p>
      <div className="gen-modes">
        <button
          type="button"
          className={`button ${mode === 'config' ? 'primary' : ''}`}
          aria-pressed={mode === 'config'}
          data-place="config-generator"
          onClick={() => setMode('config')}
        >
          Config Generator
        </button>
        <button
          type="button"
          className={`button ${mode === 'plugin' ? 'primary' : ''}`}
          aria-pressed={mode === 'plugin'}
          data-place="plugin-generator"
          onClick={() => setMode('plugin')}
        >
          Plugin Generator
        </button>
      </div>
      {mode === 'config' ? <ConfigMode folder={folder} info={info} /> : <PluginMode folder={folder} info={info} />}
    </div>
  );
}

export function AiGeneratorTab() {
  return <WithConfiguredModel>{(model) => <Generator model={model} />}</WithConfiguredModel>;
}
