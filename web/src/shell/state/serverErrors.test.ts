import { afterEach, describe, expect, it } from 'vitest';
import { serverErrors, serversSeen, setServerError } from './serverErrors';

afterEach(() => serverErrors.set(new Map()));

const IN_USE =
  "Port 25565 is already in use by another server you're running in Kettleway (Alpha). Stop that server first, or change this one's port in Server Properties.";
const CLASH = "Beta's game port 25575 is the RCON port of Alpha (/srv/Alpha). Change one of their ports.";
const BY_PROCESS = "Port 25565 is already in use by another process, so the server can't start.";

const seen = (alpha: boolean, beta: boolean) => [
  { folder: '/srv/Alpha', name: 'Alpha', running: alpha },
  { folder: '/srv/Beta', name: 'Beta', running: beta },
];

describe('a port failure follows its cause', () => {
  it.each([
    // [Beta's failure, the list before, the list now, whether it stays]
    ['refused while Alpha ran; Alpha stops', IN_USE, seen(true, false), seen(false, false), false],
    ['refused while Alpha ran; Alpha still runs', IN_USE, seen(true, false), seen(true, false), true],
    ['refused; a list read before it says Alpha is stopped', IN_USE, seen(false, false), seen(false, false), true],
    ["its ports met Alpha's; Alpha stops", CLASH, seen(true, false), seen(false, false), false],
    ['taken by another process; Alpha stops', BY_PROCESS, seen(true, false), seen(false, false), true],
    ['taken by another process; Beta starts after all', BY_PROCESS, seen(false, false), seen(false, true), false],
    ['refused; Beta starts after all', IN_USE, seen(true, false), seen(true, true), false],
    // A start counts only when the list before showed the server stopped.
    ['refused; both lists show Beta running', IN_USE, seen(true, true), seen(true, true), true],
    ['refused; Beta runs in the first list seen', IN_USE, [], seen(true, true), true],
  ])('%s', (_, text, was, now, stays) => {
    setServerError('/srv/Beta', text);
    serversSeen(was, now);
    expect(serverErrors.get().get('/srv/Beta')).toBe(stays ? text : undefined);
  });
});
