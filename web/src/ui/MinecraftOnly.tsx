import './minecraftOnly.css';

/** Stands in for a feature that Rust servers do not have. */
export function MinecraftOnlyNotice({ feature }: { feature: string }) {
  return (
    <section className="view-card">
      <p className="minecraft-only-title">{feature} is Minecraft only</p>
      <p className="dim minecraft-only-text">This server is running Rust, which doesn't have this feature yet.</p>
    </section>
  );
}
