// A request, from outside the Server page, to open a server's port editor (the start error's offer
// when a port is taken or meets another server's): the server's folder until the editor takes it.
import { createStore } from '../../ui/store';

export const portEditorWanted = createStore<string | null>(null);
