// The product logo: an envelope emblem on a black tile, then the product name.
// The name is set as text squeezed to a fixed length, so whatever font the
// page ends up with, it stays inside the 206 px box.
export default function Logo() {
  return (
    <svg width="206" height="32" viewBox="0 0 206 32" fill="none" role="img" aria-label="Corlix Mail">
      <rect width="32" height="32" rx="8" fill="#000" />
      <rect x="7.5" y="10" width="17" height="12" rx="2.5" stroke="#0DF189" strokeWidth="2" />
      <path d="M8.5 11.5L16 17.25L23.5 11.5" stroke="#0DF189" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
      <circle cx="24.5" cy="10" r="3.25" fill="#0DF189" stroke="#000" strokeWidth="1.5" />
      <text
        x="42"
        y="22.5"
        fill="#000"
        fontSize="20"
        fontWeight="700"
        letterSpacing="-0.4"
        textLength="128"
        lengthAdjust="spacingAndGlyphs"
      >
        Corlix Mail
      </text>
    </svg>
  );
}
