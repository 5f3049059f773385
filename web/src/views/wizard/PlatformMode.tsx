// The wizard's "New Server" mode: a platform, one of its game versions and a world template.
import { Globe, Mountain, Paintbrush, Skull, type LucideIcon } from 'lucide-react';
import { useRef, useState } from 'react';
import {
  fetchFabricGameVersions,
  fetchForgeGameVersions,
  fetchNeoforgeGameVersions,
  fetchPaperVersions,
  fetchVanillaVersions,
} from '../../ipc';
import { announce } from '../../ui/announce';
import { Card } from '../../ui/Card';
import { PlatformIcon } from '../../ui/PlatformIcon';
import { PLATFORMS, WORLD_TEMPLATES, type PlatformKey } from './rules';

const FETCH: Record<PlatformKey, () => Promise<string[]>> = {
  vanilla: fetchVanillaVersions,
  paper: fetchPaperVersions,
  fabric: fetchFabricGameVersions,
  forge: fetchForgeGameVersions,
  neoforge: fetchNeoforgeGameVersions,
};

const WORLD_ICONS: Record<string, LucideIcon> = { blank: Globe, smp: Mountain, hardcore: Skull, creative: Paintbrush };

export interface PlatformChoice {
  platform: PlatformKey | null;
  versions: string[];
  loading: boolean;
  error: string | null;
  version: string;
  setVersion: (v: string) => void;
  world: string;
  setWorld: (id: string) => void;
  choose: (p: PlatformKey) => void;
  retry: () => void;
}

export function usePlatformChoice(): PlatformChoice {
  const [platform, setPlatform] = useState<PlatformKey | null>(null);
  const [versions, setVersions] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState('');
  const [world, setWorld] = useState('blank');
  // Only the answer for the platform asked last counts.
  const asked = useRef(0);

  const load = (p: PlatformKey) => {
    const ticket = ++asked.current;
    setError(null);
    setVersion('');
    setLoading(true);
    FETCH[p]().then(
      (list) => {
        if (ticket !== asked.current) return;
        setVersions(list);
        setVersion(list[0] ?? '');
        setLoading(false);
      },
      (e) => {
        if (ticket !== asked.current) return;
        setVersions([]);
        setError(String(e));
        announce(String(e));
        setLoading(false);
      },
    );
  };

  return {
    platform,
    versions,
    loading,
    error,
    version,
    setVersion,
    world,
    setWorld,
    choose: (p) => {
      setPlatform(p);
      load(p);
    },
    retry: () => platform && load(platform),
  };
}

export function PlatformMode({ choice }: { choice: PlatformChoice }) {
  const { platform, versions, loading, error, version } = choice;
  return (
    <>
      <Card title="Platform" label="Platform">
        <div className="wiz-platforms">
          {PLATFORMS.map((p) => (
            <button
              key={p.key}
              type="button"
              className={`wiz-choice${platform === p.key ? ' chosen' : ''}`}
              aria-pressed={platform === p.key}
              onClick={() => choice.choose(p.key)}
            >
              <PlatformIcon platform={p.key} size={22} />
              <span className="wiz-choice-label">{p.label}</span>
              <span className="wiz-choice-text">{p.text}</span>
            </button>
          ))}
        </div>
      </Card>
      {platform && (
        <Card title="Version" label="Version">
          {loading && <p className="dim">Loading versions...</p>}
          {error && (
            <div className="wiz-error-row">
              <p className="text-danger">{error}</p>
              <button type="button" className="button" onClick={choice.retry}>
                Retry
              </button>
            </div>
          )}
          {!loading && !error && versions.length > 0 && (
            <select
              className="input wiz-select"
              aria-label="Game version"
              value={version}
              onChange={(e) => choice.setVersion(e.target.value)}
            >
              {versions.map((v) => (
                <option key={v} value={v}>
                  {v}
                </option>
              ))}
            </select>
          )}
        </Card>
      )}
      {platform && version && (
        <Card title="Template" label="Template">
          <div className="wiz-worlds">
            {WORLD_TEMPLATES.map((t) => {
              const Icon = WORLD_ICONS[t.id] ?? Globe;
              return (
                <button
                  key={t.id}
                  type="button"
                  className={`wiz-choice${choice.world === t.id ? ' chosen' : ''}`}
                  aria-pressed={choice.world === t.id}
                  onClick={() => choice.setWorld(t.id)}
                >
                  <Icon size={20} aria-hidden="true" />
                  <span className="wiz-choice-label">{t.label}</span>
                  <span className="wiz-choice-text">{t.description}</span>
                </button>
              );
            })}
          </div>
        </Card>
      )}
    </>
  );
}
