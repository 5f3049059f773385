// What the Servers page offers other areas: the actions on the selected server, and the offer to
// add a server already on the disk.
export { deleteCurrentServer, forgetCurrentServer, renameCurrentServer } from './actions';
export { AdoptServerButton } from './AddServerDialogs';
