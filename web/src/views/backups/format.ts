// How the backups views write sizes, times and backup outcomes.
import type { BackupResult } from '../../ipc';

/** A size in KB below 1 MiB (so 500 bytes read "0 KB"), else in MB with one decimal. */
export function sizeText(bytes: number): string {
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function timeText(unix: number): string {
  return new Date(unix * 1000).toLocaleString();
}

/**
 * What a finished backup says: "Backup created." and, apart from it, what it left out and every
 * side step that failed. A world folder left out, a failed second copy or upload is never hidden
 * behind the success line.
 */
export function backupOutcome(r: BackupResult): { message: string; warnings: string[] } {
  const warnings = [r.left_out_warning, r.secondary_copy_warning, r.cloud_upload_warning].filter((w): w is string => !!w);
  return { message: 'Backup created.', warnings };
}

/** The interval typed: a finite number above 0, else null (nothing is sent). */
export function typedInterval(text: string): number | null {
  const n = Number(text);
  return text.trim() !== '' && Number.isFinite(n) && n > 0 ? n : null;
}

/** The keep-at-most typed: blank means no limit; a negative number counts as 0; anything else is ignored. */
export function typedKeep(text: string): { value: number | null } | null {
  if (text.trim() === '') return { value: null };
  const n = Number(text);
  return Number.isFinite(n) ? { value: Math.max(0, n) } : null;
}
