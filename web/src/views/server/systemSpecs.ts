// The machine's processor and memory, asked once per page load and shared by the Overview and
// Performance tabs; a failure is not retried.
import { useEffect, useState } from 'react';
import { getSystemSpecs, type SystemSpecs } from '../../ipc';
import { failureAs } from '../../platform/log';

let request: Promise<SystemSpecs | null> | null = null;
let known: SystemSpecs | null = null;

export function loadSystemSpecs(): Promise<SystemSpecs | null> {
  request ??= getSystemSpecs().then((v) => (known = v), failureAs(null, 'reading the system specs'));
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
