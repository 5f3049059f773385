// How the backups views write sizes, times and backup outcomes.
import type { BackupResult } from '../../ipc';
import { typedWhole, type Typed } from '../../ui/wholeNumber';

/** A size in bytes below 1 KiB, in KB below 1 MiB, else in MB with one decimal. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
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

/** The interval typed: whole hours from 1; else why it is not saved. */
export function typedInterval(text: string): Typed<number> {
  return typedWhole(text, { min: 1, max: Number.MAX_SAFE_INTEGER });
}

/** The most backups the core can be told to keep (an unsigned 32-bit count). */
const MAX_KEEP = 4_294_967_295;

/**
 * The keep-at-most typed: blank means no limit, else a whole number from 1 (the core takes 0 for
 * no limit, so a 0 shown would not be what is kept); else why it is not saved.
 */
export function typedKeep(text: string): Typed<number | null> {
  if (text.trim() === '') return { value: null };
  return typedWhole(text, {
    min: 1,
    max: MAX_KEEP,
    tooLow: 'Not saved: keep 1 or more, or leave the field blank for no limit.',
  });
}
