// Cloudflare names: the record field may hold the whole name ("mc.example.com") or only the part
// under the root domain ("mc"), which Cloudflare reads as relative to the zone, as it reads "@" as
// the root itself. Friends need the whole name either way.

const bare = (name: string) => name.trim().replace(/\.$/, '');

/** The whole name the record points, as friends type it: the record under `root` unless it is already whole. */
export function cloudflareFullName(record: string, root: string): string {
  const r = bare(record);
  const z = bare(root);
  if (z === '') return r;
  if (r === '@') return z;
  const lower = r.toLowerCase();
  const zone = z.toLowerCase();
  return lower === zone || lower.endsWith(`.${zone}`) ? r : `${r}.${z}`;
}
