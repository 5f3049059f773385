import { hideFeedbackToast, setHideFeedbackToast } from './notices';
import { useStore } from '../../ui/store';

/** The Settings view's "Startup" section: the switch that suppresses the feedback invitation. */
export function FeedbackToastSetting() {
  const hidden = useStore(hideFeedbackToast);
  return (
    <section className="settings-section" aria-labelledby="settings-startup">
      <h2 id="settings-startup">Startup</h2>
      <label className="settings-row checkbox-row">
        <input type="checkbox" checked={hidden} onChange={(e) => setHideFeedbackToast(e.target.checked)} />
        <span>Hide the "Hey! I see you are using our app…" feedback toast on startup</span>
      </label>
      <p className="settings-note dim">The toast won't appear again on future launches.</p>
    </section>
  );
}
