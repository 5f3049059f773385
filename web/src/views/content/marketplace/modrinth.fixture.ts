import type { ModrinthHit } from './modrinth';

/** A search hit of a Fabric project for 1.19.4 to 1.20.4, with `over` in place. */
export const hit = (id: string, over: Partial<ModrinthHit> = {}): ModrinthHit => ({
  project_id: id,
  slug: id,
  title: `Title ${id}`,
  description: `About ${id}`,
  icon_url: null,
  downloads: 1234,
  categories: ['fabric', 'utility'],
  versions: ['1.19.4', '1.20', '1.20.1', '1.20.2', '1.20.4'],
  client_side: 'optional',
  server_side: 'required',
  ...over,
});
