// Figures of the All Servers page computed from the list.
import type { ServerSummary } from './serverList';

export interface GlobalPerformance {
  running: number;
  /** The running servers' average CPU, rounded to a whole number (halves up). */
  cpuPercent: number;
  memoryMb: number;
  ramLimitMb: number;
}

/** CPU and memory over the running servers of the list; zeros when none runs. */
export function globalPerformance(list: readonly ServerSummary[]): GlobalPerformance {
  const up = list.filter((s) => s.running);
  const sum = (f: (s: ServerSummary) => number) => up.reduce((t, s) => t + f(s), 0);
  return {
    running: up.length,
    cpuPercent: up.length === 0 ? 0 : Math.round(sum((s) => s.cpuPercent) / up.length),
    memoryMb: sum((s) => s.memoryMb),
    ramLimitMb: sum((s) => s.ramLimitMb),
  };
}

/** An address with every character of each dot-separated part before the last ":" hidden. */
export function maskAddress(address: string): string {
  const cut = address.lastIndexOf(':');
  const host = cut < 0 ? address : address.slice(0, cut);
  const port = cut < 0 ? '' : address.slice(cut);
  return host.replace(/[^.]/g, '*') + port;
}
