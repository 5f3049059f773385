// The wizard's modpack choice: the search, its results, the chosen pack, its versions and the
// chosen version. The wizard holds it, so that switching modes keeps it.
import { useRef, useState } from 'react';
import { getModrinthModpackVersions, searchModrinthModpacks, type ModpackVersionSummary, type ModrinthHit } from '../../../ipc';

export interface ModpackChoice {
  query: string;
  setQuery: (q: string) => void;
  searching: boolean;
  results: ModrinthHit[];
  chosen: ModrinthHit | null;
  versions: ModpackVersionSummary[];
  versionId: string | null;
  setVersionId: (id: string) => void;
  error: string | null;
  search: () => Promise<void>;
  choose: (hit: ModrinthHit) => Promise<void>;
}

export function useModpackChoice(): ModpackChoice {
  const [query, setQuery] = useState('');
  const [searching, setSearching] = useState(false);
  const [results, setResults] = useState<ModrinthHit[]>([]);
  const [chosen, setChosen] = useState<ModrinthHit | null>(null);
  const [versions, setVersions] = useState<ModpackVersionSummary[]>([]);
  const [versionId, setVersionId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const asked = useRef<string | null>(null);

  const search = async () => {
    setSearching(true);
    setChosen(null);
    setVersions([]);
    setVersionId(null);
    setError(null);
    asked.current = null;
    try {
      setResults(await searchModrinthModpacks(query));
    } catch (e) {
      setError(String(e));
    } finally {
      setSearching(false);
    }
  };

  const choose = async (hit: ModrinthHit) => {
    setChosen(hit);
    setVersions([]);
    setVersionId(null);
    setError(null);
    asked.current = hit.project_id;
    try {
      const list = await getModrinthModpackVersions(hit.project_id);
      if (asked.current !== hit.project_id) return;
      setVersions(list);
      setVersionId(list[0]?.id ?? null);
    } catch (e) {
      if (asked.current === hit.project_id) setError(String(e));
    }
  };

  return { query, setQuery, searching, results, chosen, versions, versionId, setVersionId, error, search, choose };
}
