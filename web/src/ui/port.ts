// Port numbers as the user types them.

export const PORT_ERROR = 'Enter a valid port number (1-65535).';

/** The port the input names, or null when it is not an integer from 1 to 65535. */
export function parsePort(input: string): number | null {
  if (!/^\d+$/.test(input)) return null;
  const n = Number(input);
  return n >= 1 && n <= 65535 ? n : null;
}
