// What the Server page offers other areas: the console preferences (set on the Settings page) and
// the reading and writing of one server.properties entry.
export { autoCheckModCompatibility, hideRconMessages, virtualizeConsole, type Preference } from './console/preferences';
export { propertyValue, withProperty } from './properties';
