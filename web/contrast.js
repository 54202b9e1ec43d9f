// Choosing text that stays readable on a background the user picked, such as a note colour
// edited by hand in its file. Colours are [r, g, b] with 0-255 channels in sRGB.

// The two text colours a coloured card can carry; views.css uses the same values.
export const LIGHT_TEXT = [230, 232, 236]; // --text
export const DARK_TEXT = [29, 32, 37];

// Relative luminance as the WCAG contrast formula defines it.
export function luminance([r, g, b]) {
  const lin = (c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastRatio(a, b) {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// 'light' or 'dark': whichever text colour contrasts more with the background.
export function textToneOn(background) {
  return contrastRatio(background, LIGHT_TEXT) >= contrastRatio(background, DARK_TEXT) ? 'light' : 'dark';
}
