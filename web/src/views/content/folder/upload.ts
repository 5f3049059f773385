// How long a file's upload bar takes to fill: longer for larger files, within 0.4 to 3.4 seconds,
// varied a little so that a batch does not move in step.
export interface UploadTiming {
  durationMs: number;
  delayMs: number;
}

/** The longest a bar can take, its delay included. */
export const LONGEST_UPLOAD_MS = 3400 * 1.2 + 200;

export function uploadBaseMs(sizeBytes: number): number {
  return Math.min(3400, Math.max(400, 400 + 240 * Math.log2(sizeBytes / 1024 + 1)));
}

/** `random` gives numbers in [0, 1): the factor 0.8 to 1.2 and the delay 0 to 200 ms. */
export function uploadTiming(sizeBytes: number, random: () => number = Math.random): UploadTiming {
  const factor = 0.8 + 0.4 * random();
  return { durationMs: Math.round(uploadBaseMs(sizeBytes) * factor), delayMs: Math.floor(random() * 201) };
}

export function summaryLine(files: readonly { size_bytes: number }[], sizeText: (n: number) => string): string {
  const total = files.reduce((sum, f) => sum + f.size_bytes, 0);
  return `${files.length} ${files.length === 1 ? 'file' : 'files'} found · ${sizeText(total)} total`;
}
