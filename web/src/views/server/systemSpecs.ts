// The machine's processor and memory, asked once per page load and shared by the Overview and
// Performance tabs; a failure is not retried.
import { useEffect, useState } from 'react';
import { getSystemSpecs } from '../../ipc';
import type { SystemSpecs } from './format';

let request: Promise<SystemSpecs | null> | null = null;
let known: SystemSpecs | null = null;

function isSpecs(v: unknown): v is SystemSpecs {
  const s = v as SystemSpecs;
  return typeof s?.cpu_name === 'string' && typeof s.ram_gb === 'number';
}

export function loadSystemSpecs(): Promise<SystemSpecs | null> {
  request ??= getSystemSpecs<unknown>().then(
    (v) => (known = isSpecs(v) ? { cpu_name: v.cpu_name, ram_gb: v.ram_gb, ram_type: v.ram_type ?? null } : null),
    () => null,
  );
  return request;
}

export function useSystemSpecs(): SystemSpecs | null {
  const [specs, setSpecs] = useState<SystemSpecs | null>(known);
  useEffect(() => {
    let live = true;
    void loadSystemSpecs().then((s) => live && setSpecs(s));
    return () => {
      live = false;
    };
  }, []);
  return specs;
}

/** For tests: forgets the answer, as a new page load would. */
export function resetSystemSpecs(): void {
  request = null;
  known = null;
}
