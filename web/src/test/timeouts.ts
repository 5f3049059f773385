/**
 * The time limit of a test that walks a whole flow through the page: the same as every page test's
 * (vite.config.ts), a limit that only stops a hang. A flow waits for each state it brings about
 * (findBy, waitFor), and on a busy two-core machine beside the end-to-end tests one that takes a
 * second alone has taken more than 20.
 */
export const FLOW_MS = 60_000;
