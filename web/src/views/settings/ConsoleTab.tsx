import { Info } from 'lucide-react';
import { useStore } from '../../ui/store';
import { autoCheckModCompatibility, hideRconMessages, virtualizeConsole, type Preference } from '../server/public';
import './console-settings.css';

function PreferenceRow({ preference, label, tip }: { preference: Preference; label: string; tip: string }) {
  const on = useStore(preference.store);
  return (
    <div className="console-pref">
      <label className="console-pref-label">
        <input type="checkbox" checked={on} onChange={(e) => preference.set(e.target.checked)} />
        <span>{label}</span>
      </label>
      <span className="console-pref-info" title={tip} aria-label={tip} role="img">
        <Info size={14} aria-hidden="true" />
      </span>
    </div>
  );
}

/** The Console tab: how the live console view behaves, and the mods view's automatic check. */
export function ConsoleTab() {
  return (
    <div className="settings-tab">
      <section className="settings-section" aria-labelledby="settings-console">
        <h2 id="settings-console">Console</h2>
        <p className="settings-description">Behavior of the live console view on the Dashboard.</p>
        <div className="console-prefs">
          <PreferenceRow
            preference={virtualizeConsole}
            label="Virtualize the Live Console (performance mode)"
            tip="Off by default. With it off, you can select/copy across the whole console and use your browser's find-in-page (Ctrl+F) on it. Turn this on if you're managing a heavy modded (Forge/NeoForge) server whose boot logs dump thousands of lines at once and the console feels sluggish; it trades away whole-log text selection and Ctrl+F search for only rendering the lines currently on screen."
          />
          <PreferenceRow
            preference={hideRconMessages}
            label="Hide RCON Client messages"
            tip={`On by default. Every RCON command Kettleway sends itself - scheduled commands, automations, kick/ban/OP, the background status poll - makes the server log a "RCON Client" line. That's Kettleway's own internal traffic, not something happening in the game, and it can flood the console once automations are in the mix. This only hides those lines from the console view here; nothing is removed from the real log file.`}
          />
          <PreferenceRow
            preference={autoCheckModCompatibility}
            label="Automatically check mod compatibility"
            tip="Off by default. The Marketplace's Mods tab always lets you check compatibility on demand with a button; turning this on re-checks automatically whenever you open that tab or add files, which can take a moment on a large mods folder."
          />
        </div>
      </section>
    </div>
  );
}
