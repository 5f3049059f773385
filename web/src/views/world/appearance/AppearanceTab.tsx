// The World & Files page's Appearance tab: what friends see in their server list, the icon and
// the message of the day.
import { useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { getServerProperties, pickImage, readImageDataUrl, readServerIcon, setServerProperties } from '../../../ipc';
import { selectedServer } from '../../../shell/state/stores';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import { useStore } from '../../../ui/store';
import { setValue, valueOf } from '../settings/properties';
import { CropDialog } from './CropDialog';
import { previewRuns, toEditor, toStored } from './motd';
import { BusyButton } from '../../../ui/BusyButton';
import './appearance.css';
import { announce } from '../../../ui/announce';

const SAVED_MS = 2000;

export function AppearanceTab() {
  const folder = useStore(selectedServer) || null;
  return (
    <div className="world-appearance">
      <p className="dim">
        What friends see in their multiplayer server list: the thumbnail and the message of the day. Both save immediately (per-server:
        switching servers on the <Link to="/server">Server page</Link> shows that server&apos;s own icon and MOTD here).
      </p>
      {folder ? <Appearance folder={folder} /> : <NoServerPlaceholder />}
    </div>
  );
}

function Appearance({ folder }: { folder: string }) {
  const [icon, setIcon] = useState<string | null>(null);
  const [iconError, setIconError] = useState<string | null>(null);
  const [cropping, setCropping] = useState<string | null>(null);
  const [motd, setMotd] = useState('');
  const [saved, setSaved] = useState(false);
  const [motdError, setMotdError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    getServerProperties(folder).then(
      (list) => live && setMotd(toEditor(valueOf(list, 'motd'))),
      (e) => live && setMotdError(String(e)),
    );
    void readServerIcon(folder).then((url) => live && setIcon(url));
    return () => {
      live = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, [folder]);

  const saveMotd = async () => {
    setMotdError(null);
    try {
      const list = await getServerProperties(folder);
      await setServerProperties(folder, setValue(list, 'motd', toStored(motd)));
      setSaved(true);
      announce('Saved.');
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setSaved(false), SAVED_MS);
    } catch (e) {
      setMotdError(String(e));
    }
  };

  const upload = async () => {
    setIconError(null);
    try {
      const file = await pickImage();
      if (!file) return;
      setCropping(await readImageDataUrl(file));
    } catch (e) {
      setIconError(String(e));
    }
  };

  const runs = previewRuns(motd);
  return (
    <div className="wa-columns">
      <div className="view-card wa-icon-column">
        <div className="wa-icon" aria-label="Server icon">
          {icon ? <img src={icon} width={64} height={64} alt="Server icon" /> : <span className="dim">No Icon</span>}
        </div>
        <BusyButton className="button" data-place="server-icon" busy={cropping !== null} onClick={() => void upload()}>
          {cropping !== null ? 'Uploading...' : 'Upload Icon'}
        </BusyButton>
        <p className="dim wa-hint">Any image works - crop and resize to 64×64 after picking it.</p>
        {iconError && <p className="text-danger">{iconError}</p>}
      </div>
      <div className="view-card wa-motd-column">
        <label className="wa-motd-label">
          <span>
            MOTD (2 lines, use &amp; for color codes, e.g. <code>&amp;a&amp;lWelcome!</code>)
          </span>
          <textarea
            className="input wa-motd"
            data-place="motd"
            rows={2}
            value={motd}
            onChange={(e) => {
              // server.properties keeps one line per property: a typed line break stays a "\n".
              setMotd(e.target.value.replace(/\r?\n/g, '\\n'));
              setSaved(false);
            }}
            onBlur={() => void saveMotd()}
          />
        </label>
        <p className={saved ? 'text-success' : 'dim'}>{saved ? 'Saved.' : 'Saves automatically when you click away.'}</p>
        {motdError && <p className="text-danger">{motdError}</p>}
        <p className="dim">Preview:</p>
        <div className="wa-preview">
          {runs.length === 0 ? (
            <span style={{ color: '#8a8a8e' }}>(empty)</span>
          ) : (
            runs.map((r, i) => (
              <span
                key={i}
                style={{
                  color: r.colour,
                  fontWeight: r.bold ? 700 : undefined,
                  fontStyle: r.italic ? 'italic' : undefined,
                  textDecoration: [r.underline && 'underline', r.strike && 'line-through'].filter(Boolean).join(' ') || undefined,
                }}
              >
                {r.text}
              </span>
            ))
          )}
        </div>
      </div>
      {cropping !== null && (
        <CropDialog
          folder={folder}
          image={cropping}
          onSaved={() => {
            setCropping(null);
            void readServerIcon(folder).then(setIcon);
          }}
          onFailed={(e) => {
            setCropping(null);
            setIconError(e);
          }}
          onClose={() => setCropping(null)}
        />
      )}
    </div>
  );
}
