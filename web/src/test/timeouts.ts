/** The time limit of a test that walks a whole flow through the page: room for a busy machine. */
export const FLOW_MS = 20_000;
