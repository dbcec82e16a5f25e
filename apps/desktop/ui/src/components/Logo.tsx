// The product mark: a trail towards a sun in the accent colour. Small sizes drop the rays.
export const productName = 'Skelvane';

export function Logo({ size = 28 }: { size?: number }) {
  const rays = size >= 20;
  const accent = 'var(--accent, #ff5a1f)';
  return (
    <svg className="logo" width={size} height={size} viewBox="0 0 32 32" role="img" aria-label={`${productName} logo`}>
      <path
        d="M5 27c3-1 5-3 6-6s2-6 5-7"
        fill="none"
        stroke="var(--text, currentColor)"
        strokeWidth="2.4"
        strokeLinecap="round"
      />
      <circle cx="4.5" cy="30" r="1.1" fill="var(--text, currentColor)" opacity="0.6" />
      <circle cx="8.5" cy="30.5" r="0.9" fill="var(--text, currentColor)" opacity="0.3" />
      <circle cx="20" cy="11.5" r="3.4" fill={accent} />
      {rays && (
        <g stroke={accent} strokeWidth="2" strokeLinecap="round">
          <path d="M20 4.5v2" />
          <path d="M26.5 8.5l-1.7 1" />
          <path d="M26.5 14.5l-1.7-1" />
          <path d="M13.5 8.5l1.7 1" />
          <path d="M20 18.5v-2" />
        </g>
      )}
    </svg>
  );
}
