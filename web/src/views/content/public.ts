// What the Content page offers other areas: the folder manager (the Files tab of World & Files)
// and a modpack version's label (the wizard's modpack choice).
export { ContentFolderManager } from './folder/ContentFolderManager';
export { modpackVersionLabel } from './marketplace/modrinth';
