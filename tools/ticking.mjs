#!/usr/bin/env node
// Runs a command that is silent for a long while (the page's type check and bundling) and prints a
// line every few seconds while it runs, so that a build never looks stuck. The command's own output
// passes through; its exit status is this one's.
// Usage: ticking.mjs "WHAT" -- COMMAND [ARGUMENTS...]
import { spawn } from 'node:child_process';

const args = process.argv.slice(2);
const dash = args.indexOf('--');
if (dash !== 1 || args.length < 3) {
  console.error('usage: ticking.mjs "WHAT" -- COMMAND [ARGUMENTS...]');
  process.exit(2);
}
const [what] = args;
const [command, ...rest] = args.slice(2);
const EVERY_MS = Number(process.env.KW_TICK_MS ?? 10_000);
const started = Date.now();
const child = spawn(command, rest, { stdio: 'inherit' });
const tick = setInterval(() => {
  const s = Math.round((Date.now() - started) / 1000);
  process.stdout.write(`   ${what}: ${s} s so far\n`);
}, EVERY_MS);
child.on('error', (e) => {
  clearInterval(tick);
  console.error(`${what}: ${command} could not be started: ${e.message}`);
  process.exit(127);
});
child.on('exit', (code, signal) => {
  clearInterval(tick);
  const s = Math.round((Date.now() - started) / 1000);
  if (code === 0) process.stdout.write(`   ${what}: done in ${s} s\n`);
  process.exit(code ?? (signal ? 128 : 1));
});
