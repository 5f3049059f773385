// Card artwork: a block of grass and earth against a dusk sky.
export function MinecraftArt() {
  return (
    <svg viewBox="0 0 320 140" width="100%" height="100%" preserveAspectRatio="xMidYMid slice" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id="kw-art-sky" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#12324a" />
          <stop offset="1" stopColor="#0d1a22" />
        </linearGradient>
      </defs>
      <rect width="320" height="140" fill="url(#kw-art-sky)" />
      <g fill="#ffffff" opacity="0.5">
        <rect x="34" y="22" width="2" height="2" />
        <rect x="84" y="44" width="2" height="2" />
        <rect x="250" y="18" width="2" height="2" />
        <rect x="286" y="56" width="2" height="2" />
        <rect x="222" y="34" width="1.5" height="1.5" />
        <rect x="58" y="86" width="1.5" height="1.5" />
      </g>
      <rect x="0" y="118" width="320" height="22" fill="#0a1410" />
      <g transform="translate(40 -4)">
        {/* top face */}
        <path d="M120 28 L168 52 L120 76 L72 52 Z" fill="#4caf50" />
        <path d="M120 28 L144 40 L120 52 L96 40 Z" fill="#5cc060" opacity="0.7" />
        <path d="M108 46 l6 3 l-6 3 l-6 -3 Z M134 54 l6 3 l-6 3 l-6 -3 Z M124 36 l5 2.5 l-5 2.5 l-5 -2.5 Z" fill="#3d9a42" />
        {/* left face */}
        <path d="M72 52 L120 76 L120 124 L72 100 Z" fill="#7a5230" />
        <path d="M72 52 L120 76 L120 86 L72 62 Z" fill="#3f8f43" />
        <path d="M80 70 l6 3 v6 l-6 -3 Z M100 84 l6 3 v6 l-6 -3 Z M86 90 l5 2.5 v5 l-5 -2.5 Z" fill="#5e3e22" />
        {/* right face */}
        <path d="M168 52 L120 76 L120 124 L168 100 Z" fill="#66432a" />
        <path d="M168 52 L120 76 L120 86 L168 62 Z" fill="#357a39" />
        <path d="M150 74 l6 -3 v6 l-6 3 Z M132 92 l6 -3 v6 l-6 3 Z M154 90 l5 -2.5 v5 l-5 2.5 Z" fill="#4e331c" />
      </g>
    </svg>
  );
}
