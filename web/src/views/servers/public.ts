// What the Servers page offers other areas: the actions on the selected server.
export { deleteCurrentServer, forgetCurrentServer, renameCurrentServer } from './actions';
