// Texts of durations and sizes shared by the Server page's tabs.
import type { SystemSpecs } from '../../ipc';

/** "2d 3h 4m", "1h 1m", "5m" or "42s" for a duration in milliseconds. */
export function uptimeText(ms: number): string {
  const total = Math.max(0, ms);
  const m = Math.floor(total / 60_000);
  const days = Math.floor(m / 1440);
  const hours = Math.floor((m % 1440) / 60);
  const minutes = m % 60;
  if (days > 0) return `${days}d ${hours}h ${minutes}m`;
  if (hours > 0) return `${hours}h ${minutes}m`;
  if (minutes > 0) return `${minutes}m`;
  return `${Math.floor(total / 1000)}s`;
}

/** MiB as GiB with one decimal: 4096 → "4.0". */
export const gib = (mb: number): string => (mb / 1024).toFixed(1);

/** Memory in use: whole MiB and " MB" below 1024 MiB, else GiB with one decimal and " GB". */
export function memoryText(mb: number): string {
  return mb < 1024 ? `${Math.round(mb)} MB` : `${gib(mb)} GB`;
}

/** Local hour and minute, two digits each. */
export function clockText(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** " - " and the processor's name, when the specs are known. */
export const cpuSuffix = (specs: SystemSpecs | null): string => (specs ? ` - ${specs.cpu_name}` : '');

/** " - ", the memory size and "GB", and the memory type when known. */
export const memorySuffix = (specs: SystemSpecs | null): string =>
  specs ? ` - ${specs.ram_gb}GB${specs.ram_type != null ? ` ${specs.ram_type}` : ''}` : '';
