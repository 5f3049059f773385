// Creating a server from the wizard: the creation command of each mode, then the settings the
// wizard gives the new folder and its selection.
import {
  applyConfigTemplate,
  applyRecipeToNewServer,
  createRustServer,
  createServer,
  installModrinthModpack,
  setSavedServerFolder,
  setServerProperties,
  setServerRamMb,
  type PropertyEntry,
  type ServerRecipe,
} from '../../ipc';
import { selectedServer } from '../../shell/state/stores';

export interface Placement {
  parentFolder: string;
  name: string;
}

export interface NewServerSettings {
  /** The world template's properties; none for a modpack or a blank world. */
  properties: readonly PropertyEntry[];
  /** Already capped to the machine and raised to the lowest memory. */
  memoryMb: number;
  templateId: string | null;
}

export interface Created {
  folder: string;
  /** The settings that could not be given to the server, each as a sentence for a notice. */
  failures: string[];
}

/**
 * Makes `folder` the server the core remembers as selected. The page follows with
 * `openServer` when it leaves the wizard (selecting it on the page rebuilds the view).
 */
const select = (folder: string) => setSavedServerFolder(folder);

/** Makes `folder` the page's selected server and opens it. */
export function openServer(folder: string, navigate: (to: string) => void): void {
  selectedServer.set(folder);
  navigate('/server');
}

/**
 * Gives a new server its settings and selects it. Once the folder exists it is never left behind
 * unselected: a setting that fails is reported and the rest still run. Only a failed selection
 * reaches the caller.
 */
async function settle(folder: string, s: NewServerSettings): Promise<Created> {
  const failures: string[] = [];
  const attempt = async (what: string, step: () => Promise<unknown>) => {
    try {
      await step();
    } catch (e) {
      failures.push(`The server was created, but ${what}: ${String(e)}`);
    }
  };
  if (s.properties.length > 0) await attempt("its world settings couldn't be saved", () => setServerProperties(folder, [...s.properties]));
  await attempt("its memory setting couldn't be saved", () => setServerRamMb(folder, s.memoryMb));
  const templateId = s.templateId;
  if (templateId) await attempt("the server template couldn't be applied", () => applyConfigTemplate(templateId, folder));
  await select(folder);
  return { folder, failures };
}

export async function createFromPlatform(platform: string, version: string, at: Placement, s: NewServerSettings): Promise<Created> {
  return settle(await createServer(platform, version, at.parentFolder, at.name.trim()), s);
}

export async function createFromModpack(projectId: string, versionId: string, at: Placement, s: NewServerSettings): Promise<Created> {
  return settle(await installModrinthModpack(projectId, versionId, at.parentFolder, at.name.trim()), s);
}

export async function createRust(at: Placement): Promise<Created> {
  const folder = await createRustServer(at.parentFolder, at.name.trim());
  await select(folder);
  return { folder, failures: [] };
}

/** Creates the recipe's server, installs its mods and selects it; answers the mods that failed. */
export async function createFromRecipe(recipe: ServerRecipe, at: Placement): Promise<Created> {
  const folder = await createServer(recipe.platform, recipe.mc_version, at.parentFolder, at.name.trim());
  const failures = await applyRecipeToNewServer(recipe, folder);
  await select(folder);
  return { folder, failures };
}
