// What the wizard offers other areas: the EULA box the add-server dialogs share with it.
export { EulaBox } from './SharedCards';
