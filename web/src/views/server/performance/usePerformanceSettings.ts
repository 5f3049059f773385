// The settings the Performance tab shows and changes for the selected folder (memory, JVM flag
// preset, server.properties, container mode), the server's platform, and what the machine offers
// (its total memory, whether Docker is there).
import { useEffect, useState } from 'react';
import {
  getDockerEnabled,
  getJvmFlagPreset,
  getServerInfo,
  getServerProperties,
  getServerRamMb,
  getTotalSystemMemoryMb,
  isDockerAvailable,
  type PropertyEntry,
} from '../../../ipc';
import { failureAs, logFailure } from '../../../platform/log';

export interface PerformanceSettings {
  platform: string | null;
  /** The machine's memory in MiB; null while unknown. */
  totalMb: number | null;
  dockerAvailable: boolean;
  /** The server's memory limit in MiB; null until read. */
  ramMb: number | null;
  setRamMb: (mb: number) => void;
  preset: string;
  setPreset: (preset: string) => void;
  /** server.properties; null until read. */
  entries: PropertyEntry[] | null;
  setEntries: (update: (list: PropertyEntry[] | null) => PropertyEntry[] | null) => void;
  docker: boolean;
  setDocker: (on: boolean) => void;
}

export function usePerformanceSettings(folder: string | null): PerformanceSettings {
  const [platform, setPlatform] = useState<string | null>(null);
  const [totalMb, setTotalMb] = useState<number | null>(null);
  const [dockerAvailable, setDockerAvailable] = useState(false);
  const [ramMb, setRamMb] = useState<number | null>(null);
  const [preset, setPreset] = useState('default');
  const [entries, setEntries] = useState<PropertyEntry[] | null>(null);
  const [docker, setDocker] = useState(false);

  // Asked once each time the tab opens.
  useEffect(() => {
    let current = true;
    getTotalSystemMemoryMb().then((v) => current && v > 0 && setTotalMb(v), logFailure('reading the total memory'));
    void isDockerAvailable()
      .catch(failureAs(false, 'the Docker check'))
      .then((v) => current && setDockerAvailable(v));
    return () => {
      current = false;
    };
  }, []);

  // Everything that belongs to the selected folder.
  useEffect(() => {
    setRamMb(null);
    setEntries(null);
    setPlatform(null);
    setPreset('default');
    setDocker(false);
    if (!folder) return;
    let current = true;
    void getServerInfo(folder)
      .then((v) => v.platform, failureAs(null, 'reading the server info'))
      .then((v) => current && setPlatform(v));
    getServerRamMb(folder).then((v) => current && setRamMb(v), logFailure('reading the memory limit'));
    getJvmFlagPreset(folder).then((v) => current && setPreset(v), logFailure('reading the JVM flag preset'));
    getServerProperties(folder).then((v) => current && setEntries(v), logFailure('reading server.properties'));
    void getDockerEnabled(folder)
      .catch(failureAs(false, 'reading the container mode'))
      .then((v) => current && setDocker(v));
    return () => {
      current = false;
    };
  }, [folder]);

  return { platform, totalMb, dockerAvailable, ramMb, setRamMb, preset, setPreset, entries, setEntries, docker, setDocker };
}
