// The wizard's "From Recipe" mode: a recipe file someone shared, made into a new server with its
// settings and mods.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { importRecipe, pickRecipeFile, type DownloadProgress, type ServerRecipe } from '../../ipc';
import { Card } from '../../ui/Card';
import { BroughtAutomation } from '../server/public';
import { useAction } from '../../ui/useAction';
import { createFromRecipe, openServer, type Created } from './creation';
import { recipeSummary } from './rules';
import { CreateFooter, NameLocationCard, type Location } from './SharedCards';
import { BusyButton } from '../../ui/BusyButton';

export function RecipeMode({
  location,
  progress,
  clearProgress,
}: {
  location: Location;
  progress: DownloadProgress | null;
  clearProgress: () => void;
}) {
  const navigate = useNavigate();
  const [recipe, setRecipe] = useState<ServerRecipe | null>(null);
  const [accepted, setAccepted] = useState(false);
  const [partly, setPartly] = useState<Created | null>(null);
  const load = useAction(async () => {
    const file = await pickRecipeFile();
    if (!file) return;
    create.setError(null);
    setRecipe(null);
    setRecipe(await importRecipe(file));
  });
  const create = useAction(async () => {
    if (!recipe || !location.parent) return;
    load.setError(null);
    setPartly(null);
    clearProgress();
    try {
      const created = await createFromRecipe(recipe, { parentFolder: location.parent, name: location.name });
      if (created.failures.length === 0) openServer(created.folder, navigate);
      else setPartly(created);
    } finally {
      clearProgress();
    }
  });

  const enabled = recipe !== null && !!location.parent && location.name.trim() !== '' && accepted && !create.busy;
  return (
    <>
      <Card title="Recipe file" label="Recipe file">
        <p className="dim">
          Load a recipe someone shared with you (or one you exported yourself from another server&apos;s Settings page) - creates a new
          server with its settings and mods/plugins.
        </p>
        <BusyButton className="button" busy={load.busy} onClick={() => void load.run()}>
          {load.busy ? 'Loading...' : recipe ? 'Choose a different recipe…' : 'Choose recipe file…'}
        </BusyButton>
        {load.error && <p className="text-danger">{load.error}</p>}
      </Card>
      {recipe && (
        <>
          <Card title={recipe.name} label="Recipe">
            <p>{recipeSummary(recipe)}</p>
            <BroughtAutomation fields={recipe.fields} source="recipe" />
          </Card>
          <NameLocationCard location={location} eula={{ accepted, set: setAccepted }} />
          {partly ? (
            <Card title="Some mods couldn't be installed" label="Failures">
              <p>{`The server was created, but ${partly.failures.length} mod(s)/plugin(s) couldn't be installed:`}</p>
              <ul className="wiz-failures">
                {partly.failures.map((f) => (
                  <li key={f}>{f}</li>
                ))}
              </ul>
              <button type="button" className="button primary" onClick={() => openServer(partly.folder, navigate)}>
                Continue to Server
              </button>
            </Card>
          ) : (
            <CreateFooter
              label="Create Server From Recipe"
              enabled={enabled}
              creating={create.busy}
              onCreate={() => void create.run()}
              progress={create.busy ? progress : null}
              error={create.error}
            />
          )}
        </>
      )}
    </>
  );
}
