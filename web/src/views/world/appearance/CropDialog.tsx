// Cropping a picked image to the 64 × 64 server icon: drag to move, slide to zoom.
import { useRef, useState } from 'react';
import { writeServerIcon } from '../../../ipc';
import { Modal } from '../../../ui/Modal';
import { VIEWPORT, baseScale, clamp, sourceSquare, zoomTo, type Crop } from './crop';
import { BusyButton } from '../../../ui/BusyButton';

const ICON = 64;

async function iconBytes(img: HTMLImageElement, crop: Crop): Promise<Uint8Array> {
  const canvas = document.createElement('canvas');
  canvas.width = ICON;
  canvas.height = ICON;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw 'This system cannot draw the icon';
  const { sx, sy, side } = sourceSquare(crop);
  ctx.drawImage(img, sx, sy, side, side, 0, 0, ICON, ICON);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw 'The icon could not be encoded';
  return new Uint8Array(await blob.arrayBuffer());
}

export function CropDialog({
  folder,
  image,
  onSaved,
  onFailed,
  onClose,
}: {
  folder: string;
  image: string;
  onSaved: () => void;
  onFailed: (error: string) => void;
  onClose: () => void;
}) {
  const img = useRef<HTMLImageElement | null>(null);
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const [zoom, setZoom] = useState(1);
  const [crop, setCrop] = useState<Crop>({ scale: 1, x: 0, y: 0 });
  const [saving, setSaving] = useState(false);
  const drag = useRef<{ x: number; y: number } | null>(null);

  const save = async () => {
    if (!img.current) return;
    setSaving(true);
    try {
      await writeServerIcon(folder, await iconBytes(img.current, crop));
      onSaved();
    } catch (e) {
      onFailed(String(e));
    }
  };

  return (
    <Modal open title="Crop Icon" onClose={onClose}>
      <img
        ref={img}
        src={image}
        alt=""
        hidden
        onLoad={(e) => {
          const { naturalWidth: w, naturalHeight: h } = e.currentTarget;
          setSize({ w, h });
          setCrop({ scale: baseScale(w, h), x: 0, y: 0 });
        }}
      />
      {!size ? (
        <p className="dim">Loading image...</p>
      ) : (
        <>
          <p className="dim">Drag to reposition, use the slider to zoom. Saved as a 64×64 PNG.</p>
          <div
            className="wa-crop"
            style={{ width: VIEWPORT, height: VIEWPORT }}
            onPointerDown={(e) => {
              drag.current = { x: e.clientX, y: e.clientY };
              e.currentTarget.setPointerCapture?.(e.pointerId);
            }}
            onPointerMove={(e) => {
              if (!drag.current) return;
              const dx = e.clientX - drag.current.x;
              const dy = e.clientY - drag.current.y;
              drag.current = { x: e.clientX, y: e.clientY };
              setCrop((c) => clamp({ ...c, x: c.x + dx, y: c.y + dy }, size.w, size.h));
            }}
            onPointerUp={() => (drag.current = null)}
          >
            <img
              src={image}
              alt="Icon crop"
              draggable={false}
              style={{ width: size.w * crop.scale, height: size.h * crop.scale, transform: `translate(${crop.x}px, ${crop.y}px)` }}
            />
          </div>
          <input
            type="range"
            aria-label="Zoom"
            min={1}
            max={4}
            step={0.01}
            value={zoom}
            onChange={(e) => {
              const z = Number(e.target.value);
              setZoom(z);
              setCrop((c) => zoomTo(c, z, size.w, size.h));
            }}
          />
        </>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <BusyButton className="button primary" busy={saving} disabled={!size} onClick={() => void save()}>
          {saving ? 'Saving...' : 'Save Icon'}
        </BusyButton>
      </div>
    </Modal>
  );
}
