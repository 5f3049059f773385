// A request, from outside the Server page, to open a server's port editor (the start error's offer
// when a port is taken or meets another server's): the server's folder until that editor closes, so
// that a card drawn again meanwhile opens it again.
import { createStore } from '../../ui/store';

export const portEditorWanted = createStore<string | null>(null);
