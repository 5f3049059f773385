// Copies of every backup away from the server's own folder: a second folder on this machine, and
// an S3-compatible bucket.
import { useEffect, useRef, useState } from 'react';
import {
  clearS3SecretKey,
  getCloudBackupSettings,
  getSecondaryBackupDir,
  hasS3SecretKey,
  saveS3SecretKey,
  setCloudBackupSettings,
  setSecondaryBackupDir,
  type CloudBackupSettings,
} from '../../ipc';
import { logFailure } from '../../platform/log';
import { Card } from '../../ui/Card';
import { Modal } from '../../ui/Modal';
import { announce } from '../../ui/announce';
import { ActionForm } from '../../ui/ActionForm';
import { useFilled } from '../../ui/useFilled';

const SHOWN_MS = 2000;

/** A status line that clears itself 2 seconds after a success; a failure stays until the next try. */
function useStatus() {
  const [status, setStatus] = useState<{ text: string; failed: boolean } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const show = (text: string, failed: boolean) => {
    if (timer.current) clearTimeout(timer.current);
    setStatus({ text, failed });
    announce(text);
    if (!failed) timer.current = setTimeout(() => setStatus(null), SHOWN_MS);
  };
  const line = status && <p className={status.failed ? 'text-danger' : 'text-success'}>{status.text}</p>;
  return { show, line };
}

const NO_CLOUD: CloudBackupSettings = { enabled: false, endpoint: '', region: '', bucket: '', access_key_id: '' };

export function OffsiteCard({ folder }: { folder: string }) {
  // What the person types wins over the first reads when these come back later.
  const [secondary, setSecondary, fillSecondary] = useFilled('');
  const [cloud, setCloud, fillCloud] = useFilled<CloudBackupSettings>(NO_CLOUD);
  const [keySaved, setKeySaved] = useState(false);
  const [cloudOpen, setCloudOpen] = useState(false);
  const secondaryStatus = useStatus();
  // The folder stored now, as read or last saved: clearing what was never set changes nothing.
  const stored = useRef('');

  useEffect(() => {
    getSecondaryBackupDir(folder).then((d) => {
      stored.current = d ?? '';
      fillSecondary(d ?? '');
    }, logFailure('reading the secondary backup folder'));
    getCloudBackupSettings(folder).then(fillCloud, logFailure('reading the cloud backup settings'));
    hasS3SecretKey(folder).then(setKeySaved, logFailure('asking for the saved secret key'));
  }, [folder, fillSecondary, fillCloud]);

  const saveSecondary = async () => {
    const dir = secondary.trim();
    if (dir === '' && stored.current === '') {
      secondaryStatus.show('No secondary backup folder was set: nothing to clear.', false);
      return;
    }
    try {
      await setSecondaryBackupDir(folder, dir === '' ? null : dir);
      stored.current = dir;
      secondaryStatus.show(dir === '' ? 'Cleared.' : 'Saved.', false);
    } catch (e) {
      secondaryStatus.show(String(e), true);
    }
  };

  return (
    <Card title="Secondary Backup Location" label="Secondary Backup Location">
      <p className="dim">
        Every backup is also copied here - an external drive, NAS path, or a synced cloud folder (OneDrive/Google Drive/Dropbox) already on
        this machine - so a single-drive failure doesn&apos;t take your backups with it.
      </p>
      <ActionForm className="backups-row-fields" onSubmit={() => void saveSecondary()}>
        <input
          className="input"
          aria-label="Secondary backup folder"
          placeholder="/media/backups/MyServer"
          value={secondary}
          onChange={(e) => setSecondary(e.target.value)}
        />
        <button type="submit" className="button">
          Save
        </button>
      </ActionForm>
      {secondaryStatus.line}
      <button type="button" className="button backups-cloud-button" data-place="cloud-backup" onClick={() => setCloudOpen(true)}>
        Cloud Backup{cloud.enabled ? ' (Enabled)' : ''}
      </button>
      <Modal open={cloudOpen} title="Cloud Backup" onClose={() => setCloudOpen(false)}>
        <CloudForm
          folder={folder}
          saved={cloud}
          onSaved={setCloud}
          keySaved={keySaved}
          setKeySaved={setKeySaved}
          onCancel={() => setCloudOpen(false)}
        />
      </Modal>
    </Card>
  );
}

// Mounted with every opening of the dialog: what is typed is a draft of the saved settings, kept
// only by Save; Cancel (or Escape) leaves the saved ones as they were, and they show at the next opening.
function CloudForm({
  folder,
  saved,
  onSaved,
  keySaved,
  setKeySaved,
  onCancel,
}: {
  folder: string;
  saved: CloudBackupSettings;
  onSaved: (c: CloudBackupSettings) => void;
  keySaved: boolean;
  setKeySaved: (saved: boolean) => void;
  onCancel: () => void;
}) {
  const [cloud, setCloud] = useState(saved);
  const [secret, setSecret] = useState('');
  const status = useStatus();
  const field = (key: 'endpoint' | 'region' | 'bucket' | 'access_key_id', label: string, placeholder: string) => (
    <input
      className="input"
      aria-label={label}
      placeholder={placeholder}
      value={cloud[key]}
      onChange={(e) => setCloud({ ...cloud, [key]: e.target.value })}
    />
  );

  const save = async () => {
    try {
      await setCloudBackupSettings({
        folder,
        enabled: cloud.enabled,
        endpoint: cloud.endpoint,
        region: cloud.region,
        bucket: cloud.bucket,
        accessKeyId: cloud.access_key_id,
      });
      onSaved(cloud);
      if (secret.trim() !== '') {
        await saveS3SecretKey(folder, secret.trim());
        setSecret('');
        setKeySaved(true);
      }
      status.show('Saved.', false);
    } catch (e) {
      status.show(String(e), true);
    }
  };
  const clear = async () => {
    try {
      await clearS3SecretKey(folder);
      setKeySaved(false);
    } catch (e) {
      status.show(String(e), true);
    }
  };

  return (
    <ActionForm className="backups-cloud" onSubmit={() => void save()}>
      <p className="dim">
        Uploads every backup to an S3-compatible bucket (AWS S3, Cloudflare R2, Backblaze B2, MinIO, Wasabi, ...) as a real off-machine copy
        - independent of the secondary location above, which is still just another path on a drive this machine can see.
      </p>
      <label className="backups-check">
        <input type="checkbox" checked={cloud.enabled} onChange={(e) => setCloud({ ...cloud, enabled: e.target.checked })} />
        Enabled
      </label>
      {field('endpoint', 'Endpoint', 'Endpoint, e.g. https://s3.us-east-1.amazonaws.com')}
      {field('region', 'Region', 'Region, e.g. us-east-1 (or "auto" for R2)')}
      {field('bucket', 'Bucket', 'Bucket name')}
      {field('access_key_id', 'Access key ID', 'Access key ID')}
      <input
        className="input"
        type="password"
        autoComplete="off"
        aria-label="Secret access key"
        placeholder={keySaved ? 'Secret access key saved (enter a new one to replace it)' : 'Secret access key'}
        value={secret}
        onChange={(e) => setSecret(e.target.value)}
      />
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        {keySaved && (
          <button type="button" className="button" onClick={() => void clear()}>
            Clear Saved Secret Key
          </button>
        )}
        <button type="submit" className="button primary">
          Save
        </button>
      </div>
      {status.line}
    </ActionForm>
  );
}
