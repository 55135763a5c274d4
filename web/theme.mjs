// The page's two themes: what the canvases draw with (the CSS has the rest, under
// [data-theme]). A choice of "light" or "dark" is kept in the fragment; without one the page
// follows prefers-color-scheme.

// The plot palette (Okabe and Ito, colour-blind safe), in the same order as blocktool plot; on
// the dark theme its black is a light grey.
const OKABE_ITO = ['#0072B2', '#E69F00', '#009E73', '#D55E00', '#CC79A7', '#56B4E9', '#F0E442', '#000000'];

export const THEMES = {
  light: {
    background: '#ffffff', axis: '#3a3a3a', grid: '#d9d9d9', gap: 'rgba(204,204,204,0.8)', mark: '#000000',
    cursor: '#444444', window: 'rgba(0,114,178,0.15)', windowLine: '#0072B2',
    palette: OKABE_ITO,
  },
  dark: {
    background: '#17191d', axis: '#c9cdd3', grid: '#3a3f47', gap: 'rgba(110,110,110,0.55)', mark: '#f0f0f0',
    cursor: '#d0d0d0', window: 'rgba(86,180,233,0.18)', windowLine: '#56B4E9',
    palette: OKABE_ITO.map((c) => (c === '#000000' ? '#E0E0E0' : c)),
  },
};

// The theme shown: the choice ('light', 'dark'), else the system's.
export const themeOf = (choice, prefersDark) => (choice === 'light' || choice === 'dark' ? choice : prefersDark ? 'dark' : 'light');

const channel = (v) => {
  const c = v / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};
const luminance = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return 0.2126 * channel(n >> 16) + 0.7152 * channel((n >> 8) & 255) + 0.0722 * channel(n & 255);
};

// The WCAG contrast ratio of two #rrggbb colours.
export const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
