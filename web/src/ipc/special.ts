// Command functions that do more than pass their parameters through.
import * as gen from './commands.gen';

let platform: Promise<string> | null = null;

/**
 * The system the core was built for. Asked once per page load: the first call's promise, with
 * its answer or its failure, is the answer of every later call.
 */
export function getPlatform(): Promise<string> {
  platform ??= gen.getPlatform();
  return platform;
}

/** Writes the server icon; the bytes travel as a JSON array of numbers 0 to 255. */
export function writeServerIcon(folder: string, bytes: Uint8Array | ArrayBuffer | ArrayLike<number>): Promise<null> {
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
  return gen.writeServerIcon(
    folder,
    Array.from(view, (b) => b & 0xff),
  );
}
