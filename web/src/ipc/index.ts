// The page's command layer: one function per command the page uses, generated from the command
// table, plus the plugin calls. No other part of the page names a command.
export * from './commands.gen';
// The records that the commands take and answer, as the core writes them.
export type * from './records.gen';
// These replace the generated functions of the same names.
export { getPlatform, writeServerIcon } from './special';
export * from './plugins';
