// A stand-in for the core behind WebKit's message handler: it records every call and answers
// through the given function, as the desktop window would (the reply as JSON text, a failure as
// a rejection).
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export type Answer = (cmd: string, args: Record<string, unknown>) => unknown;

export function installCore(answer: Answer = () => null): Call[] {
  const calls: Call[] = [];
  window.webkit = {
    messageHandlers: {
      kettleway: {
        async postMessage({ cmd, args }) {
          calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
          const value = await answer(cmd, args);
          return JSON.stringify(value === undefined ? null : value);
        },
      },
    },
  };
  return calls;
}

export function removeCore(): void {
  delete window.webkit;
}

/** A promise with its settling functions, for answers that a test releases by hand. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
