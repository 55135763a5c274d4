// The PNG export: the panes as drawn under a title line (the file and the range) and the legend
// of the series shown, as the SVG export (blocktool plot) has them. The layout needs no page
// (pictureLayout); drawPicture composes the canvas.

const PAD = 8;
const TITLE_PX = 14;
const LEGEND_PX = 12;
const ROW = 18;
const SWATCH = 14;

// The title line: the file, the times of the first and last bin drawn, and the blocks.
export const pictureTitle = (file, firstTime, lastTime, first, last) =>
  `${file} \u2014 ${firstTime} .. ${lastTime}, blocks ${first}..${last}`;

// Where everything goes on a picture `width` CSS pixels wide over panes `paneHeight` pixels in
// all: the title's baseline, each legend entry {name, colour, x, y} (rows that wrap at the
// width), the panes' top, and the height. measure(font, text) gives a text's width.
export const pictureLayout = ({ width, paneHeight, entries, measure }) => {
  const font = `${LEGEND_PX}px sans-serif`;
  const placed = [];
  let x = PAD;
  let y = PAD + TITLE_PX + 6 + ROW / 2;
  for (const e of entries) {
    const w = SWATCH + 4 + measure(font, e.name) + 12;
    if (x > PAD && x + w > width - PAD) {
      x = PAD;
      y += ROW;
    }
    placed.push({ ...e, x, y });
    x += w;
  }
  const top = entries.length ? y + ROW / 2 + 2 : PAD + TITLE_PX + 6;
  return {
    titleFont: `bold ${TITLE_PX}px sans-serif`, titleY: PAD + TITLE_PX, titleX: PAD,
    legendFont: font, swatch: SWATCH, entries: placed, top, height: top + paneHeight,
  };
};

// The picture as a canvas: `canvases` the panes' (device pixels, `ratio` to CSS pixels).
export const drawPicture = ({ canvases, ratio, title, entries, background = '#ffffff', text = '#222222' }) => {
  const width = Math.max(...canvases.map((c) => c.width)) / ratio;
  const paneHeight = canvases.reduce((h, c) => h + c.height, 0) / ratio;
  const probe = document.createElement('canvas').getContext('2d');
  const measure = (font, text) => {
    probe.font = font;
    return probe.measureText(text).width;
  };
  const l = pictureLayout({ width, paneHeight, entries, measure });
  const out = document.createElement('canvas');
  out.width = Math.round(width * ratio);
  out.height = Math.round(l.height * ratio);
  const ctx = out.getContext('2d');
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, out.width, out.height);
  ctx.save();
  ctx.scale(ratio, ratio);
  ctx.fillStyle = text;
  ctx.font = l.titleFont;
  ctx.fillText(title, l.titleX, l.titleY, width - 2 * l.titleX);
  ctx.font = l.legendFont;
  ctx.textBaseline = 'middle';
  for (const e of l.entries) {
    ctx.fillStyle = e.colour;
    ctx.fillRect(e.x, e.y - 2, l.swatch, 4);
    ctx.fillStyle = text;
    ctx.fillText(e.name, e.x + l.swatch + 4, e.y);
  }
  ctx.restore();
  let y = Math.round(l.top * ratio);
  for (const c of canvases) {
    ctx.drawImage(c, 0, y);
    y += c.height;
  }
  return { canvas: out, layout: l };
};
