// What the Server page offers other areas: the console preferences (set on the Settings page), the
// reading and writing of one server.properties entry, and what a recipe or template sets up in the
// Automations tab.
export { autoCheckModCompatibility, hideRconMessages, virtualizeConsole, type Preference } from './console/preferences';
export { propertyValue, withProperty } from './properties';
export { BroughtAutomation } from './automations/BroughtAutomation';
