import { useState } from 'react';
import { avatarUrl } from './players';

/** The player's head, drawn pixelated; an image that does not load is hidden. */
export function Avatar({ name, size }: { name: string; size: number }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <span className="players-avatar-none" style={{ width: size, height: size }} aria-hidden="true" />;
  return <img className="players-avatar" src={avatarUrl(name)} width={size} height={size} alt="" onError={() => setFailed(true)} />;
}
