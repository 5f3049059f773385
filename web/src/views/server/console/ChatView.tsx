// The Console tab's chat view: the player chat found in the selected server's console lines, with
// a search by player or message.
import { useMemo, useState, type ReactNode } from 'react';
import { consoleBuffer } from '../../../shell/polling/consoleBuffer';
import { useStore } from '../../../ui/store';
import { chatEntries } from './consoleLines';
import { hideRconMessages } from './preferences';
import '../../../ui/card.css';

export function ChatView({ views }: { views: ReactNode }) {
  const lines = useStore(consoleBuffer);
  const hideRcon = useStore(hideRconMessages.store);
  const [search, setSearch] = useState('');
  const entries = useMemo(() => chatEntries(lines, hideRcon, search), [lines, hideRcon, search]);
  return (
    <section className="view-card">
      <header className="view-card-header console-header">
        <h2 className="console-heading">Chat Log</h2>
        {views}
      </header>
      <input
        className="input console-search"
        placeholder="Search by player or message…"
        aria-label="Search chat"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      {entries.length === 0 ? (
        <p className="dim chat-empty">{search.trim() !== '' ? 'No matching messages.' : 'No chat messages yet.'}</p>
      ) : (
        <div className="chat-log">
          {entries.map((e, i) => (
            <p key={i}>
              {e.time && <span className="dim">[{e.time}] </span>}
              {e.player !== null ? (
                <>
                  <strong>{e.player}</strong>: {e.message}
                </>
              ) : (
                e.message
              )}
            </p>
          ))}
        </div>
      )}
    </section>
  );
}
