// The product mark: a kettle on a rounded tile, drawn in the accent colours.
export function Logo({ size = 30, className }: { size?: number; className?: string }) {
  return (
    <svg className={className} width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id="kw-logo-bg" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#34d399" />
          <stop offset="1" stopColor="#0ea5a4" />
        </linearGradient>
      </defs>
      <rect width="32" height="32" rx="8" fill="url(#kw-logo-bg)" />
      <path d="M11.2 15C11.2 9.2 20.8 9.2 20.8 15" fill="none" stroke="#06201a" strokeWidth="1.9" strokeLinecap="round" />
      <path d="M21.6 18.2l4.6-3.7a.9.9 0 0 1 1.4 1l-3 6.3z" fill="#06201a" />
      <rect x="14.3" y="12.4" width="3.4" height="2.4" rx="1" fill="#06201a" />
      <path d="M10 14.4h12a1 1 0 0 1 1 .9l1.1 7.6a2.2 2.2 0 0 1-2.2 2.5H10.1a2.2 2.2 0 0 1-2.2-2.5L9 15.3a1 1 0 0 1 1-.9z" fill="#06201a" />
    </svg>
  );
}
