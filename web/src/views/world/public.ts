// What the World & Files page offers other areas: a file's history of saved versions.
export { HistoryPanel } from './settings/HistoryPanel';
